#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/random.hpp"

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

std::string temp_name_for(const std::filesystem::path& path) {
  std::array<std::uint8_t, 8> random{};
  (void)fill_random(random);
  std::string suffix;
  for (const auto b : random) {
    static constexpr char digits[] = "0123456789abcdef";
    suffix += digits[b >> 4];
    suffix += digits[b & 0xF];
  }
  return "." + path.filename().native() + ".tmp-" + suffix;
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<void, IoError> create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(IoError::from_os(error.value()));
  return {};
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
  const std::filesystem::path temp = path.parent_path() / temp_name_for(path);
  // O_EXCL with O_CREAT refuses an existing name or a symbolic link, so the file
  // is ours and has mode 0600 from its first moment.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  // The umask can only take rights away; this makes the mode exact.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(IoError::from_os(code));
  }
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return fail(written.error());
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(IoError::from_os(code));
  }
  if (auto closed = close_checked(fd); !closed) return fail(closed.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(IoError::from_os(errno));
  return {};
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
