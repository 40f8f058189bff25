/*
 * Locates, reads and writes the file that holds the signed-in session, and makes new device
 * fingerprints. resolve builds the path under the Local AppData folder and creates its folder;
 * load turns every failure into the signed-out session; save writes the pretty session text
 * through a private-file write after clearing temporaries left by earlier saves.
 * new_device_fingerprint fills 16 random bytes and formats them as a version-4 UUID after a "win-"
 * prefix.
 */
#include "session/session_store.hpp"

#include <array>
#include <cstdint>

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/pure/text.hpp"
#include "platform/random.hpp"

namespace qn {

std::expected<SessionStore, AppError> SessionStore::resolve() {
  const auto local_app_data = platform::local_app_data_folder();
  if (!local_app_data) return std::unexpected(errors::local_app_data_missing_session());
  const auto folder = platform::join_path(*local_app_data, "VOVED");
  if (auto created = platform::create_folders(folder); !created)
    return std::unexpected(errors::io_error(created.error().display_text()));
  return SessionStore(platform::join_path(folder, "session.json"));
}

SessionStore SessionStore::compatibility() {
  return SessionStore(platform::join_path(platform::temp_folder(), "voved-session.json"));
}

AuthSnapshot SessionStore::load() const {
  auto bytes = platform::read_file(path_);
  if (!bytes) return AuthSnapshot::signed_out();
  // utf8_lossy replaces invalid sequences, so the result differs from the bytes only when they are
  // not valid UTF-8; such a file counts as signed out and is never parsed.
  if (platform::utf8_lossy(*bytes) != *bytes) return AuthSnapshot::signed_out();
  auto session = json::read_text<AuthSnapshot>(*bytes);
  if (!session) return AuthSnapshot::signed_out();
  return std::move(*session);
}

std::expected<void, AppError> SessionStore::save(const AuthSnapshot& session) const {
  // The file holds the bearer token: it is replaced as a whole (never left
  // truncated) and only the current user may read it. Its text is the pretty
  // form: two-space indent, line feeds, no final line break.
  const std::string text = json::to_pretty(session);
  // Leftover temporaries are cleared before the write, so a failed earlier save does not leave its
  // token beside the file.
  remove_leftovers();
  if (auto written = platform::write_private_file(path_, text, platform::PrivateAccess::owner_only);
      !written)
    return std::unexpected(errors::io_error(written.error().display_text()));
  return {};
}

void SessionStore::remove_leftovers() const {
  platform::remove_private_leftovers(
      path_.parent_path(),
      [this](const std::filesystem::path& name) { return name == path_.filename(); });
}

std::expected<std::string, platform::IoError> new_device_fingerprint() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = platform::fill_random(bytes); !filled) return std::unexpected(filled.error());
  // Sets the high nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to binary 10
  // (the RFC 4122 variant).
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

  std::string text = "win-";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4 dashes
    // plus "win-" make 40 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    platform::append_hex_byte(text, bytes[i]);
  }
  return text;
}

}  // namespace qn
