// What both desktop shells decide alike (lib/desktop): the addresses that go to
// the system's browser, the images a tray icon takes, window "main" by its
// label, and what a click on the tray icon does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/desktop/shell_rules.hpp"
#include "lib/desktop/startup.hpp"
#include "records/messages.hpp"
#include "support/noting_window.hpp"

namespace qn {
namespace {

TEST(ShellRules, OnlyHttpHttpsAndMailtoGoToTheBrowser) {
  for (const char* yes : {"http://example.com/", "https://example.com/a", "HTTPS://EXAMPLE.COM",
                          "mailto:help@example.com", "Http:relative"})
    EXPECT_TRUE(opens_in_browser(yes)) << yes;
  // Refusals include a leading space, a bare scheme name, a scheme that only starts with http and
  // a host with no scheme; the accepted "Http:relative" shows the scheme test ignores case and
  // needs only the colon.
  for (const char* no :
       {"file:///C:/Windows/system32/calc.exe", "javascript:alert(1)", "ms-settings:network",
        "qnapp://localhost/x", "example.com", "", " https://example.com/", "https",
        "httpx://example.com/", "about:blank", "data:text/html,<b>x</b>"})
    EXPECT_FALSE(opens_in_browser(no)) << no;
}

TEST(ShellRules, ATrayImageIsRgbaPixelsOfItsSize) {
  struct Case {
    const char* what;
    RgbaIcon image;
    bool valid;
  };
  // Valid only when the pixel bytes equal width times height times four: 2 x 1 needs 8 bytes, so 7
  // and 9 fail, and 0 x 0 fails even though its 0 bytes match.
  const Case cases[] = {
      {"2 x 1", {2, 1, std::vector<std::uint8_t>(8, 0xff)}, true},
      {"16 x 16", {16, 16, std::vector<std::uint8_t>(1024, 0)}, true},
      {"empty", {0, 0, {}}, false},
      {"a size without pixels", {16, 16, {}}, false},
      {"a byte short", {2, 1, std::vector<std::uint8_t>(7, 0)}, false},
      {"a byte over", {2, 1, std::vector<std::uint8_t>(9, 0)}, false},
      {"pixels without a size", {0, 0, std::vector<std::uint8_t>(4, 0)}, false},
  };
  for (const auto& c : cases) {
    auto checked = check_tray_image(c.image);
    EXPECT_EQ(bool(checked), c.valid) << c.what;
    if (!checked) {
      // Every refusal carries this same text, whichever rule it broke.
      EXPECT_EQ(checked.error(), TRAY_IMAGE_INVALID_TEXT) << c.what;
    }
  }
}

TEST(ShellRules, OnlyTheLabelMainFindsTheMainWindowOnceItIsThere) {
  MainWindow main;
  EXPECT_EQ(main.find(MAIN_WINDOW_LABEL), nullptr) << "before the shell made it";
  auto window = std::make_shared<NotingWindow>();
  // Set on the event loop's thread, found from any other.
  std::thread([&] { main.set(window); }).join();
  EXPECT_EQ(main.find("main"), window);
  for (const char* other : {"Main", "main ", "", "settings"})
    EXPECT_EQ(main.find(other), nullptr) << other;
}

// A shell with window "main", or none.
class OneWindowShell final : public Shell {
 public:
  // Any label but the main one gives null, so the tray handler's lookup by label decides whether
  // there is a window to act on.
  std::shared_ptr<ShellWindow> window(std::string_view label) override {
    return label == MAIN_WINDOW_LABEL ? main : nullptr;
  }
  void request_exit(int) override {}
  TaskRunner& tasks() override { return tasks_; }

  std::shared_ptr<NotingWindow> main = std::make_shared<NotingWindow>();

 private:
  TaskRunner tasks_{1};
};

TEST(TrayClickPolicy, OnlyAReleasedLeftClickBringsTheWindowBack) {
  using K = TrayIconEvent::Kind;
  using B = MouseButton;
  using S = ButtonState;
  struct Case {
    K kind;
    B button;
    S state;
    bool shows;
  };
  const Case cases[] = {
      {K::click, B::left, S::released, true},         {K::click, B::left, S::pressed, false},
      {K::click, B::right, S::released, false},       {K::click, B::right, S::pressed, false},
      {K::click, B::middle, S::released, false},      {K::click, B::middle, S::pressed, false},
      {K::double_click, B::left, S::released, false}, {K::double_click, B::left, S::pressed, false},
      {K::enter, B::left, S::released, false},        {K::move, B::left, S::released, false},
      {K::leave, B::left, S::released, false},
  };
  const std::vector<std::string> shown = {"unminimize", "show", "focus"};
  for (const auto& c : cases) {
    // A fresh shell for each case keeps the operations one event recorded out of the next case.
    OneWindowShell shell;
    handle_tray_icon_event(shell, TrayIconEvent{c.kind, c.button, c.state});
    // Only the first case expects operations; every other kind, button or state leaves the list
    // empty.
    EXPECT_EQ(shell.main->ops, c.shows ? shown : std::vector<std::string>{})
        << int(c.kind) << " " << int(c.button) << " " << int(c.state);
  }
}

TEST(TrayClickPolicy, EachStepRunsThoughAnEarlierOneFailsAndNoWindowIsNoFault) {
  OneWindowShell shell;
  // refuse makes each window operation fail, yet all three are still recorded, so a failed
  // unminimize stops neither show nor focus.
  shell.main->refuse = true;
  // A default-built event counts as a released left click, since it brings about the three
  // operations.
  handle_tray_icon_event(shell, TrayIconEvent{});
  EXPECT_EQ(shell.main->ops, (std::vector<std::string>{"unminimize", "show", "focus"}));
  // With the window gone the shell's lookup returns null, and the handler must return without
  // touching anything.
  shell.main = nullptr;
  handle_tray_icon_event(shell, TrayIconEvent{});  // nothing to show, nothing fails
}

}  // namespace
}  // namespace qn
