#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/json_schema.hpp"
#include "records/json_value.hpp"

namespace qn {

// The one error record of the native side. Plain value; copies are deep.
struct AppError {
  std::string code;
  std::string message;
  std::optional<std::string> details;
  bool retryable = false;

  AppError(std::string_view code_text, std::string_view message_text)
      : code(code_text), message(message_text) {}
  AppError(std::string code_text, std::string message_text, std::optional<std::string> details_text,
           bool is_retryable)
      : code(std::move(code_text)),
        message(std::move(message_text)),
        details(std::move(details_text)),
        retryable(is_retryable) {}

  // The rejection value of a failed command: an object whose members read in
  // byte order code, details, message, retryable; details is null when absent.
  json::Value to_json_value() const;

  bool operator==(const AppError&) const = default;
};

template <>
struct json::Schema<AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields =
      std::tuple{field("code", &AppError::code), field("message", &AppError::message),
                 field("details", &AppError::details), field("retryable", &AppError::retryable)};
};

// AppError has constructors, so the schema's member count cannot be probed as
// for the plain records: this binding stops compiling when a member is added.
inline void schema_covers_every_member(const AppError& error) {
  [[maybe_unused]] const auto& [code, message, details, retryable] = error;
  static_assert(json::detail::field_count<AppError> == 4);
}

// What a removal that could not confirm a tunnel service gone was doing.
enum class TunnelRemoval {
  tunnel,        // taking a tunnel down: disconnect, or connect before it installs
  failed_start,  // undoing a start that failed
};

// Every code and message of the system, made in one place.
namespace errors {

// A failed file, folder or process-start operation, with the text the
// platform layer gives for it.
AppError io_error(std::string text);
AppError api_request_failed(std::string details);
AppError state_poisoned();
AppError runtime_join_failed(std::string details);
AppError auth_required();
AppError session_missing();
AppError session_serialize_failed(std::string details);
AppError local_app_data_missing_config();
AppError local_app_data_missing_session();
AppError program_files_missing();
AppError program_start_failed(std::string_view program_display, std::string details);
AppError program_exit_nonzero(std::string_view program_display, std::string report);
AppError elevated_program_exit_nonzero(std::string_view program_display, std::string report);
AppError elevation_start_failed(std::string details);
AppError elevation_rejected(std::string report);
AppError wireguard_installer_missing();
AppError installer_path_missing();
AppError download_url_missing();
AppError wireguard_download_failed(std::string details);
AppError wireguard_download_failed_both(std::string details);
AppError missing_tunnel_material();
// Tunnel material that WireGuard would refuse or that would add lines to the
// tunnel file; details name the member, never its value.
AppError tunnel_material_invalid(std::string member);
// A tunnel service that stopped, or never left its start, after its install,
// and is gone again; details are its recent log lines (keys hidden), a line
// saying why the log could not be read, or nothing, and then the last query's
// error when its state could not be read until the end of the wait.
AppError tunnel_service_start_failed(std::optional<std::string> log_lines);
// A tunnel service of ours that a removal could not confirm gone, whatever the
// cause (its wait outlasted, the uninstall's prompt declined, the uninstall or a
// query failed): it may still run, and it starts at the next boot. details say
// what happened, naming the service; retryable as the cause is (true for a wait
// outlasted: the service may yet go).
AppError tunnel_service_not_removed(TunnelRemoval removal, std::string details, bool retryable);
// The error says that a tunnel service of ours may have been left behind.
bool leaves_tunnel_service(const AppError& error);
AppError backend_not_supported_connect(std::string_view platform);
AppError backend_not_supported_install(std::string_view platform);
// A downloaded installer the signature check refused; details are its reason.
AppError installer_signature_invalid(std::string details);

}  // namespace errors
}  // namespace qn
