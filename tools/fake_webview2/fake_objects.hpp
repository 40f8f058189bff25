#pragma once

// The fake runtime's COM objects: vtables as arrays filled by slot number, a
// reference count of the host's own references per object, and a lent count
// for objects handed to a handler for the length of one call. Objects are never
// freed, so a release too many or a call after the last release is recorded
// instead of crashing.

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace fake {

using Fn = void (*)();

// One vtable layout per kind; QueryInterface accepts the kind's IIDs.
enum class Kind : int {
  environment,
  controller,
  webview,
  settings,
  message_args,
  navigation_starting_args,
  navigation_completed_args,
  new_window_args,
  resource_args,
  request,
  response,
  deferral,
  process_failed_args,
  context_menu_args,
  context_menu_target,
  context_menu_items,
  context_menu_item,
  count
};

inline constexpr std::size_t kMaxSlots = 104;

struct Object {
  const Fn* vtbl;  // first: where COM looks for it
  Kind kind;
  std::uint64_t id = 0;
  long refs = 0;  // references the host owns
  int lent = 0;   // > 0 while passed to a handler that is running
};

// A GUID from its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
constexpr GUID guid(std::string_view text) {
  auto hex = [&](std::size_t at, int digits) {
    unsigned long long value = 0;
    for (int i = 0; i < digits; ++i) {
      char c = text[at + std::size_t(i)];
      value = value * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  };
  GUID out{};
  out.Data1 = static_cast<unsigned long>(hex(0, 8));
  out.Data2 = static_cast<unsigned short>(hex(9, 4));
  out.Data3 = static_cast<unsigned short>(hex(14, 4));
  out.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  out.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  for (std::size_t i = 0; i < 6; ++i)
    out.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return out;
}

std::string guid_text(const GUID& id);

// Implemented in the runtime: the thread check, the call log and the check
// that the host still holds the object. Every implemented slot starts with it.
void enter(Object* self, const char* method, std::string_view arg = {});
void unexpected_slot(Object* self, std::size_t slot);

HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID iid, void** out);
ULONG STDMETHODCALLTYPE add_ref(Object* self);
ULONG STDMETHODCALLTYPE release(Object* self);

template <Kind K, std::size_t Slot>
HRESULT STDMETHODCALLTYPE unexpected(Object* self) {
  unexpected_slot(self, Slot);
  return E_NOTIMPL;
}

template <class F>
Fn slot_fn(F* f) {
  return reinterpret_cast<Fn>(f);
}

// A vtable of kMaxSlots entries: IUnknown in 0-2, every other slot recording
// itself as unexpected until the kind's own methods are put in.
template <Kind K>
struct Vtable {
  std::array<Fn, kMaxSlots> slots;
  Vtable() : slots(make(std::make_index_sequence<kMaxSlots>())) {
    slots[0] = slot_fn(&query_interface);
    slots[1] = slot_fn(&add_ref);
    slots[2] = slot_fn(&release);
  }
  template <class F>
  void set(std::size_t slot, F* f) {
    slots[slot] = slot_fn(f);
  }

 private:
  template <std::size_t... I>
  static std::array<Fn, kMaxSlots> make(std::index_sequence<I...>) {
    return {slot_fn(&unexpected<K, I>)...};
  }
};

}  // namespace fake
