#pragma once

// What both desktop shells decide alike: which addresses go to the system's
// browser, which images make a tray icon, and window "main" by its label.

#include <memory>
#include <mutex>
#include <string_view>

#include "host/shell.hpp"
#include "lib/context/generated_context.hpp"

namespace qn {

// True for the addresses that may be handed to the system's browser: http,
// https and mailto (the scheme in any letter case).
bool opens_in_browser(std::string_view uri);

// A tray icon's image is RGBA pixels of its size, and not empty.
ShellResult check_tray_image(const RgbaIcon& image);

// Window "main" once the shell has made it, found by its label from any thread;
// every other label finds nothing.
class MainWindow {
 public:
  std::shared_ptr<ShellWindow> find(std::string_view label) const;
  void set(std::shared_ptr<ShellWindow> window);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ShellWindow> window_;
};

}  // namespace qn
