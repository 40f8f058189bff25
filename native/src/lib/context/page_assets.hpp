#pragma once

// What both desktop shells need to serve the embedded page and talk to it: the
// decoded assets with their content types, the app-origin test, and the
// messages the bridge script posts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/shell.hpp"
#include "lib/context/generated_context.hpp"
#include "records/json_value.hpp"

namespace qn {

// The decompressed bytes of an embedded asset, or nothing when the data is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type served for a page key.
std::string_view content_type_for(std::string_view key);

// True when `uri` belongs to `origin` ("scheme://host", compared exactly): the
// origin itself or followed by a path, query or fragment.
bool in_origin(std::string_view uri, std::string_view origin);

// One message of the bridge script. A call: {"kind":"invoke","id":N,"cmd":"name",
// "args":{...}} ("kind" may be left out; "bytes":true instead of "args" stands for
// a raw byte payload); a press in the page's drag region: {"kind":"drag"}.
struct PageCall {
  std::uint64_t id = 0;
  std::string cmd;
  InvokeArgs args;
};
struct PageDrag {};
using PageMessage = std::variant<PageCall, PageDrag>;

// Nothing for a value that is none of the above (such a message is ignored).
// Takes the message whole: its parts move into the call, uncopied.
std::optional<PageMessage> read_page_message(json::Value message);

// Window "main" as the built-in window commands see it: the seam's window
// (null when the shell has none) and what only the shell itself can do.
struct BuiltinWindow {
  std::shared_ptr<ShellWindow> window;
  std::function<void()> close;  // asks to close; the window-event listeners decide
  std::function<bool()> is_visible;
  std::function<bool()> is_focused;
};

// Answers one of the shell's own commands "group|name" from the page of window
// "main": refused unless the access list allows it; then the app's name,
// version and identifier and the window operations; anything else is not found.
void answer_builtin_command(const GeneratedContext& context, std::string_view name,
                            const BuiltinWindow& target, Responder answer);

}  // namespace qn
