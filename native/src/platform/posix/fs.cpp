#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/pure/private_temp.hpp"
#include "platform/shared/private_temp_path.hpp"

namespace qn::platform {
namespace {

std::unexpected<IoError> last_error() {
  return std::unexpected(IoError::from_os(errno));
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Closes the descriptor and reports a failed close (a delayed write error).
std::expected<void, IoError> close_checked(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

// The folder of a file path ("" is the current folder), for reading its entries.
int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Flushes the folder's entries, so that a rename in it survives a power cut.
// Some file systems refuse this for folders; the rename has happened anyway.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = open_folder(folder);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Takes the lock that marks a private temporary as being written; false when
// another instance's cleaning removed the file between its creation and the lock.
bool lock_fresh_temp(int fd) {
  // A cleaner holds the lock only while it removes the name: wait for that.
  // Where the file system has no such locks, no cleaner can take one either.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// Deletes the temporary `name` in the folder unless a write still holds it.
// The lock is taken on the file itself and dies with its holder, so only what a
// killed or failed write left goes.
void remove_if_abandoned(int folder, const char* name) {
  // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a pipe from stalling the open.
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {};
  struct stat named {};
  const bool abandoned = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         // The writer may have renamed it away meanwhile.
                         ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  // unlinkat removes the name, never what a link there would point to; a name
  // that is gone by now is fine.
  if (abandoned) (void)::unlinkat(folder, name, 0);
  ::close(fd);
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<void, IoError> create_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  // Mode 0700: the folders hold the session and the tunnel files, and even
  // their names (which tunnels exist) are the user's own business.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto made = create_folders(parent); !made) return made;
      if (::mkdir(path.c_str(), 0700) == 0) return {};
      error = errno;
    }
  }
  // Another process may have made it meanwhile; something else of that name is
  // not a folder.
  struct stat info {};
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    error = ENOTDIR;
  }
  return std::unexpected(IoError::from_os(error));
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                        FileMode mode) {
  const bool executable = mode == FileMode::executable;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0666);
  if (fd < 0) return last_error();
  // An existing file keeps its old mode through O_TRUNC.
  if (executable && ::fchmod(fd, 0755) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(IoError::from_os(code));
  }
  auto written = write_all(fd, bytes);
  auto closed = close_checked(fd);
  if (!written) return written;
  return closed;
}

std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::string_view bytes, PrivateAccess) {
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    temp = new_private_temp_path(path);
    // O_EXCL with O_CREAT refuses an existing name or a symbolic link, so the file
    // is ours and has mode 0600 from its first moment.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    if (lock_fresh_temp(fd)) break;
    ::close(fd);
    if (attempt == 3) return std::unexpected(IoError::from_os(ENOENT));
  }
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    ::unlink(temp.c_str());
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  // The umask can only take rights away; this makes the mode exact.
  if (::fchmod(fd, 0600) != 0) return fail(IoError::from_os(errno));
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(IoError::from_os(errno));
  // Renamed while still open and locked, so no cleaning ever sees it unlocked.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(IoError::from_os(errno));
  // The bytes are on the disk since the fsync: a close cannot lose any of them.
  ::close(fd);
  sync_folder(path.parent_path());
  return {};
}

void remove_private_leftovers(const std::filesystem::path& folder,
                              const std::function<bool(const std::filesystem::path&)>& ours) {
  const int fd = open_folder(folder);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    const auto target = private_temp_target(entry->d_name);
    if (!target || !ours(*target)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      leftovers.emplace_back(entry->d_name);
    }
  }
  for (const auto& name : leftovers) remove_if_abandoned(fd, name.c_str());
  ::closedir(listing);
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return std::unexpected(IoError::from_os(code));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::expected<RemoveOutcome, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return RemoveOutcome::removed;
  if (errno == ENOENT) return RemoveOutcome::not_found;
  return last_error();
}

}  // namespace qn::platform
