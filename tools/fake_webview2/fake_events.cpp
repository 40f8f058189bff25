// The fake runtime's events: the handlers a host subscribes, raising an
// event, deferrals, and the objects an event hands to its handlers (arguments,
// requests and responses, the context menu's target and items).

#include <windows.h>

#include <utility>

#include "fake_runtime.hpp"
#include "fake_webview2_control.h"

namespace fake {

// ---------------------------------------------------------------- handlers

HRESULT STDMETHODCALLTYPE add_handler(Object* self, const Event& event, IUnknown* sink,
                                      std::int64_t* token) {
  // The same string, such as "add_GotFocus", is both the logged call name and the fail-variable
  // value that makes this one subscription fail.
  const std::string call = std::string("add_") + event.name;
  enter(self, call.c_str());
  if (!sink || !token) return E_POINTER;
  // As the runtime answers once the webview is gone.
  if (env_text(FAKE_WEBVIEW2_ENV_FAIL) == call) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // The handler list holds this reference until remove_handler or release_handlers_of gives it
  // back.
  sink->AddRef();
  Lock lock(state().mutex);
  *token = state().next_token++;
  // The list is keyed by the object's id and the event's add slot, so the same event on two
  // objects keeps two separate lists.
  state().events[{self->id, int(event.add)}].push_back({*token, sink});
  return S_OK;
}

// An unknown token finds nothing and still returns S_OK. The sink is released after the lock is
// dropped, so a final release that runs host code does not run under it.
HRESULT STDMETHODCALLTYPE remove_handler(Object* self, const Event& event, std::int64_t token) {
  enter(self, (std::string("remove_") + event.name).c_str());
  IUnknown* removed = nullptr;
  {
    Lock lock(state().mutex);
    auto& list = state().events[{self->id, int(event.add)}];
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->token == token) {
        removed = it->sink;
        list.erase(it);
        break;
      }
  }
  if (removed) removed->Release();
  return S_OK;
}

// Returns how many handlers were called. The list is copied under the lock, so a handler that
// subscribes or unsubscribes while it runs changes the stored list, not this loop.
int raise(Object* source, const Event& event, Object* args, std::string_view arg) {
  std::vector<Handler> handlers;
  {
    Lock lock(state().mutex);
    handlers = state().events[{source->id, int(event.add)}];
    // Each raise is logged as Raised.<name> together with arg, even when no handler is subscribed.
    state().log.push_back(log_entry(std::string("Raised.") + event.name, arg));
  }
  for (auto& handler : handlers) {
    // The extra reference keeps the sink alive if its own call removes it from the list.
    handler.sink->AddRef();
    lend(source, [&] { lend(args, [&] { invoke_event(handler.sink, source, args); }); });
    handler.sink->Release();
  }
  return int(handlers.size());
}

// Drops every event list that belongs to this object, whatever the event. The sinks are collected
// under the lock and released after it.
void release_handlers_of(Object* owner) {
  std::vector<IUnknown*> sinks;
  {
    Lock lock(state().mutex);
    for (auto it = state().events.begin(); it != state().events.end();) {
      if (it->first.first == owner->id) {
        for (auto& handler : it->second) sinks.push_back(handler.sink);
        it = state().events.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto* sink : sinks) sink->Release();
}

// With no deferral outstanding, then runs at once. Otherwise it waits in resume until the last
// deferral completes, and a later call replaces a continuation still waiting.
void after_deferrals(Deferrable& d, std::function<void()> then) {
  if (d.pending == 0) return then();
  d.resume = std::move(then);
}

// pending is counted before the deferral is handed out. Every deferral taken therefore has to
// complete before resume can run.
HRESULT make_deferral(Deferrable& owner, void** out) {
  if (!out) return E_POINTER;
  auto* deferral = make<Deferral>(Kind::deferral);
  deferral->owner = &owner;
  ++owner.pending;
  hand_out(deferral, out);
  return S_OK;
}

// The runtime's own release of a response's content stream; the host must
// hold no reference of its own by then.
void drop_stream(Response* response) {
  // The exchange empties the field first, so a second call for the same response does nothing.
  IStream* content = std::exchange(response->content, nullptr);
  if (!content) return;
  // Release returns the count left. For example, a host that put a stream and kept its own
  // reference leaves 1, which is recorded as an error.
  ULONG left = content->Release();
  if (left != 0)
    record_error("the content stream of " + describe(response) + " keeps " + std::to_string(left) +
                 " reference(s) after the runtime released it");
}

namespace {

// ---------------------------------------------------------------- arguments

HRESULT STDMETHODCALLTYPE msg_source(MessageArgs* self, LPWSTR* out) {
  enter(self, "get_Source");
  return out_text(out, self->source);
}

HRESULT STDMETHODCALLTYPE msg_json(MessageArgs* self, LPWSTR* out) {
  enter(self, "get_WebMessageAsJson");
  return out_text(out, self->json);
}

HRESULT STDMETHODCALLTYPE msg_string(MessageArgs* self, LPWSTR* out) {
  enter(self, "TryGetWebMessageAsString");
  if (!out) return E_POINTER;
  // A message with no string form yields a null out-pointer and E_INVALIDARG.
  if (!self->text) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  return out_text(out, *self->text);
}

HRESULT STDMETHODCALLTYPE nav_uri(NavigationStartingArgs* self, LPWSTR* out) {
  enter(self, "get_Uri");
  return out_text(out, self->uri);
}

HRESULT STDMETHODCALLTYPE nav_user(NavigationStartingArgs* self, BOOL* out) {
  enter(self, "get_IsUserInitiated");
  return out_bool(out, self->user);
}

HRESULT STDMETHODCALLTYPE nav_redirected(NavigationStartingArgs* self, BOOL* out) {
  enter(self, "get_IsRedirected");
  // Navigations here are never reported as redirected.
  return out_bool(out, FALSE);
}

HRESULT STDMETHODCALLTYPE nav_cancel(NavigationStartingArgs* self, BOOL* out) {
  enter(self, "get_Cancel");
  return out_bool(out, self->cancel);
}

HRESULT STDMETHODCALLTYPE nav_put_cancel(NavigationStartingArgs* self, BOOL value) {
  enter(self, "put_Cancel", value ? "true" : "false");
  self->cancel = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nav_id(NavigationStartingArgs* self, std::uint64_t* out) {
  enter(self, "get_NavigationId");
  if (!out) return E_POINTER;
  *out = self->navigation;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE done_success(NavigationCompletedArgs* self, BOOL* out) {
  enter(self, "get_IsSuccess");
  return out_bool(out, self->success);
}

HRESULT STDMETHODCALLTYPE done_status(NavigationCompletedArgs* self, int* out) {
  enter(self, "get_WebErrorStatus");
  if (!out) return E_POINTER;
  *out = self->status;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE done_id(NavigationCompletedArgs* self, std::uint64_t* out) {
  enter(self, "get_NavigationId");
  if (!out) return E_POINTER;
  *out = self->navigation;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_uri(NewWindowArgs* self, LPWSTR* out) {
  enter(self, "get_Uri");
  return out_text(out, self->uri);
}

HRESULT STDMETHODCALLTYPE nw_put_new_window(NewWindowArgs* self, IUnknown* webview) {
  enter(self, "put_NewWindow");
  self->new_window = webview;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_new_window(NewWindowArgs* self, void** out) {
  enter(self, "get_NewWindow");
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_put_handled(NewWindowArgs* self, BOOL value) {
  enter(self, "put_Handled", value ? "true" : "false");
  self->handled = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE nw_handled(NewWindowArgs* self, BOOL* out) {
  enter(self, "get_Handled");
  return out_bool(out, self->handled);
}

HRESULT STDMETHODCALLTYPE nw_user(NewWindowArgs* self, BOOL* out) {
  enter(self, "get_IsUserInitiated");
  return out_bool(out, self->user);
}

HRESULT STDMETHODCALLTYPE nw_deferral(NewWindowArgs* self, void** out) {
  enter(self, "GetDeferral");
  return make_deferral(self->deferrable, out);
}

HRESULT STDMETHODCALLTYPE res_request(ResourceArgs* self, void** out) {
  enter(self, "get_Request");
  if (!out) return E_POINTER;
  hand_out(self->request, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE res_response(ResourceArgs* self, void** out) {
  enter(self, "get_Response");
  if (!out) return E_POINTER;
  // With no response set, the host gets null and S_OK.
  if (!self->response) {
    *out = nullptr;
    return S_OK;
  }
  hand_out(self->response, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE res_put_response(ResourceArgs* self, Response* response) {
  enter(self, "put_Response");
  // The host may pass any fake object here, so its kind is checked before it is treated as a
  // response.
  if (response && response->kind != Kind::response) {
    record_error("put_Response was given an object that is not a WebResourceResponse");
    return E_INVALIDARG;
  }
  // Replacing a response marks the new one in use and the old one not. For example, putting B over
  // A, while the host holds no reference to A, drops A's stream now; putting A over A changes
  // nothing.
  Response* previous = std::exchange(self->response, response);
  if (response) response->in_use = true;
  if (previous && previous != response) {
    previous->in_use = false;
    if (previous->refs == 0) drop_stream(previous);
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE res_deferral(ResourceArgs* self, void** out) {
  enter(self, "GetDeferral");
  return make_deferral(self->deferrable, out);
}

HRESULT STDMETHODCALLTYPE res_context(ResourceArgs* self, int* out) {
  enter(self, "get_ResourceContext");
  if (!out) return E_POINTER;
  *out = self->context;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE req_uri(Request* self, LPWSTR* out) {
  enter(self, "get_Uri");
  return out_text(out, self->uri);
}

HRESULT STDMETHODCALLTYPE req_put_uri(Request* self, LPCWSTR uri) {
  enter(self, "put_Uri", narrow(uri));
  // A null URI is refused and the old one kept.
  if (!uri) return E_POINTER;
  self->uri = uri;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE req_method(Request* self, LPWSTR* out) {
  enter(self, "get_Method");
  return out_text(out, self->method);
}

HRESULT STDMETHODCALLTYPE req_put_method(Request* self, LPCWSTR method) {
  enter(self, "put_Method", narrow(method));
  // A null method is refused and the old one kept.
  if (!method) return E_POINTER;
  self->method = method;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE req_content(Request* self, void** out) {
  enter(self, "get_Content");
  // Requests carry no body, so the content is always null.
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_content(Response* self, void** out) {
  enter(self, "get_Content");
  if (!out) return E_POINTER;
  // The caller gets its own reference; a response with no content gives null and S_OK.
  if (self->content) self->content->AddRef();
  *out = self->content;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_put_content(Response* self, IStream* content) {
  enter(self, "put_Content");
  // The new stream gets its reference before the old one is released, so putting the same stream
  // again never lets its count reach zero in between.
  if (content) content->AddRef();
  if (IStream* previous = std::exchange(self->content, content)) previous->Release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_status(Response* self, int* out) {
  enter(self, "get_StatusCode");
  if (!out) return E_POINTER;
  *out = self->status;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_put_status(Response* self, int status) {
  enter(self, "put_StatusCode", std::to_string(status));
  self->status = status;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE resp_reason(Response* self, LPWSTR* out) {
  enter(self, "get_ReasonPhrase");
  return out_text(out, self->reason);
}

HRESULT STDMETHODCALLTYPE resp_put_reason(Response* self, LPCWSTR reason) {
  enter(self, "put_ReasonPhrase", narrow(reason));
  if (!reason) return E_POINTER;
  self->reason = reason;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE deferral_complete(Deferral* self) {
  enter(self, "Complete");
  // A second Complete on the same deferral is recorded as an error and changes nothing.
  if (self->completed) {
    record_error(describe(self) + " was completed twice");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  self->completed = true;
  Deferrable* owner = self->owner;
  // The last completion posts the waiting continuation instead of running it inline, and the
  // exchange ensures it runs only once. If pending reaches zero before after_deferrals is called,
  // that later call runs at once.
  if (--owner->pending == 0 && owner->resume) post(std::exchange(owner->resume, nullptr));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE failed_kind(ProcessFailedArgs* self, int* out) {
  enter(self, "get_ProcessFailedKind");
  if (!out) return E_POINTER;
  *out = self->failure;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_items(ContextMenuArgs* self, void** out) {
  enter(self, "get_MenuItems");
  if (!out) return E_POINTER;
  hand_out(self->items, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_target(ContextMenuArgs* self, void** out) {
  enter(self, "get_ContextMenuTarget");
  if (!out) return E_POINTER;
  hand_out(self->target, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_location(ContextMenuArgs* self, POINT* out) {
  enter(self, "get_Location");
  if (!out) return E_POINTER;
  *out = POINT{100, 100};
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_put_selected(ContextMenuArgs* self, int command) {
  enter(self, "put_SelectedCommandId", std::to_string(command));
  self->selected = command;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_selected(ContextMenuArgs* self, int* out) {
  enter(self, "get_SelectedCommandId");
  if (!out) return E_POINTER;
  *out = self->selected;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_put_handled(ContextMenuArgs* self, BOOL value) {
  enter(self, "put_Handled", value ? "true" : "false");
  self->handled = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE menu_handled(ContextMenuArgs* self, BOOL* out) {
  enter(self, "get_Handled");
  return out_bool(out, self->handled);
}

HRESULT STDMETHODCALLTYPE menu_deferral(ContextMenuArgs* self, void** out) {
  enter(self, "GetDeferral");
  return make_deferral(self->deferrable, out);
}

HRESULT STDMETHODCALLTYPE target_kind(ContextMenuTarget* self, int* out) {
  enter(self, "get_Kind");
  if (!out) return E_POINTER;
  *out = 0;  // PAGE
  return S_OK;
}

HRESULT STDMETHODCALLTYPE target_editable(ContextMenuTarget* self, BOOL* out) {
  enter(self, "get_IsEditable");
  return out_bool(out, self->editable);
}

HRESULT STDMETHODCALLTYPE target_main_frame(ContextMenuTarget* self, BOOL* out) {
  enter(self, "get_IsRequestedForMainFrame");
  // The target always reports the main frame.
  return out_bool(out, TRUE);
}

HRESULT STDMETHODCALLTYPE target_page(ContextMenuTarget* self, LPWSTR* out) {
  enter(self, "get_PageUri");
  return out_text(out, self->page);
}

// Slots 8, 10, 12 and 14: the target has no link, link text, source or selection.
template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE target_has_none(ContextMenuTarget* self, BOOL* out) {
  // The slot picks the name: 8, 10, 12 and 14 give indexes 0, 1, 2 and 3. For example, slot 12
  // logs get_HasSourceUri.
  static constexpr const char* names[] = {"get_HasLinkUri", "get_HasLinkText", "get_HasSourceUri",
                                          "get_HasSelection"};
  enter(self, names[(Slot - 8) / 2]);
  return out_bool(out, FALSE);
}

HRESULT STDMETHODCALLTYPE items_count(ContextMenuItems* self, UINT32* out) {
  enter(self, "get_Count");
  if (!out) return E_POINTER;
  *out = UINT32(self->items.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE items_at(ContextMenuItems* self, UINT32 index, void** out) {
  enter(self, "GetValueAtIndex", std::to_string(index));
  if (!out) return E_POINTER;
  // An index at or past the end gives a null out-pointer and E_INVALIDARG.
  if (index >= self->items.size()) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  hand_out(self->items[index], out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE items_remove(ContextMenuItems* self, UINT32 index) {
  enter(self, "RemoveValueAtIndex", std::to_string(index));
  if (index >= self->items.size()) return E_INVALIDARG;
  // Only the pointer is removed from the collection.
  self->items.erase(self->items.begin() + std::ptrdiff_t(index));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE items_insert(ContextMenuItems* self, UINT32 index, Object* item) {
  enter(self, "InsertValueAtIndex", std::to_string(index));
  // The index may equal the count, which appends. With 3 items, index 3 appends and index 4 is
  // refused. Objects of any other kind are refused too.
  if (!item || item->kind != Kind::context_menu_item || index > self->items.size())
    return E_INVALIDARG;
  self->items.insert(self->items.begin() + std::ptrdiff_t(index),
                     static_cast<ContextMenuItem*>(item));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE item_name(ContextMenuItem* self, LPWSTR* out) {
  enter(self, "get_Name");
  return out_text(out, self->name);
}

HRESULT STDMETHODCALLTYPE item_label(ContextMenuItem* self, LPWSTR* out) {
  enter(self, "get_Label");
  // The label is the item's name.
  return out_text(out, self->name);
}

HRESULT STDMETHODCALLTYPE item_command(ContextMenuItem* self, int* out) {
  enter(self, "get_CommandId");
  if (!out) return E_POINTER;
  *out = self->command;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE item_kind(ContextMenuItem* self, int* out) {
  enter(self, "get_Kind");
  if (!out) return E_POINTER;
  *out = self->item_kind;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE item_enabled(ContextMenuItem* self, BOOL* out) {
  enter(self, "get_IsEnabled");
  return out_bool(out, TRUE);
}

HRESULT STDMETHODCALLTYPE item_children(ContextMenuItem* self, void** out) {
  enter(self, "get_Children");
  if (!out) return E_POINTER;
  *out = nullptr;  // no submenus
  return S_OK;
}

}  // namespace

const Interface& event_object_interface(Kind kind) {
  // The tables are built once. Each gives the interface name, its slot count, its interface ID and
  // the methods by slot; unlisted slots such as the target's 9, 11, 13 and 15 are left out.
  static const std::map<Kind, Interface> tables = {
      {Kind::message_args,
       {"WebMessageReceivedEventArgs",
        6,
        {guid("0F99A40C-E962-4207-9E92-E3D542EFF849")},
        {method(3, &msg_source), method(4, &msg_json), method(5, &msg_string)}}},
      {Kind::navigation_starting_args,
       {"NavigationStartingEventArgs",
        10,
        {guid("5B495469-E119-438A-9B18-7604F25F2E49")},
        {method(3, &nav_uri), method(4, &nav_user), method(5, &nav_redirected),
         method(7, &nav_cancel), method(8, &nav_put_cancel), method(9, &nav_id)}}},
      {Kind::navigation_completed_args,
       {"NavigationCompletedEventArgs",
        6,
        {guid("30D68B7D-20D9-4752-A9CA-EC8448FBB5C1")},
        {method(3, &done_success), method(4, &done_status), method(5, &done_id)}}},
      {Kind::new_window_args,
       {"NewWindowRequestedEventArgs",
        11,
        {guid("34ACB11C-FC37-4418-9132-F9C21D1EAFB9")},
        {method(3, &nw_uri), method(4, &nw_put_new_window), method(5, &nw_new_window),
         method(6, &nw_put_handled), method(7, &nw_handled), method(8, &nw_user),
         method(9, &nw_deferral)}}},
      {Kind::resource_args,
       {"WebResourceRequestedEventArgs",
        8,
        {guid("453E667F-12C7-49D4-BE6D-DDBE7956F57A")},
        {method(3, &res_request), method(4, &res_response), method(5, &res_put_response),
         method(6, &res_deferral), method(7, &res_context)}}},
      {Kind::request,
       {"WebResourceRequest",
        10,
        {guid("97055CD4-512C-4264-8B5F-E3F446CEA6A5")},
        {method(3, &req_uri), method(4, &req_put_uri), method(5, &req_method),
         method(6, &req_put_method), method(7, &req_content)}}},
      {Kind::response,
       {"WebResourceResponse",
        10,
        {guid("AAFCC94F-FA27-48FD-97DF-830EF75AAEC9")},
        {method(3, &resp_content), method(4, &resp_put_content), method(6, &resp_status),
         method(7, &resp_put_status), method(8, &resp_reason), method(9, &resp_put_reason)}}},
      {Kind::deferral,
       {"Deferral",
        4,
        {guid("C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0")},
        {method(3, &deferral_complete)}}},
      {Kind::process_failed_args,
       {"ProcessFailedEventArgs",
        4,
        {guid("8155A9A4-1474-4A86-8CAE-151B0FA6B8CA")},
        {method(3, &failed_kind)}}},
      {Kind::context_menu_args,
       {"ContextMenuRequestedEventArgs",
        11,
        {guid("A1D309EE-C03F-11EB-8529-0242AC130003")},
        {method(3, &menu_items), method(4, &menu_target), method(5, &menu_location),
         method(6, &menu_put_selected), method(7, &menu_selected), method(8, &menu_put_handled),
         method(9, &menu_handled), method(10, &menu_deferral)}}},
      {Kind::context_menu_target,
       {"ContextMenuTarget",
        16,
        {guid("B8611D99-EED6-4F3F-902C-A198502AD472")},
        {method(3, &target_kind), method(4, &target_editable), method(5, &target_main_frame),
         method(6, &target_page), method(7, &target_page),  // FrameUri: the main frame's
         method(8, &target_has_none<8>), method(10, &target_has_none<10>),
         method(12, &target_has_none<12>), method(14, &target_has_none<14>)}}},
      {Kind::context_menu_items,
       {"ContextMenuItemCollection",
        7,
        {guid("F562A2F5-C415-45CF-B909-D4B7C1E276D3")},
        {method(3, &items_count), method(4, &items_at), method(5, &items_remove),
         method(6, &items_insert)}}},
      {Kind::context_menu_item,
       {"ContextMenuItem",
        16,
        {guid("7AED49E3-A93F-497A-811C-749C6B6B6C65")},
        {method(3, &item_name), method(4, &item_label), method(5, &item_command),
         method(8, &item_kind), method(10, &item_enabled), method(13, &item_children)}}},
  };
  // A kind with no table here, such as the controller, makes at() throw std::out_of_range.
  return tables.at(kind);
}

}  // namespace fake
