/*
 * Offers a verifier that accepts any path without reading it, and the error reported for an
 * installer without a valid signature.
 */
#include "platform/signature.hpp"

namespace qn::platform {

std::expected<void, AppError> UncheckedSignatureVerifier::verify(
    const std::filesystem::path&) const {
  return {};
}

AppError installer_signature_invalid(std::string details) {
  return AppError("installer_signature_invalid",
                  "The downloaded WireGuard installer does not carry a valid signature.",
                  std::move(details), false);
}

}  // namespace qn::platform
