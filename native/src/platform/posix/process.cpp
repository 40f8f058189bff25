/*
 * Starts child programs on POSIX and captures their output. run_process resolves a bare name with
 * find_program, which searches the executable's folder and then the absolute PATH entries. It then
 * creates two pipes and has posix_spawn point the child's standard input at /dev/null and its
 * outputs at the pipes' write ends. drain reads both pipes until the child closes them, and
 * waitpid then reaps the child. Fd owns each descriptor, so every early return closes whatever was
 * opened.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/pure/program_search.hpp"
#include "platform/pure/text.hpp"

extern char** environ;

namespace qn::platform {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // -1 marks an empty holder, so reset closes at most once and a reset before destruction is
  // harmless.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The file must be a regular file as well as executable, because access with X_OK alone would also
// accept a folder.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Reads both pipes until both are closed; poll keeps a child that fills one
// pipe from blocking while we wait on the other.
std::expected<void, IoError> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  // Counts the pipes still open; a retired pipe's fd is set to -1, and poll ignores negative
  // descriptors.
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes means end of file; a read error also retires the pipe instead of failing the
      // whole drain.
      if (got <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    }
  }
  return {};
}

}  // namespace

// No code page to choose: a valid text passes unchanged, what else a child wrote
// keeps its valid parts.
std::string decode_child_output(std::string_view bytes) {
  return utf8_lossy(bytes);
}

std::string decode_console_output(std::string_view bytes) {
  return decode_child_output(bytes);
}

std::expected<std::filesystem::path, IoError> find_program(std::string_view name) {
  std::optional<std::filesystem::path> exe_folder;
  if (auto exe = executable_path()) exe_folder = exe->parent_path();
  for (const auto& folder :
       program_search_folders(exe_folder, {}, env_var("PATH"), PathListStyle::posix)) {
    auto candidate = folder / std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::unexpected(IoError::custom("program not found"));
}

std::expected<ProcessOutput, IoError> run_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
  std::filesystem::path resolved = program;
  // A name with any folder part, relative or absolute, is run as given; only a bare name is
  // searched for.
  if (!program.has_parent_path()) {
    auto found = find_program(program.native());
    if (!found) return std::unexpected(found.error());
    resolved = std::move(*found);
  }

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child, while the dup2 actions give it copies
  // without that flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(IoError::from_os(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(IoError::from_os(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  if (int code = posix_spawn_file_actions_init(&actions); code != 0)
    return std::unexpected(IoError::from_os(code));
  struct ActionsGuard {
    posix_spawn_file_actions_t* actions;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(actions); }
  } guard{&actions};
  int code = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (code == 0) code = posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  if (code == 0) code = posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  if (code != 0) return std::unexpected(IoError::from_os(code));

  std::vector<char*> argv;
  std::string program_text = resolved.native();
  argv.push_back(program_text.data());
  // argv needs mutable char pointers, so the arguments are copied, and the copies must stay alive
  // until the spawn.
  std::vector<std::string> copies(arguments);
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno; environ passes this process's
  // environment on unchanged.
  code = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  if (code != 0) return std::unexpected(IoError::from_os(code));
  // The parent must close its write ends, or the pipes never reach end of file and drain would
  // wait forever.
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  auto drained =
      drain(out_read.get(), err_read.get(), output.standard_output, output.standard_error);
  // Closing our ends keeps a child that still writes from blocking the wait below.
  out_read.reset();
  err_read.reset();

  int status = 0;
  // The child is reaped even when draining failed, so it does not linger; EINTR retries the wait.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_os(errno));
  }
  if (!drained) return std::unexpected(drained.error());
  // A child killed by a signal has no exit status, so exit_code stays empty.
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  return output;
}

}  // namespace qn::platform
