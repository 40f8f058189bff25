#pragma once

// Where the signed-in session lives on disk, and the device fingerprint kept in it.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_error.hpp"
#include "records/app_error.hpp"
#include "records/session_snapshot.hpp"

namespace qn {

class SessionStore {
 public:
  explicit SessionStore(std::filesystem::path path) : path_(std::move(path)) {}

  // "session.json" in the VOVED folder of the Local AppData folder, creating
  // that folder. Fails with "local_app_data_missing" or "io_error".
  static std::expected<SessionStore, AppError> resolve();

  // "voved-session.json" directly in the user's temporary folder: used when
  // resolve fails. Nothing ever reads that file back.
  static SessionStore compatibility();

  // The stored session; the empty session when the file is missing, unreadable,
  // not UTF-8 or not a session. Never changes the file.
  AuthSnapshot load() const;

  // Replaces the file atomically with the pretty session text, readable and
  // writable by the current user only, first deleting what interrupted saves
  // left. Fails with "session_serialize_failed" or "io_error"; the previous
  // file is then untouched.
  std::expected<void, AppError> save(const AuthSnapshot& session) const;

  // Deletes the temporaries of interrupted saves (each may hold a token) beside
  // the file; the file itself stays.
  void remove_leftovers() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "win-" followed by a random version-4 UUID in lower-case hexadecimal
// (40 characters), from the operating system's cryptographic random source.
std::expected<std::string, platform::IoError> new_device_fingerprint();

}  // namespace qn
