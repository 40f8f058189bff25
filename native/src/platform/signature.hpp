#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_error.hpp"

namespace qn::platform {

// A file held open from its signature check until the caller is done with it
// (the installer's run): on Windows the handle shares reading only, so while the
// guard lives nobody can write, replace, rename or delete the file, and the
// program that starts is the file that was checked. POSIX has no such lock: the
// guard holds a read-only descriptor. Move-only; closes on destruction.
class VerifiedFile {
 public:
  static std::expected<VerifiedFile, IoError> open(const std::filesystem::path& file);

  VerifiedFile(VerifiedFile&& other) noexcept;
  VerifiedFile& operator=(VerifiedFile&& other) noexcept;
  VerifiedFile(const VerifiedFile&) = delete;
  VerifiedFile& operator=(const VerifiedFile&) = delete;
  ~VerifiedFile();

  const std::filesystem::path& path() const { return path_; }
  // Windows: the HANDLE; POSIX: the descriptor.
  std::intptr_t native_handle() const { return handle_; }

 private:
  VerifiedFile(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  void close();

  std::filesystem::path path_;
  std::intptr_t handle_;
};

// Decides whether a downloaded installer may be run.
class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // Opens the file as a VerifiedFile and checks the open file; the caller keeps
  // the guard until the run has ended. A refusal is the reason why: the open's
  // or the check's error.
  virtual std::expected<VerifiedFile, IoError> verify(const std::filesystem::path& file) const = 0;
};

// POSIX has no system signature check for Windows installers: this verifier
// opens the file and accepts it without looking at it. Windows uses its
// Authenticode check.
class UncheckedSignatureVerifier final : public SignatureVerifier {
 public:
  std::expected<VerifiedFile, IoError> verify(const std::filesystem::path& file) const override;
};

// The platform's own verifier (POSIX: UncheckedSignatureVerifier). Lives for the
// whole process.
const SignatureVerifier& system_signature_verifier();

}  // namespace qn::platform
