#pragma once

/* The test side of the fake WebView2 runtime (EmbeddedBrowserWebView.dll).

   A test acts as the page and reads what the host did through one export that
   runs a request of the control protocol (README.md): a JSON object in, a JSON
   object out. The same requests arrive over TCP when QN_FAKE_WEBVIEW2_CONTROL
   names a file (the fake writes "127.0.0.1:PORT" into it once it listens).

   Resolve the export from the module the host loaded (or preload the DLL by the
   same full path first): a second copy of the DLL from another path would keep
   a separate state. The fake pins itself once created, so it stays loaded after
   the host frees it and the final state can still be read.

   Requests that act (page events) run on the apartment thread that created the
   environment, and the caller waits for their outcome: call from another
   thread while the apartment thread runs its message loop. Requests that only
   read may come from any thread. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs `request` (UTF-8 JSON text of one request object) and writes the reply,
   NUL-terminated, into reply[0, capacity). Returns the reply's length without
   the NUL; when that is not less than `capacity`, nothing was written and the
   caller retries with a larger buffer (the request ran once all the same: the
   fake keeps the last reply, and {"op":"last_reply"} returns it again). */
typedef size_t (*fake_webview2_call_fn)(const char* request, char* reply, size_t capacity);

#define FAKE_WEBVIEW2_CALL_EXPORT "fake_webview2_call"
#define FAKE_WEBVIEW2_DLL_NAME L"EmbeddedBrowserWebView.dll"

/* Environment variables the fake reads at each environment creation. */
#define FAKE_WEBVIEW2_ENV_CONTROL "QN_FAKE_WEBVIEW2_CONTROL"
/* "export": the export itself returns E_FAIL; "environment": the environment's
   completion reports HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); "controller": the
   controller's completion reports HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
   "add_" and an event's name ("add_WebMessageReceived"): subscribing to that
   event fails with HRESULT_FROM_WIN32(ERROR_INVALID_STATE). */
#define FAKE_WEBVIEW2_ENV_FAIL "QN_FAKE_WEBVIEW2_FAIL"
/* "1": QueryInterface for ICoreWebView2Settings9 is refused (an older runtime). */
#define FAKE_WEBVIEW2_ENV_NO_SETTINGS9 "QN_FAKE_WEBVIEW2_NO_SETTINGS9"
/* Interfaces QueryInterface refuses, as an older runtime does: any of
   "Settings3", "Settings9", "WebView11", separated by commas. */
#define FAKE_WEBVIEW2_ENV_REFUSE "QN_FAKE_WEBVIEW2_REFUSE"

#ifdef __cplusplus
}
#endif
