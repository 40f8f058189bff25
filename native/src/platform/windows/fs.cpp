#include "platform/fs.hpp"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/pure/private_temp.hpp"
#include "platform/shared/private_temp_path.hpp"
#include "platform/windows/wide.hpp"

namespace qn::platform {
namespace {

using windows::Handle;
using windows::last_io_error;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::expected<void, IoError> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_io_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// The current user's SID in its string form ("S-1-5-21-...").
std::expected<std::wstring, IoError> current_user_sid() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return last_io_error();
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return last_io_error();
  auto buffer = std::make_unique<std::byte[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) {
    return last_io_error();
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return last_io_error();
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A protected access list (nothing inherited from the folder) with full
// access for the current user and, for tunnel files, the local system account
// and the Administrators group.
std::expected<std::unique_ptr<void, decltype(&LocalFree)>, IoError> private_descriptor(
    PrivateAccess access) {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  std::wstring sddl = L"D:P(A;;FA;;;" + *sid + L")";
  if (access == PrivateAccess::owner_and_system) sddl += L"(A;;FA;;;SY)(A;;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return last_io_error();
  }
  return std::unique_ptr<void, decltype(&LocalFree)>(descriptor, &LocalFree);
}

// Renames an open file over `target` (replacing it) through its handle, so the
// file never needs to be opened again by name; the handle needs DELETE access.
std::expected<void, IoError> rename_open_file(HANDLE file, const std::filesystem::path& target) {
  std::error_code error;
  const std::wstring name = std::filesystem::absolute(target, error).native();
  if (error) return std::unexpected(IoError::from_os(error.value()));
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  // The name runs on past the end of the structure, terminated as well.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy(name.begin(), name.end(), info->FileName);
  info->FileName[name.size()] = L'\0';
  if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return last_io_error();
  }
  return {};
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // The attributes are those of a link itself; opening it (no access asked
  // for, folders allowed) follows the link, and fails when its target is gone.
  const Handle target(CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.valid();
}

std::expected<void, IoError> create_folders(const std::filesystem::path& path) {
  if (path.empty() || is_folder(path)) return {};
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto made = create_folders(parent); !made) return made;
      if (CreateDirectoryW(path.c_str(), nullptr)) return {};
      error = GetLastError();
    }
  }
  // Another process may have made it meanwhile; a file of that name is an error.
  if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
  return std::unexpected(IoError::from_os(static_cast<int>(error)));
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                        FileMode) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_io_error();
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (!file.close()) return last_io_error();
  return {};
}

std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::string_view bytes, PrivateAccess access) {
  auto descriptor = private_descriptor(access);
  if (!descriptor) return std::unexpected(descriptor.error());
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};

  const std::filesystem::path temp = new_private_temp_path(path);
  // CREATE_NEW refuses an existing name, so the file is ours and carries the
  // access list from its first moment. It is not shared, not even for deletion,
  // until it has been renamed: another instance's cleaning cannot delete it while
  // it is written. Write-through makes the rename return only once it is on the
  // disk.
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!file.valid()) return last_io_error();
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    file.close();
    DeleteFileW(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
  if (!FlushFileBuffers(file.get())) return fail(last_io_error().error());
  if (auto renamed = rename_open_file(file.get(), path); !renamed) return fail(renamed.error());
  // The bytes are on the disk since the flush: a close cannot lose any of them.
  file.close();
  return {};
}

void remove_private_leftovers(const std::filesystem::path& folder,
                              const std::function<bool(const std::filesystem::path&)>& ours) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::filesystem::path> leftovers;
  do {
    // A link (any reparse point) or a folder is never ours.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    const auto target = private_temp_target(found.cFileName);
    if (target && ours(*target)) leftovers.emplace_back(folder / found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // DeleteFileW removes a link itself, never its target. A temporary that a write
  // still holds open (unshared) refuses it with a sharing violation and stays.
  for (const auto& leftover : leftovers) DeleteFileW(leftover.c_str());
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_io_error();
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return last_io_error();
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

std::expected<RemoveOutcome, IoError> remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return RemoveOutcome::removed;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return RemoveOutcome::not_found;
  return std::unexpected(IoError::from_os(static_cast<int>(error)));
}

}  // namespace qn::platform
