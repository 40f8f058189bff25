#pragma once

// Owners of the references GLib, GObject and WebKit hand out: the reference is
// released when its owner goes, on every path.

#include <glib-object.h>

#include <memory>

namespace qn::gtk {

template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* p) const {
    release(p);
  }
};

// Owns one reference to `T`, released with `release` (a GObject's unref by default).
template <class T, auto release = g_object_unref>
using GOwner = std::unique_ptr<T, Releaser<release>>;

// A text GLib allocated.
using GText = GOwner<char, g_free>;

}  // namespace qn::gtk
