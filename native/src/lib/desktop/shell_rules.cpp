/*
 * Small rules shared by both desktop shells: link schemes for the browser, tray image size, and a
 * mutex-guarded slot for the main window.
 */
#include "lib/desktop/shell_rules.hpp"

#include <string>
#include <utility>

#include "platform/pure/text.hpp"
#include "records/messages.hpp"

namespace qn {

bool opens_in_browser(std::string_view uri) {
  // No colon means no scheme, so "example.com" is refused; "HTTPS:..." passes after lowering.
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  auto scheme = platform::ascii_lower(uri.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

ShellResult check_tray_image(const RgbaIcon& image) {
  // A 16x16 icon needs exactly 1024 bytes.
  if (image.rgba.empty() || image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(std::string(TRAY_IMAGE_INVALID_TEXT));
  return {};
}

std::shared_ptr<ShellWindow> MainWindow::find(std::string_view label) const {
  if (label != MAIN_WINDOW_LABEL) return nullptr;
  std::lock_guard lock(mutex_);
  return window_;
}

void MainWindow::set(std::shared_ptr<ShellWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

}  // namespace qn
