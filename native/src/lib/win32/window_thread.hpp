#pragma once

// Work handed to the window's thread: posted to the window as a message that
// its window procedure runs, so it runs from the message loop, never inside a
// caller (a webview callback, a worker).

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

namespace qn::win32 {

// lParam: a heap std::function<void()> that the window procedure runs and frees.
inline constexpr UINT WM_QN_RUN = WM_APP + 2;

// False when the window is gone (the work is dropped).
inline bool post_to_window(HWND window, std::function<void()> work) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(work));
  if (!window || !PostMessageW(window, WM_QN_RUN, 0, reinterpret_cast<LPARAM>(boxed.get())))
    return false;
  boxed.release();
  return true;
}

// Runs a WM_QN_RUN message's work.
inline void run_posted(LPARAM lparam) {
  std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
  (*work)();
}

}  // namespace qn::win32
