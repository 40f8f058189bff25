// The benchmark's input-to-paint probe: sends one key or click through the X
// server's test extension, as a user's device would, and times how long the
// screen takes to change inside a rectangle, watched straight from the X
// server's frame buffer, so that every contender is measured alike, whatever
// it renders with.
//
//   input_probe            reads commands on stdin, answers one line each:
//     key X Y W H KEYSYM      press and release the key (its keysym name)
//     click X Y W H PX PY     move the pointer to PX,PY, let the hover settle,
//                             then press and release the first button
//     type X Y W H GAP TEXT   type the characters of TEXT (unshifted ones), GAP
//                             microseconds apart
//     submit X Y W H GAP TEXT PX PY
//                             type as above, then one GAP after the last key click
//                             the first button at PX,PY: a typist's sign-in
// The answer is the microseconds from the input to the first changed frame in
// the rectangle X,Y,W,H (root window coordinates), or -1 when nothing changed
// within three seconds; for "type", from the first key to the last change
// (once the rectangle has been still for a second), for "submit" including the click's.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

Display* display = nullptr;

long long now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

void pause_us(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&t, nullptr);
}

// One rectangle of the root window, read through shared memory.
class Watched {
 public:
  Watched(int x, int y, int w, int h) : x_(x), y_(y) {
    int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, nullptr, &shm_, unsigned(w), unsigned(h));
    shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * h, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display, &shm_);
    XSync(display, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    size_ = std::size_t(image_->bytes_per_line) * h;
  }
  ~Watched() {
    XShmDetach(display, &shm_);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  std::vector<char> grab() {
    XShmGetImage(display, DefaultRootWindow(display), image_, x_, y_, AllPlanes);
    return std::vector<char>(image_->data, image_->data + size_);
  }
  bool differs(const std::vector<char>& from) {
    XShmGetImage(display, DefaultRootWindow(display), image_, x_, y_, AllPlanes);
    return std::memcmp(image_->data, from.data(), size_) != 0;
  }

 private:
  int x_, y_;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  std::size_t size_ = 0;
};

// The rectangle's picture once it has not changed for a tenth of a second (at most three
// seconds): an earlier input's frames are not this one's.
std::vector<char> still(Watched& region) {
  auto last = region.grab();
  long long started = now_us(), since = started;
  while (now_us() - since < 100000 && now_us() - started < 3000000) {
    pause_us(2000);
    if (region.differs(last)) {
      last = region.grab();
      since = now_us();
    }
  }
  return last;
}

long long until_changed(Watched& region, const std::vector<char>& before, long long started) {
  while (now_us() - started < 3000000) {
    if (region.differs(before)) return now_us() - started;
    pause_us(300);
  }
  return -1;
}

KeyCode keycode(const std::string& name) {
  KeySym sym = XStringToKeysym(name.c_str());
  return sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
}

void press(KeyCode code) {
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

long long key(Watched& region, const std::string& name) {
  KeyCode code = keycode(name);
  if (!code) return -1;
  auto before = still(region);
  long long started = now_us();
  press(code);
  return until_changed(region, before, started);
}

struct Point {
  int x = 0, y = 0;
};

void click_at(Point at) {
  XTestFakeMotionEvent(display, DefaultScreen(display), at.x, at.y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

long long type(Watched& region, long gap, const std::string& text, const Point* submit = nullptr) {
  auto last = still(region);
  long long started = now_us(), changed = -1, next = started;
  std::size_t sent = 0;
  bool clicked = submit == nullptr;
  while (now_us() - started < 10000000) {
    long long now = now_us();
    if (sent < text.size() && now >= next) {
      // A printable ASCII character's keysym is its code.
      KeySym sym = KeySym(static_cast<unsigned char>(text[sent]));
      if (KeyCode code = XKeysymToKeycode(display, sym)) press(code);
      ++sent;
      next += gap;
    } else if (sent == text.size() && !clicked && now >= next) {
      click_at(*submit);
      clicked = true;
    }
    if (region.differs(last)) {
      last = region.grab();
      changed = now_us() - started;
    }
    if (sent == text.size() && clicked && now_us() - started - std::max(changed, 0LL) > 1000000)
      break;
    pause_us(300);
  }
  return changed;
}

long long click(Watched& region, int px, int py) {
  XTestFakeMotionEvent(display, DefaultScreen(display), px, py, CurrentTime);
  XFlush(display);
  pause_us(200000);  // the hover style's repaint is not the click's
  auto before = still(region);
  long long started = now_us();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  return until_changed(region, before, started);
}

}  // namespace

int main() {
  display = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor) ||
      !XShmQueryExtension(display)) {
    std::fprintf(stderr, "input_probe: needs an X display with XTEST and MIT-SHM\n");
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    int x = 0, y = 0, w = 0, h = 0;
    in >> what >> x >> y >> w >> h;
    long long result = -1;
    if (w > 0 && h > 0) {
      Watched region(x, y, w, h);
      if (what == "key") {
        std::string name;
        in >> name;
        result = key(region, name);
      } else if (what == "type") {
        long gap = 0;
        std::string text;
        in >> gap >> text;
        result = type(region, gap, text);
      } else if (what == "submit") {
        long gap = 0;
        std::string text;
        Point at;
        in >> gap >> text >> at.x >> at.y;
        result = type(region, gap, text, &at);
      } else if (what == "click") {
        int px = 0, py = 0;
        in >> px >> py;
        result = click(region, px, py);
      }
    }
    std::cout << result << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
