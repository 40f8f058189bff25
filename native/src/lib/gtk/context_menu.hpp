#pragma once

// The menu of a right click in the page. The page is an application, not a
// document: in a text field the menu holds the edit commands, elsewhere no
// menu opens (nothing to reload, go back to, save, print or inspect, no link
// to open in a second webview).

#include <webkit2/webkit2.h>

#include <span>
#include <vector>

namespace qn::gtk {

enum class EditEntry { undo, redo, cut, copy, paste, select_all, separator };

// The menu shown, from the stock actions WebKit offers at the target and
// whether the target is editable: undo and redo, then cut, copy and paste,
// then select all, each of the last four only where WebKit offers it (a
// password field has no cut or copy), groups parted by separators. Not
// editable: empty, no menu.
std::vector<EditEntry> edit_menu(std::span<const WebKitContextMenuAction> offered, bool editable);

// Shows that menu on a right click (or the menu key) in `view`.
void use_edit_menu(WebKitWebView* view);

}  // namespace qn::gtk
