#include "platform/paths.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/os_string.hpp"
#include "platform/windows/wide.hpp"

namespace qn::platform {
namespace {

bool is_bare_drive(std::wstring_view text) {
  return text.size() == 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// Calls fill(buffer, size) -> length until the buffer was large enough.
template <typename Fill>
std::optional<std::wstring> read_growing(Fill fill) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    const DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(std::max<std::size_t>(buffer.size() * 2, length + 1));
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view part) {
  std::wstring joined = base.native();
  const bool ends_with_separator =
      !joined.empty() && (joined.back() == L'\\' || joined.back() == L'/');
  if (!joined.empty() && !ends_with_separator && !is_bare_drive(joined)) joined += L'\\';
  joined += os_string_from_utf8(part);
  return std::filesystem::path(std::move(joined));
}

std::optional<std::filesystem::path> local_app_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder && *folder) path = std::filesystem::path(folder);
  CoTaskMemFree(folder);  // also on failure, as the lookup asks
  return path;
}

std::filesystem::path temp_folder() {
  auto folder =
      read_growing([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
  if (!folder) {
    folder = read_growing(
        [](wchar_t* buffer, DWORD size) { return GetWindowsDirectoryW(buffer, size); });
    if (!folder) return std::filesystem::path(L"C:\\Windows\\Temp");
    return join_path(*folder, "Temp");
  }
  // GetTempPathW ends with a separator; keep it only for a root ("C:\").
  if (folder->size() > 3 && folder->back() == L'\\') folder->pop_back();
  return std::filesystem::path(std::move(*folder));
}

std::optional<std::filesystem::path> executable_path() {
  // GetModuleFileNameW fills the whole buffer (returning its size) when the
  // path is longer: read_growing then retries with a larger one.
  auto path = read_growing(
      [](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
  if (!path) return std::nullopt;
  return std::filesystem::path(std::move(*path));
}

}  // namespace qn::platform
