#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace qn::platform {

// True when the file-system metadata of the path can be read (file or folder).
bool path_exists(const std::filesystem::path& path);

// Creates the folder with every missing parent; an existing folder is fine and
// keeps its access. On POSIX each folder made has mode 0700 (within the umask);
// on Windows it inherits the access list of its parent.
std::expected<void, IoError> create_folders(const std::filesystem::path& path);

// Whether a written file is a program that may be started. Windows starts any
// file; POSIX gives an executable file mode 0755 (also when it replaces one).
enum class FileMode { regular, executable };

// Creates the file or empties an existing one, then writes all bytes.
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                        FileMode mode = FileMode::regular);

// Who may read a private file besides the current user. Windows maps these to
// access lists; POSIX gives mode 0600 to both.
enum class PrivateAccess {
  owner_only,        // the session file
  owner_and_system,  // tunnel files: also the local system account and Administrators
};

// Replaces the file's content atomically with access limited as given: a new
// file in the same folder gets the access rights before any byte is written, is
// flushed to disk and then renamed over the old one, and the rename itself is
// made durable. On failure the old file is untouched and the new one removed.
std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::string_view bytes, PrivateAccess access);

// Deletes the temporary files that interrupted private writes left in `folder`
// (a process killed mid-write leaves one, holding the secret it was writing):
// only plain files named exactly as write_private_file names them, for a file
// name that `ours` accepts. A temporary that a write (of this or another
// instance) is still making stays: the write holds it, with a lock on POSIX and
// by keeping it open without delete sharing on Windows, until its rename. Links
// and folders stay and are never followed; nothing below the folder is looked
// at. Best effort: what cannot be deleted now is tried again next time.
void remove_private_leftovers(const std::filesystem::path& folder,
                              const std::function<bool(const std::filesystem::path&)>& ours);

// The whole content as bytes.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

enum class RemoveOutcome { removed, not_found };

// Deletes a file; a missing file is reported as not_found, not as an error.
std::expected<RemoveOutcome, IoError> remove_file(const std::filesystem::path& path);

}  // namespace qn::platform
