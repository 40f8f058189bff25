/*
 * Replaces WebKitGTK's context menu with an edit-only menu. on_context_menu collects the stock
 * actions WebKit offered, asks edit_menu which entries to show, then rebuilds the menu from
 * WebKit's own items for cut, copy, paste and select all and from new items for undo and redo.
 * Outside an editable area no menu opens at all.
 */
#include "lib/gtk/context_menu.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/gtk/g_owner.hpp"
#include "records/messages.hpp"

namespace qn::gtk {

namespace {

// The entries that are WebKit's own items, kept as WebKit made them: its
// translated labels, and cut, copy or paste disabled where they would do nothing.
constexpr std::pair<EditEntry, WebKitContextMenuAction> STOCK_ENTRIES[] = {
    {EditEntry::cut, WEBKIT_CONTEXT_MENU_ACTION_CUT},
    {EditEntry::copy, WEBKIT_CONTEXT_MENU_ACTION_COPY},
    {EditEntry::paste, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
    {EditEntry::select_all, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
};

constexpr EditEntry HISTORY[] = {EditEntry::undo, EditEntry::redo};
constexpr EditEntry CLIPBOARD[] = {EditEntry::cut, EditEntry::copy, EditEntry::paste};
constexpr EditEntry SELECTION[] = {EditEntry::select_all};
// Groups are separated by one separator, and a group with no shown entry adds none.
constexpr std::span<const EditEntry> GROUPS[] = {HISTORY, CLIPBOARD, SELECTION};

std::optional<WebKitContextMenuAction> stock_action(EditEntry entry) {
  for (const auto& [e, action] : STOCK_ENTRIES)
    if (e == entry) return action;
  return std::nullopt;
}

// Where GTK's stock labels are translated.
constexpr const char* GTK_DOMAIN = "gtk30";
constexpr const char* GTK_STOCK_CONTEXT = "Stock label";

// WebKit has no stock undo or redo: items of our own that run WebKit's editing
// command named as the action.
WebKitContextMenuItem* editing_command_item(WebKitWebView* view, const char* command,
                                            std::string_view label) {
  // The action's name is the editing command; the activate handler reads it back to know which
  // command to run.
  GOwner<GSimpleAction> action(g_simple_action_new(command, nullptr));
  // Connected with g_signal_connect_object, so the handler is dropped once the view is finalised.
  g_signal_connect_object(action.get(), "activate",
                          G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer view) {
                            webkit_web_view_execute_editing_command(
                                WEBKIT_WEB_VIEW(view), g_action_get_name(G_ACTION(self)));
                          }),
                          view, GConnectFlags(0));
  // Untranslated, the answer is the message id itself: it must outlive the call.
  std::string id(label);
  const char* text = g_dpgettext2(GTK_DOMAIN, GTK_STOCK_CONTEXT, id.c_str());
  return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), text, nullptr);
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  std::vector<WebKitContextMenuAction> offered;
  std::vector<GOwner<WebKitContextMenuItem>> items;  // held across the menu's clearing
  for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
    offered.push_back(webkit_context_menu_item_get_stock_action(item));
    items.emplace_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
  }
  auto entries = edit_menu(offered, webkit_hit_test_result_context_is_editable(hit));
  if (entries.empty()) return TRUE;  // handled: no menu opens
  webkit_context_menu_remove_all(menu);
  for (EditEntry entry : entries) {
    WebKitContextMenuItem* item = nullptr;
    if (entry == EditEntry::separator) {
      item = webkit_context_menu_item_new_separator();
    } else if (entry == EditEntry::undo) {
      item = editing_command_item(view, WEBKIT_EDITING_COMMAND_UNDO, UNDO_LABEL_TEXT);
    } else if (entry == EditEntry::redo) {
      item = editing_command_item(view, WEBKIT_EDITING_COMMAND_REDO, REDO_LABEL_TEXT);
    } else {
      // Every stock entry edit_menu returned was found in offered, so stock_action has a value and
      // the index lands on that item.
      auto at = std::ranges::find(offered, *stock_action(entry)) - offered.begin();
      item = items[std::size_t(at)].get();
    }
    webkit_context_menu_append(menu, item);
  }
  // FALSE lets WebKit go on and show the rebuilt menu.
  return FALSE;
}

}  // namespace

std::vector<EditEntry> edit_menu(std::span<const WebKitContextMenuAction> offered, bool editable) {
  std::vector<EditEntry> menu;
  if (!editable) return menu;
  // Undo and redo have no stock action and are always shown in an editable area; the others only
  // when WebKit offered them.
  auto shown = [&](EditEntry entry) {
    auto action = stock_action(entry);
    return !action || std::ranges::find(offered, *action) != offered.end();
  };
  // With copy and select all offered: undo, redo, separator, copy, separator, select_all.
  for (auto group : GROUPS) {
    bool opened = false;
    for (EditEntry entry : group) {
      if (!shown(entry)) continue;
      if (!opened && !menu.empty()) menu.push_back(EditEntry::separator);
      opened = true;
      menu.push_back(entry);
    }
  }
  return menu;
}

void use_edit_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace qn::gtk
