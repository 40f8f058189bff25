#pragma once

// Bodies of the account commands. Each takes the controller lock for its whole
// run and returns a copy of what the controller holds.

#include <expected>

#include "records/account.hpp"
#include "records/app_error.hpp"
#include "records/command_args.hpp"
#include "records/session_snapshot.hpp"
#include "state/controller.hpp"

namespace qn {

std::expected<AuthSnapshot, AppError> desktop_login(const ManagedVpnController& state,
                                                    AuthRequest request);
std::expected<AuthSnapshot, AppError> desktop_register(const ManagedVpnController& state,
                                                       AuthRequest request);
std::expected<VerificationCodeResponse, AppError> desktop_send_verification_code(
    const ManagedVpnController& state, VerificationCodeRequest request);
std::expected<AuthSnapshot, AppError> desktop_logout(const ManagedVpnController& state);
std::expected<AuthSnapshot, AppError> desktop_get_auth(const ManagedVpnController& state);

}  // namespace qn
