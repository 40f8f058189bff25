/*
 * Checks edit_menu, which turns the actions WebKit offers for a right click into the entries to
 * show. For an editable target each case expects undo and redo first, then whichever of cut, copy
 * and paste were offered, then select all, with a separator only before a group that has entries.
 * For a target that is not editable every case expects no menu at all, whatever was offered. Each
 * case pairs an offered list and the editable flag with the entries expected, in display order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/gtk/context_menu.hpp"

namespace qn::gtk {
namespace {

using E = EditEntry;

// WebKit's no-action value marks a separator in the offered lists below.
constexpr auto SEPARATOR = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

struct Case {
  const char* what;
  std::vector<WebKitContextMenuAction> offered;  // as WebKit lists them
  bool editable;
  // The expected entries are compared whole, so an extra or a missing separator fails the case.
  std::vector<EditEntry> shown;
};

TEST(EditMenu, KeepsTheEditCommandsInATextFieldAndNoMenuElsewhere) {
  const std::vector<Case> cases = {
      {"a text field with a selection: spelling, emoji, input methods and delete go",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       true,
       {E::undo, E::redo, E::separator, E::cut, E::copy, E::paste, E::separator, E::select_all}},
      {"a password field: WebKit offers no cut or copy there",
       {WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       true,
       {E::undo, E::redo, E::separator, E::paste, E::separator, E::select_all}},
      {"a text field with the inspector offered, in another order",
       {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       true,
       {E::undo, E::redo, E::separator, E::paste, E::separator, E::select_all}},
      {"an editable target offering nothing", {}, true, {E::undo, E::redo}},
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       false,
       {}},
      {"selected text of the page",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       false,
       {}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       false,
       {}},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
       false,
       {}},
  };
  // The order offered does not matter: the third case lists select all before paste, yet it
  // expects the fixed order.
  for (const auto& c : cases) EXPECT_EQ(edit_menu(c.offered, c.editable), c.shown) << c.what;
}

}  // namespace
}  // namespace qn::gtk
