#!/usr/bin/python3
"""The screen as a compositing window manager draws it, for the end-to-end run.

A compositing manager draws into its overlay window, which a capture of the root window does not
show: capture(path) reads the overlay itself. `xscreen.py backdrop` keeps a light full-screen
desktop window below every other one until it is ended, so that a shadow shows on the screenshots.
"""

import ctypes
import signal
import subprocess
import sys

x11 = ctypes.CDLL("libX11.so.6")
composite = ctypes.CDLL("libXcomposite.so.1")


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class SetAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
for name in ("XDefaultRootWindow", "XDisplayWidth", "XDisplayHeight"):
    getattr(x11, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if name != "XDefaultRootWindow" else [])
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XCreateWindow.restype = ctypes.c_ulong
x11.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p,
                              ctypes.c_ulong, ctypes.POINTER(SetAttributes)]
x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XLowerWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
composite.XCompositeGetOverlayWindow.restype = ctypes.c_ulong
composite.XCompositeGetOverlayWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

Z_PIXMAP = 2
CW_BACK_PIXEL = 1 << 1
XA_ATOM = 4
PROP_MODE_REPLACE = 0


def open_display():
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no display")
    return display, x11.XDefaultRootWindow(display), x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)


def capture(path):
    display, root, width, height = open_display()
    overlay = composite.XCompositeGetOverlayWindow(display, root)
    image = x11.XGetImage(display, overlay, 0, 0, width, height, 0xFFFFFFFF, Z_PIXMAP).contents
    base = ctypes.addressof(image.data.contents)
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = ctypes.string_at(base + y * image.bytes_per_line, width * 4)
        # 32-bit pixels, blue first: reorder to red, green, blue.
        rgb[y * width * 3:(y + 1) * width * 3:3] = row[2::4]
        rgb[y * width * 3 + 1:(y + 1) * width * 3:3] = row[1::4]
        rgb[y * width * 3 + 2:(y + 1) * width * 3:3] = row[0::4]
    # Hands the overlay back, so that it never stays over the screen.
    x11.XCloseDisplay(display)
    subprocess.run(["convert", "ppm:-", path], input=b"P6 %d %d 255\n" % (width, height) + bytes(rgb),
                   check=True)


def backdrop():
    display, root, width, height = open_display()
    attributes = SetAttributes(background_pixel=0xC8CDD4)
    window = x11.XCreateWindow(display, root, 0, 0, width, height, 0, 0, 1, None, CW_BACK_PIXEL,
                               ctypes.byref(attributes))
    # A desktop window: the window manager keeps it below all others.
    kind = ctypes.c_ulong(x11.XInternAtom(display, b"_NET_WM_WINDOW_TYPE_DESKTOP", 0))
    x11.XChangeProperty(display, window, x11.XInternAtom(display, b"_NET_WM_WINDOW_TYPE", 0), XA_ATOM, 32,
                        PROP_MODE_REPLACE, ctypes.byref(kind), 1)
    x11.XMapWindow(display, window)
    x11.XSync(display, 0)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.pause()


if __name__ == "__main__" and sys.argv[1:] == ["backdrop"]:
    backdrop()
