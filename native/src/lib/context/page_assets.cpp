/*
 * Helpers the desktop shells share: Brotli decoding of embedded assets, content types by suffix,
 * an origin prefix test, parsing of bridge messages and answering of the shell's built-in
 * "group|name" commands. answer_builtin_command checks the access list first. It then serves a few
 * app constants and window operations through BuiltinWindow and rejects everything else as not
 * found. Each path answers the Responder once.
 */
#include "lib/context/page_assets.hpp"

#include <brotli/decode.h>

#include "records/messages.hpp"

namespace qn {

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // Decoding streams through a 16 KiB stack buffer, appending each filled part, and loops while
  // the decoder reports that it needs more output space.
  auto* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t available_in = asset.compressed.size();
  const std::uint8_t* next_in = asset.compressed.data();
  BrotliDecoderResult result;
  do {
    std::uint8_t buffer[16384];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  // Truncated input, a decoding error or input left over after success all count as damaged data.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  auto ends_with = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  // Only the suffix decides, case-sensitively: "/app.JS" or a key carrying a query is served as
  // octet-stream.
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

bool in_origin(std::string_view uri, std::string_view origin) {
  if (uri.size() < origin.size() || uri.substr(0, origin.size()) != origin) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<PageMessage> read_page_message(json::Value message) {
  auto* object = std::get_if<json::Object>(&message.data);
  if (!object) return std::nullopt;
  auto member = [&](std::string_view key) -> json::Value* {
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
  };
  // A message without "kind" is taken as a call; a non-string kind or an unknown one drops the
  // message.
  if (const auto* kind = member("kind")) {
    const auto* text = kind->as_string();
    if (!text) return std::nullopt;
    if (*text == "drag") return PageDrag{};
    if (*text != "invoke") return std::nullopt;
  }
  const auto* id = member("id");
  auto* cmd = member("cmd");
  const auto* number = id ? std::get_if<std::uint64_t>(&id->data) : nullptr;
  if (!number || !cmd || !cmd->as_string()) return std::nullopt;
  // The command text moves out of the message this function owns; args start as an empty object
  // for a call that gives none.
  PageCall call{*number, std::move(std::get<std::string>(cmd->data)), json::Value(json::Object{})};
  const auto* bytes = member("bytes");
  // A true "bytes" flag wins over any "args" and gives an empty raw payload.
  if (bytes && bytes->as_bool() && *bytes->as_bool()) {
    call.args = RawPayload{};
  } else if (auto* given = member("args")) {
    call.args = std::move(*given);
  }
  return call;
}

void answer_builtin_command(const GeneratedContext& context, std::string_view name,
                            const BuiltinWindow& target, Responder answer) {
  auto bar = name.find('|');
  auto group = name.substr(0, bar);
  auto command = name.substr(bar + 1);
  if (!context.allows(group, command, MAIN_WINDOW_LABEL, true))
    return answer.reject_text(not_allowed_text(name));
  auto done = [&](ShellResult result) {
    if (result) return answer.resolve_json("null");
    answer.reject_text(result.error());
  };
  if (group == "app" && command == "name") return answer.resolve(json::Value(PRODUCT_NAME));
  if (group == "app" && command == "version") return answer.resolve(json::Value(APP_VERSION));
  if (group == "app" && command == "identifier") return answer.resolve(json::Value(APP_IDENTIFIER));
  // Window commands need a window; without one they fall through to not found, as do allowed
  // commands this function does not handle.
  if (group == "window" && target.window) {
    ShellWindow& window = *target.window;
    if (command == "show") return done(window.show());
    if (command == "hide") return done(window.hide());
    if (command == "minimize") return done(window.minimize());
    if (command == "unminimize") return done(window.unminimize());
    if (command == "close") {
      target.close();
      return answer.resolve_json("null");
    }
    if (command == "is_visible") return answer.resolve(json::Value(target.is_visible()));
    if (command == "is_focused") return answer.resolve(json::Value(target.is_focused()));
  }
  answer.reject_text(command_not_found_text(name));
}

}  // namespace qn
