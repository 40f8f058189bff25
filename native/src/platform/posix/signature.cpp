/*
 * On POSIX the system verifier is an UncheckedSignatureVerifier, created once and shared by every
 * caller.
 */
#include "platform/signature.hpp"

namespace qn::platform {

const SignatureVerifier& system_signature_verifier() {
  static const UncheckedSignatureVerifier verifier;
  return verifier;
}

}  // namespace qn::platform
