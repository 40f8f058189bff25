#pragma once

// The notification-area icon as a StatusNotifierItem on the session bus, the
// form that today's desktops show (KDE, the GNOME extensions, the Wayland
// panels): the item owns "org.kde.StatusNotifierItem-<pid>-1", exports
// /StatusNotifierItem and registers with org.kde.StatusNotifierWatcher, again
// each time a watcher appears. It has no menu.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/generated_context.hpp"
#include "lib/desktop/desktop_shell.hpp"

namespace qn::gtk {

inline constexpr const char* NOTIFIER_WATCHER_NAME = "org.kde.StatusNotifierWatcher";
inline constexpr const char* NOTIFIER_ITEM_PATH = "/StatusNotifierItem";

// The item's pixmap form of an icon: each pixel as alpha, red, green, blue
// (ARGB32 in network byte order), rows from the top.
std::vector<std::uint8_t> argb32_network_order(const RgbaIcon& icon);

class StatusNotifierItem {
 public:
  enum class State {
    pending,     // connecting to the bus or registering
    registered,  // a watcher took the item: a host shows it
    unavailable  // no session bus, no watcher, or the watcher refused the item
  };

  struct Item {
    std::string id;
    std::string title;
    std::string tooltip;
    RgbaIcon icon;
  };

  // `on_click` gets the button of a click the host reports (Activate: left,
  // SecondaryActivate: middle, ContextMenu: right); `on_state` runs after each
  // change of state(). Both run on the main loop's thread.
  StatusNotifierItem(Item item, std::function<void(MouseButton)> on_click,
                     std::function<void()> on_state);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  State state() const;
  // The bus name the item asked for.
  const std::string& bus_name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qn::gtk
