#pragma once

// The notification-area icon on Linux. Published as a StatusNotifierItem while
// a StatusNotifierWatcher takes it; else shown as the XEmbed icon of the older
// system trays (GtkStatusIcon). Where neither is shown, putting the window
// away minimises it instead of hiding it, and a window hidden before every
// tray went away is brought back minimised: the window can always be reached.

#include <gtk/gtk.h>

#include <memory>

#include "lib/desktop/desktop_shell.hpp"
#include "lib/gtk/status_notifier.hpp"

namespace qn::gtk {

class Tray {
 public:
  // Keeps `window` (it outlives the tray) to bring it back when the trays go.
  Tray(TrayIconSpec spec, GtkWindow* window);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // True while a host shows the icon: a watcher took the item, or a system
  // tray embedded the XEmbed icon.
  bool available() const;

  // The XEmbed icon, made the first time no watcher takes the item; may be null.
  GtkStatusIcon* status_icon() const;
  const StatusNotifierItem& notifier() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A new pixbuf with the icon's pixels (the caller unrefs it).
GdkPixbuf* pixbuf_from(const RgbaIcon& icon);

// What hiding the window means: hidden where a tray shows the icon (a click
// there brings it back), else minimised. `tray` may be null (no icon).
void put_away(const Tray* tray, GtkWindow* window);

}  // namespace qn::gtk
