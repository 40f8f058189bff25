// Writes the page's contract with the native side as JSON: the names of the command table
// and the native texts that the page's translation table must match, each under the name
// of the error (or text) that makes it. The page's tests check the page against it.
//   page-contract OUT.json

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "lib/core/command_table.hpp"
#include "records/app_error.hpp"
#include "records/json_value.hpp"
#include "records/messages.hpp"

namespace qn {
namespace {

// The texts that reach the page in English and that it shows translated. A text made
// with a value carries a placeholder in braces for it.
json::Object translated_texts() {
  const std::pair<std::string_view, std::string> TEXTS[] = {
      {"api_request_failed", errors::api_request_failed("").message},
      {"wireguard_installer_missing", errors::wireguard_installer_missing().message},
      {"installer_path_missing", errors::installer_path_missing().message},
      {"download_url_missing", errors::download_url_missing().message},
      {"wireguard_download_failed", errors::wireguard_download_failed("").message},
      {"wireguard_download_failed_both", errors::wireguard_download_failed_both("").message},
      {"elevation_start_failed", errors::elevation_start_failed("").message},
      {"elevation_rejected", errors::elevation_rejected("").message},
      {"tunnel_service_not_removed",
       errors::tunnel_service_not_removed(TunnelRemoval::tunnel, "", true).message},
      {"tunnel_service_not_removed_after_failed_start",
       errors::tunnel_service_not_removed(TunnelRemoval::failed_start, "", true).message},
      {"command_not_found", command_not_found_text("{name}")},
  };
  json::Object texts;
  for (const auto& [name, text] : TEXTS) texts.emplace(std::string(name), json::Value(text));
  return texts;
}

json::Value contract() {
  json::Array commands;
  for (const auto& entry : COMMAND_TABLE) commands.emplace_back(std::string(entry.name));
  json::Object object;
  object.emplace("commands", json::Value(std::move(commands)));
  object.emplace("translatedTexts", json::Value(translated_texts()));
  return json::Value(std::move(object));
}

}  // namespace
}  // namespace qn

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page-contract OUT.json\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << qn::json::write_compact(qn::contract()) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "page-contract: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
