#include "platform/signature.hpp"

#include <utility>

namespace qn::platform {

VerifiedFile::VerifiedFile(VerifiedFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

VerifiedFile& VerifiedFile::operator=(VerifiedFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

VerifiedFile::~VerifiedFile() {
  close();
}

std::expected<VerifiedFile, AppError> UncheckedSignatureVerifier::verify(
    const std::filesystem::path& file) const {
  auto opened = VerifiedFile::open(file);
  if (!opened) return std::unexpected(installer_signature_invalid(opened.error().display_text()));
  return std::move(*opened);
}

AppError installer_signature_invalid(std::string details) {
  return AppError("installer_signature_invalid",
                  "The downloaded WireGuard installer does not carry a valid signature.",
                  std::move(details), false);
}

}  // namespace qn::platform
