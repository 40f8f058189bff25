#include "platform/process.hpp"

#include <windows.h>

#include <climits>
#include <mutex>
#include <thread>

#include "platform/env.hpp"
#include "platform/os_string.hpp"
#include "platform/paths.hpp"
#include "platform/pure/program_search.hpp"
#include "platform/pure/text.hpp"
#include "platform/pure/windows_command_line.hpp"
#include "platform/windows/wide.hpp"

namespace qn::platform {
namespace {

using windows::Handle;
using windows::last_io_error;

// Inheritable handles exist only while this is held: a program started from
// another thread meanwhile would inherit our pipe ends and keep them open.
std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::filesystem::path> system_folder(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

UINT windows_folder(LPWSTR buffer, UINT size) {
  return GetWindowsDirectoryW(buffer, size);
}

UINT system32_folder(LPWSTR buffer, UINT size) {
  return GetSystemDirectoryW(buffer, size);
}

// Reads the pipe to its end (the writer closed it).
void read_all(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

// An inheritable pipe: our read end is not inherited.
std::expected<void, IoError> make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return last_io_error();
  read_end.reset(read_raw);
  write_end.reset(write_raw);
  if (!SetHandleInformation(read_raw, HANDLE_FLAG_INHERIT, 0)) return last_io_error();
  return {};
}

// The bytes as text of the code page, through UTF-16; bytes the code page cannot
// convert keep only their valid UTF-8 parts.
std::string from_code_page(UINT code_page, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return utf8_lossy(bytes);
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) return utf8_lossy(bytes);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(code_page, 0, bytes.data(), length, wide.data(), size) != size) {
    return utf8_lossy(bytes);
  }
  return display_text(wide);
}

}  // namespace

// A console program writes in its console's output code page. run_process
// starts every child with CREATE_NO_WINDOW, which gives it a new console of its
// own, never ours (the application, a GUI program, has none anyway), and a new
// console starts in the OEM code page. So GetConsoleOutputCP() of this process
// says nothing of the child's; GetOEMCP() does. Judged line by line: one line of
// WireGuard's UTF-8 log cut inside a character must not turn the others into
// code page text.
std::string decode_child_output(std::string_view bytes) {
  const UINT code_page = GetOEMCP();
  return decode_lines(
      bytes, [code_page](std::string_view line) { return from_code_page(code_page, line); });
}

std::expected<std::filesystem::path, IoError> find_program(std::string_view name) {
  std::wstring file_name = os_string_from_utf8(name);
  if (!std::filesystem::path(file_name).has_extension()) file_name += L".exe";

  std::optional<std::filesystem::path> exe_folder;
  if (auto exe = executable_path()) exe_folder = exe->parent_path();
  std::vector<std::filesystem::path> system_folders;
  if (auto folder = system_folder(system32_folder)) system_folders.push_back(*folder);
  if (auto folder = system_folder(windows_folder)) system_folders.push_back(*folder);

  for (const auto& folder : program_search_folders(exe_folder, system_folders, env_var("PATH"),
                                                   PathListStyle::windows)) {
    auto candidate = folder / file_name;
    if (is_file(candidate)) return candidate;
  }
  return std::unexpected(IoError::custom("program not found"));
}

std::expected<ProcessOutput, IoError> run_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
  std::filesystem::path resolved = program;
  if (!program.has_parent_path()) {
    auto found = find_program(display_path(program));
    if (!found) return std::unexpected(found.error());
    resolved = std::move(*found);
  }
  std::wstring command_line =
      os_string_from_utf8(windows_command_line(display_path(resolved), arguments));

  Handle out_read, err_read;
  PROCESS_INFORMATION info{};
  {
    std::lock_guard lock(spawn_mutex());
    Handle out_write, err_write;
    if (auto made = make_pipe(out_read, out_write); !made) return std::unexpected(made.error());
    if (auto made = make_pipe(err_read, err_write); !made) return std::unexpected(made.error());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_input.valid()) return last_io_error();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    // Our process has no console (a GUI program): without this flag each console
    // child would get a console window of its own, flashing up while it runs.
    if (!CreateProcessW(resolved.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
      return last_io_error();
    }
    // Our copies of the child's ends close here, so the reads below end with it.
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);

  ProcessOutput output;
  // Both pipes at once: a child that fills one must not block on it while we
  // wait on the other.
  std::thread error_reader([&] { read_all(err_read.get(), output.standard_error); });
  read_all(out_read.get(), output.standard_output);
  error_reader.join();

  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return last_io_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return last_io_error();
  output.exit_code = static_cast<int>(code);
  return output;
}

}  // namespace qn::platform
