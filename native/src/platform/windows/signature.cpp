#include "platform/signature.hpp"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

namespace qn::platform {
namespace {

// Authenticode through the system's trust provider: a valid signature whose
// chain ends at a root Windows accepts, over an unchanged file. No user
// interface; revocation is not fetched over the network (the install must not
// hang on an unreachable revocation server). The check reads the file through
// the guard's handle, which then keeps it from being changed until the run.
class AuthenticodeVerifier final : public SignatureVerifier {
 public:
  std::expected<VerifiedFile, IoError> verify(const std::filesystem::path& file) const override {
    auto opened = VerifiedFile::open(file);
    if (!opened) return std::unexpected(std::move(opened.error()));

    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = file.c_str();
    file_info.hFile = reinterpret_cast<HANDLE>(opened->native_handle());

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND no_window = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = WinVerifyTrust(no_window, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(no_window, &action, &data);

    if (status == ERROR_SUCCESS) return std::move(*opened);
    return std::unexpected(IoError::from_os(status));
  }
};

}  // namespace

const SignatureVerifier& system_signature_verifier() {
  static const AuthenticodeVerifier verifier;
  return verifier;
}

}  // namespace qn::platform
