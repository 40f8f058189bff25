#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "records/app_error.hpp"

namespace qn::platform {

// Decides whether a downloaded installer may be run.
class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  virtual std::expected<void, AppError> verify(const std::filesystem::path& file) const = 0;
};

// POSIX has no system signature check for Windows installers: this verifier
// accepts every file without looking at it. Windows uses its Authenticode check.
class UncheckedSignatureVerifier final : public SignatureVerifier {
 public:
  std::expected<void, AppError> verify(const std::filesystem::path& file) const override;
};

// The platform's own verifier (POSIX: UncheckedSignatureVerifier). Lives for the
// whole process.
const SignatureVerifier& system_signature_verifier();

// The error of a rejected installer: code "installer_signature_invalid",
// retryable false, details the verifier's reason.
AppError installer_signature_invalid(std::string details);

}  // namespace qn::platform
