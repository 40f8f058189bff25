// Child program for the process suite. Commands (first argument):
//   args      prints each further argument as "[arg]" and a line feed, in UTF-8
//   exit N    exits with code N (decimal, may be negative)
//   stdin     prints how many bytes standard input gave before its end
//   flood N   writes N bytes to standard output and to standard error, interleaved
//   console   prints "window" when it has a console window, else "none"
//   code-page prints its console's output code page (decimal)
//   console-text TEXT
//             prints TEXT in its console's output code page, as console programs
//             (sc.exe, powershell.exe) do
//   file PATH writes the file's bytes unchanged, as wireguard.exe /dumplog its UTF-8 log
//   refuse    prints "拒绝访问。" (access denied) to standard error in that code page
//             and exits with 5, as a Chinese system's programs refuse; started
//             elevated by the simulated PowerShell (WGSIM_ELEVATED=1), exits with 0
// Started as an installer ("/install" "/silent"), it tries to rename its own file
// away: exit 0 when that is refused (the file is locked), 7 when it could.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void write_to(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string encoded(UINT code_page, const wchar_t* text) {
  const int size = WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(code_page, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string utf8(const wchar_t* text) {
  return encoded(CP_UTF8, text);
}

std::string in_console_code_page(const wchar_t* text) {
  return encoded(GetConsoleOutputCP(), text);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 2) return 100;
  const std::wstring command = argv[1];
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (command == L"/install") {
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 102;
    const std::wstring away = std::wstring(self) + L".swapped";
    if (!MoveFileExW(self, away.c_str(), 0)) return 0;
    MoveFileExW(away.c_str(), self, 0);
    return 7;
  }
  if (command == L"args") {
    for (int i = 2; i < count; ++i) write_to(out, "[" + utf8(argv[i]) + "]\n");
  } else if (command == L"exit" && count > 2) {
    return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  } else if (command == L"stdin") {
    char buffer[4096];
    DWORD got = 0;
    unsigned long total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got)
      total += got;
    write_to(out, std::to_string(total));
  } else if (command == L"flood" && count > 2) {
    const long size = std::wcstol(argv[2], nullptr, 10);
    const std::string block(4096, 'x');
    for (long done = 0; done < size; done += 4096) {
      write_to(out, block);
      write_to(GetStdHandle(STD_ERROR_HANDLE), block);
    }
  } else if (command == L"console") {
    write_to(out, GetConsoleWindow() ? "window" : "none");
  } else if (command == L"code-page") {
    write_to(out, std::to_string(GetConsoleOutputCP()));
  } else if (command == L"console-text" && count > 2) {
    write_to(out, in_console_code_page(argv[2]));
  } else if (command == L"file" && count > 2) {
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) return 103;
    write_to(out, std::string(std::istreambuf_iterator<char>(file), {}));
  } else if (command == L"refuse") {
    wchar_t elevated[4] = L"";
    GetEnvironmentVariableW(L"WGSIM_ELEVATED", elevated, 4);
    if (std::wstring(elevated) == L"1") return 0;
    write_to(GetStdHandle(STD_ERROR_HANDLE), in_console_code_page(L"拒绝访问。\r\n"));
    return 5;
  } else {
    return 101;
  }
  return 0;
}
