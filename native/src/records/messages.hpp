#pragma once

// Every status and bridge text of the native side that is not an AppError (those
// are in app_error.hpp): the status's bridgeMessage values, the rejections of
// calls that reach no body, and the shells' start-up and window texts.

#include <string>
#include <string_view>

namespace qn {

// ---- bridgeMessage of the status and of a connection action

inline constexpr std::string_view READY_TEXT = "客户端已就绪，请登录后获取你的专属连接配置。";
inline constexpr std::string_view COMPATIBILITY_TEXT =
    "本地会话存储初始化失败，当前以兼容模式运行。";
inline constexpr std::string_view DISCONNECTED_TEXT = "WireGuard 隧道已断开。";
inline constexpr std::string_view CONNECT_FAILED_TEXT = "本机应用 WireGuard 配置失败。";

// "正在为节点 {node} 申请专属 WireGuard 配置..."
inline std::string connecting_text(std::string_view node_id) {
  return "正在为节点 " + std::string(node_id) + " 申请专属 WireGuard 配置...";
}

// "已连接到 {name}，专属 WireGuard 隧道已生效。"
inline std::string connected_text(std::string_view display_name) {
  return "已连接到 " + std::string(display_name) + "，专属 WireGuard 隧道已生效。";
}

// The message of bootstrap_state.
inline std::string_view bootstrap_text(bool signed_in, bool backend_ready) {
  if (signed_in) return "已登录，可以为当前设备拉取专属 WireGuard 配置。";
  if (backend_ready) return "WireGuard 已就绪，登录后即可开始连接。";
  return "当前电脑尚未准备好 WireGuard，请先安装后再连接。";
}

// The message of request_connection_action.
inline std::string connection_action_text(bool connect, std::string_view node_id, bool signed_in,
                                          bool backend_ready) {
  if (!connect) return "已准备断开当前 WireGuard 连接。";
  if (!signed_in) return "请先登录账号后再发起连接。";
  if (backend_ready)
    return "已准备连接节点 " + std::string(node_id) + "，将为当前账号下发专属配置。";
  return "已收到节点 " + std::string(node_id) + " 的连接请求，但当前电脑尚未准备好 WireGuard。";
}

// ---- Details of a tunnel service's failed start or removal

// The log behind a failed start needs administrator rights to read.
inline std::string log_unreadable_text(std::string_view reason) {
  return "The WireGuard log could not be read: " + std::string(reason);
}

inline std::string service_uninstall_failed_text(std::string_view service,
                                                 std::string_view uninstall_error) {
  return "Uninstalling " + std::string(service) + " failed: " + std::string(uninstall_error);
}

inline std::string service_query_failed_text(std::string_view service,
                                             std::string_view query_error) {
  return "Querying " + std::string(service) + " failed: " + std::string(query_error);
}

inline std::string service_still_installed_text(std::string_view service, std::string_view state) {
  return std::string(service) + " is still installed (" + std::string(state) +
         ") after its uninstall.";
}

// ---- Rejections of calls that reach no body, or whose body went wrong

// "Command {name} not found": the shell's rejection of a call no handler took.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// A built-in command "group|name" that the access list does not allow.
inline std::string not_allowed_text(std::string_view name) {
  return std::string(name) + " not allowed on window main";
}

// "invalid args `request` for command `{command}`: {reason}"
inline std::string invalid_request_text(std::string_view command, std::string_view reason) {
  return "invalid args `request` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

inline std::string missing_request_text(std::string_view command) {
  return invalid_request_text(command,
                              "command " + std::string(command) + " missing required key request");
}

inline std::string bytes_payload_text(std::string_view command) {
  return invalid_request_text(command, "command " + std::string(command) +
                                           " expected a value for key request but the IPC call "
                                           "used a bytes payload");
}

// A synchronous body that threw.
inline constexpr std::string_view INTERNAL_ERROR_TEXT =
    "internal error: the command ended abnormally";
// A call whose answer was dropped unanswered.
inline constexpr std::string_view DROPPED_CALL_TEXT =
    "internal error: the command ended without an answer";
// A call that arrives before start-up registered the state.
inline constexpr std::string_view NO_MANAGED_STATE_TEXT =
    "internal error: the application state is not available";

// ---- Start-up and the shells (fatal texts go to standard error, exit code 101; on
// Windows a runtime's failure is also shown in a message box)

inline constexpr std::string_view STATE_ALREADY_REGISTERED_TEXT =
    "the managed state is already registered";
inline constexpr std::string_view CONTEXT_THREAD_FAILED_TEXT =
    "unable to create thread with 8MiB stack";
inline constexpr std::string_view CONTEXT_FAILED_TEXT =
    "failed to create the generated application context";
// The shell could not prepare or run its event loop.
inline std::string run_failed_text(std::string_view shell_error) {
  return "error while running the application: " + std::string(shell_error);
}
// The shell could not prepare its window, or the setup step failed.
inline std::string setup_failed_text(std::string_view what) {
  return "Failed to setup app: " + std::string(what);
}
inline constexpr std::string_view NO_WINDOW_CONFIGURED_TEXT = "no window is configured";
inline constexpr std::string_view DEFAULT_ICON_MISSING_TEXT = "the default window icon is missing";
inline constexpr std::string_view TRAY_EXISTS_TEXT = "a tray icon already exists";
inline constexpr std::string_view TRAY_IMAGE_INVALID_TEXT =
    "the tray icon's image is not RGBA pixels of its size";
inline constexpr std::string_view WINDOW_GONE_TEXT = "the window is gone";

// ---- The Win32 shell's failures

// "{call} failed (error {code})": a system call of the shell failed with GetLastError's code.
inline std::string system_call_failed_text(std::string_view call, unsigned long error) {
  return std::string(call) + " failed (error " + std::to_string(error) + ")";
}
inline constexpr std::string_view WINDOW_NO_WEBVIEW_TEXT = "the window has no webview";
// The window thread's COM apartment, with the HRESULT as "0x8001010E".
inline std::string apartment_failed_text(std::string_view hresult) {
  return "the window thread cannot enter a single-threaded COM apartment (HRESULT " +
         std::string(hresult) + ")";
}

// ---- Building the controller (a fatal start-up text)

// The service API client could not be built.
inline std::string api_client_failed_text(std::string_view description) {
  return "the service API client could not be built: " + std::string(description);
}

// ---- The GTK shell

// The window runtime cannot start (after run_failed_text).
inline constexpr std::string_view DISPLAY_UNAVAILABLE_TEXT =
    "cannot open the display for the window runtime";
// The page asked its own origin for a file that is not embedded.
inline std::string asset_not_found_text(std::string_view path) {
  return "not found: " + std::string(path);
}
// Undo and redo in the edit menu of a text field: GTK's own stock labels, shown
// translated from GTK's catalogue as WebKit's cut, copy and paste are from its own.
inline constexpr std::string_view UNDO_LABEL_TEXT = "_Undo";
inline constexpr std::string_view REDO_LABEL_TEXT = "_Redo";

// ---- The WebView2 host (Windows): finding, loading and setting up the runtime (fatal)

inline constexpr std::string_view WEBVIEW2_NOT_INSTALLED_TEXT =
    "the WebView2 runtime is not installed: install the Microsoft Edge WebView2 Runtime and "
    "start the program again (it is available at "
    "https://developer.microsoft.com/microsoft-edge/webview2/)";
inline std::string webview2_too_old_text(std::string_view version, std::string_view minimum) {
  return "the WebView2 runtime " + std::string(version) + " is too old: version " +
         std::string(minimum) + " or later is needed";
}
// `error`: the system's error number of loading the DLL.
inline std::string webview2_dll_failed_text(std::string_view folder, std::string_view dll,
                                            unsigned long error) {
  return "the WebView2 runtime in " + std::string(folder) +
         " cannot be loaded: " + std::string(dll) + " (error " + std::to_string(error) + ")";
}
inline std::string webview2_export_missing_text(std::string_view folder,
                                                std::string_view export_name) {
  return "the WebView2 runtime in " + std::string(folder) + " cannot be used: its DLL lacks " +
         std::string(export_name);
}
// `hresult`: "0x80004005".
inline std::string webview2_environment_failed_text(std::string_view hresult) {
  return "the WebView2 runtime could not create its environment (HRESULT " + std::string(hresult) +
         ")";
}
inline std::string webview2_controller_failed_text(std::string_view hresult) {
  return "the WebView2 runtime could not create the window's webview (HRESULT " +
         std::string(hresult) + ")";
}
// A call of the webview's set-up that failed, by the interface method's name.
inline std::string webview2_setup_failed_text(std::string_view call, std::string_view hresult) {
  return "the webview cannot be set up: " + std::string(call) + " failed (HRESULT " +
         std::string(hresult) + ")";
}
inline constexpr std::string_view WEBVIEW2_NO_DATA_FOLDER_TEXT =
    "the webview's data folder cannot be resolved: no Local AppData folder";

}  // namespace qn
