#pragma once

// The fake runtime's COM objects: vtables as arrays filled by slot number, a
// reference count of the host's own references per object, and a lent count
// for objects handed to a handler for the length of one call. Objects are never
// freed, so a release too many or a call after the last release is recorded
// instead of crashing.

#include <windows.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

inline constexpr std::size_t MAX_SLOTS = 104;

struct Object {
  const Fn* vtbl;  // first: where COM looks for it
  Kind kind;
  std::uint64_t id = 0;
  long refs = 0;  // references the host owns
  int lent = 0;   // > 0 while passed to a handler that is running
};

// A GUID from its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". Not the host's wv2::iid(): a
// fault the fake shared with the host it stands in for would go unseen.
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

template <class F>
Fn slot_fn(F* f) {
  return reinterpret_cast<Fn>(f);
}

// One implemented slot of an interface.
struct Method {
  std::size_t slot;
  Fn fn;
};

template <class F>
Method method(std::size_t slot, F* f) {
  return {slot, slot_fn(f)};
}

// The methods of several lists in one, for a table built of parts.
inline std::vector<Method> join(std::initializer_list<std::vector<Method>> parts) {
  std::vector<Method> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An event a host subscribes to: add_<name> at slot `add`, remove_<name> at
// the slot after it. Raising names the entry, never a bare slot.
struct Event {
  const char* name;
  std::size_t add;
};

// What the fake serves of one kind: the name the log and the errors use, the
// slot count of the interface's newest version it serves, the IIDs its
// QueryInterface accepts, and the slots it implements. Its vtable is filled
// from this table alone, never from a host's declarations: IUnknown in 0-2,
// these methods, and every other slot recording itself as unexpected.
struct Interface {
  const char* name;
  std::size_t slots;
  std::vector<GUID> iids;
  std::vector<Method> methods;
};

// Each kind's table, from the file of its object.
const Interface& interface_of(Kind kind);
const Interface& environment_interface();
const Interface& controller_interface();
const Interface& webview_interface();
const Interface& settings_interface();
const Interface& event_object_interface(Kind kind);  // event arguments and what they hand out

}  // namespace fake
