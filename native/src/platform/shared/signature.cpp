/*
 * Moves and closes VerifiedFile guards, and gives the verifier that accepts whatever
 * VerifiedFile::open manages to open.
 */
#include "platform/signature.hpp"

#include <utility>

namespace qn::platform {

// The moved-from guard is left holding -1, which close skips, so its destructor closes nothing.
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

std::expected<VerifiedFile, IoError> UncheckedSignatureVerifier::verify(
    const std::filesystem::path& file) const {
  return VerifiedFile::open(file);
}

}  // namespace qn::platform
