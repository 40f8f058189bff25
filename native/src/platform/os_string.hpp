#pragma once

#include <filesystem>
#include <string>

namespace qn::platform {

// Text in the operating system's own form: bytes on POSIX, UTF-16 on Windows.
// A value need not be valid Unicode.
#ifdef _WIN32
using OsString = std::wstring;
#else
using OsString = std::string;
#endif

// UTF-8 form for records, messages and command lines; what cannot be converted
// (invalid UTF-8 on POSIX, an unpaired surrogate on Windows) becomes U+FFFD.
std::string display_text(const OsString& text);
std::string display_path(const std::filesystem::path& path);

// Native form of a UTF-8 text (invalid sequences become U+FFFD on Windows).
OsString os_string_from_utf8(std::string_view text);

}  // namespace qn::platform
