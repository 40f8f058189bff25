/*
 * Declares the WebView2 runtime's COM interfaces as abstract structs whose virtual methods fill
 * vtable slots in declaration order, after IUnknown's three. The runtime DLL's creation export
 * takes an EnvironmentCompleted handler, which receives an Environment. The Environment creates a
 * Controller for a parent window through a ControllerCompleted handler, and the Controller yields
 * the WebView whose settings and events the host sets up. Each add_ method takes an EventHandler
 * instantiation and returns an EventToken, and newer interfaces are reached by QueryInterface with
 * IIDs that iid builds at compile time.
 */
#pragma once

// The COM interfaces of the WebView2 runtime that the host calls, declared
// here because no SDK is available to this build. Each interface lists every
// method of its vtable in order up to the last one the host uses: the runtime
// dispatches by slot, so an entry out of place calls the wrong method. Methods
// the host never calls keep their place with loose parameter types.

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

namespace qn::win32::wv2 {

// Returned by each add_ method and handed back by value to the matching remove_ method, so it must
// stay one 64-bit integer.
struct EventToken {
  std::int64_t value;
};

// Enumerations are passed as 32-bit integers.
using ResourceContext = int;
// The enum types are plain int aliases, so each enumeration argument or out-parameter takes a
// 32-bit integer. The named constants are the members the host refers to.
inline constexpr ResourceContext RESOURCE_CONTEXT_ALL = 0;
// The reason argument passed to Controller::MoveFocus.
inline constexpr int MOVE_FOCUS_PROGRAMMATIC = 0;
using ProcessFailedKind = int;
// Values that ProcessFailedArgs::get_ProcessFailedKind can write, telling which process exited or
// stopped responding.
inline constexpr ProcessFailedKind PROCESS_FAILED_BROWSER_EXITED = 0;
inline constexpr ProcessFailedKind PROCESS_FAILED_RENDER_EXITED = 1;
inline constexpr ProcessFailedKind PROCESS_FAILED_RENDER_UNRESPONSIVE = 2;
inline constexpr ProcessFailedKind PROCESS_FAILED_FRAME_RENDER_EXITED = 3;
using ContextMenuItemKind = int;
// What ContextMenuItem::get_Kind writes for a separator item.
inline constexpr ContextMenuItemKind CONTEXT_MENU_ITEM_SEPARATOR = 3;

// The runtime type argument of the runtime DLL's creation export.
inline constexpr int RUNTIME_INSTALLED = 0;
// These have the same values as the private pair in webview2_runtime.cpp, so a RuntimeChoice's
// runtime_type means the same here as there; the two pairs must stay equal.
inline constexpr int RUNTIME_FIXED = 1;

// A GUID from its registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
consteval GUID iid(const char (&text)[37]) {
  // Reads `digits` hexadecimal characters starting at index `from` into one number, most
  // significant first. Because iid is consteval, every IID below is a compile-time constant.
  auto hex = [&](int from, int digits) {
    unsigned long long value = 0;
    for (int i = from; i < from + digits; ++i) {
      char c = text[i];
      // A digit gives its own value. A letter is lowercased by setting bit 0x20 and counted from
      // 'a' as 10, so 'B' and 'b' both give 11.
      value = value * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  };
  GUID guid{};
  // The offsets skip the hyphens at indices 8, 13, 18 and 23: eight digits for Data1, four each
  // for Data2 and Data3, then two bytes from the fourth group.
  guid.Data1 = static_cast<unsigned long>(hex(0, 8));
  guid.Data2 = static_cast<unsigned short>(hex(9, 4));
  guid.Data3 = static_cast<unsigned short>(hex(14, 4));
  guid.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  guid.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  // The last group's twelve digits, from index 24, become Data4[2] to Data4[7] two at a time, so a
  // final group "A1B2C3D4E5F6" gives the bytes A1, B2, C3, D4, E5 and F6 in that order.
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return guid;
}

// Each constant must equal the runtime's identifier for that interface bit for bit, as
// QueryInterface compares the whole GUID. The handler IIDs are the ones the host's handler objects
// must answer to; the rest are asked of runtime objects.
inline constexpr GUID IID_EnvironmentCompleted = iid("4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D");
inline constexpr GUID IID_Environment = iid("B96D755E-0319-4E92-A296-23436F46A1FC");
inline constexpr GUID IID_ControllerCompleted = iid("6C4819F3-C9B7-4260-8127-C9F5BDE7F68C");
inline constexpr GUID IID_Controller = iid("4D00C0D1-9434-4EB6-8078-8697A560334F");
inline constexpr GUID IID_WebView = iid("76ECEACB-0462-4D94-AC83-423A6793775E");
inline constexpr GUID IID_Settings = iid("E562E4F0-D7FA-43AC-8D71-C05150499F00");
// Settings3, Settings9 and WebView11 are reached with these IIDs. On a runtime without the
// interface the QueryInterface fails, so each is optional at run time.
inline constexpr GUID IID_Settings3 = iid("FDB5AB74-AF33-4854-84F0-0A631DEB5EBA");
inline constexpr GUID IID_Settings9 = iid("0528A73B-E92D-49F4-927A-E547DDDAA37D");
inline constexpr GUID IID_WebView11 = iid("0BE78E56-C193-4051-B943-23B460C08BDB");
inline constexpr GUID IID_WebMessageReceivedHandler = iid("57213F19-00E6-49FA-8E07-898EA01ECBD2");
inline constexpr GUID IID_WebMessageReceivedArgs = iid("0F99A40C-E962-4207-9E92-E3D542EFF849");
inline constexpr GUID IID_NavigationStartingHandler = iid("9ADBE429-F36D-432B-9DDC-F8881FBD76E3");
inline constexpr GUID IID_NavigationStartingArgs = iid("5B495469-E119-438A-9B18-7604F25F2E49");
inline constexpr GUID IID_NewWindowRequestedHandler = iid("D4C185FE-C81C-4989-97AF-2D3FA7AB5651");
inline constexpr GUID IID_NewWindowRequestedArgs = iid("34ACB11C-FC37-4418-9132-F9C21D1EAFB9");
inline constexpr GUID IID_WebResourceRequestedHandler = iid("AB00B74C-15F1-4646-80E8-E76341D25D71");
inline constexpr GUID IID_WebResourceRequestedArgs = iid("453E667F-12C7-49D4-BE6D-DDBE7956F57A");
inline constexpr GUID IID_WebResourceRequest = iid("97055CD4-512C-4264-8B5F-E3F446CEA6A5");
inline constexpr GUID IID_WebResourceResponse = iid("AAFCC94F-FA27-48FD-97DF-830EF75AAEC9");
inline constexpr GUID IID_AddScriptCompleted = iid("B99369F3-9B11-47B5-BC6F-8E7895FCEA17");
inline constexpr GUID IID_ProcessFailedHandler = iid("79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1");
inline constexpr GUID IID_ProcessFailedArgs = iid("8155A9A4-1474-4A86-8CAE-151B0FA6B8CA");
inline constexpr GUID IID_NavigationCompletedHandler = iid("D33A35BF-1C49-4F98-93AB-006E0533FE1C");
inline constexpr GUID IID_NavigationCompletedArgs = iid("30D68B7D-20D9-4752-A9CA-EC8448FBB5C1");
inline constexpr GUID IID_ContextMenuRequestedHandler = iid("04D3FE1D-AB87-42FB-A898-DA241D35B63C");
// The context-menu interfaces serve WebView11's add_ContextMenuRequested at slot 100.
inline constexpr GUID IID_ContextMenuRequestedArgs = iid("A1D309EE-C03F-11EB-8529-0242AC130003");
inline constexpr GUID IID_ContextMenuTarget = iid("B8611D99-EED6-4F3F-902C-A198502AD472");
inline constexpr GUID IID_ContextMenuItemCollection = iid("F562A2F5-C415-45CF-B909-D4B7C1E276D3");
inline constexpr GUID IID_ContextMenuItem = iid("7AED49E3-A93F-497A-811C-749C6B6B6C65");

// Forward declarations, so the completion handlers and Controller can name these types before
// their bodies appear.
struct Environment;
struct Controller;
struct WebView;
struct Settings;

// Completion and event handlers: implemented by the host.
struct EnvironmentCompleted : IUnknown {
  // Slot 3, the first after QueryInterface, AddRef and Release. It receives the creation's HRESULT
  // together with the environment.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Environment* environment) = 0;
};
struct ControllerCompleted : IUnknown {
  // Receives the controller requested through Environment::CreateCoreWebView2Controller, along
  // with that request's HRESULT.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Controller* controller) = 0;
};
struct AddScriptCompleted : IUnknown {
  // Answers AddScriptToExecuteOnDocumentCreated with the added script's id.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
// Every event handler has the same shape: the sender and the event's arguments.
template <class Args>
struct EventHandler : IUnknown {
  // One template serves every event because the handler interfaces differ only in their argument
  // type. Each instantiation still has its own IID above: the layout is shared but the identity is
  // not.
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, Args* args) = 0;
};

// Declares no methods of its own. The host gets one from Environment::CreateWebResourceResponse
// and passes it to put_Response, so only IUnknown's slots are reached through this type.
struct WebResourceResponse : IUnknown {};

struct Environment : IUnknown {
  // Slot 3: creates the controller for the `parent` window asynchronously and answers through
  // `handler`.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                                 ControllerCompleted* handler) = 0;
  // Slot 4: combines `content` with an HTTP status, a reason phrase and header text into a
  // response for WebResourceRequestedArgs::put_Response.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status,
                                                              LPCWSTR reason, LPCWSTR headers,
                                                              WebResourceResponse** response) = 0;
};

// Slots 3 to 25 in the runtime's order, so that get_CoreWebView2, the last entry, lands in slot
// 25.
struct Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  // A loose IUnknown* still takes one pointer-sized argument, so the slot's signature keeps the
  // size the runtime expects.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;
  // Slot 12; `reason` takes a value such as MOVE_FOCUS_PROGRAMMATIC.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Slot 25: gives the WebView whose settings, navigation and events the host then sets up.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** webview) = 0;
};

// Slots 3 to 18. All sixteen are declared because Settings3 derives from this struct and continues
// at slot 19, so removing one here would shift every Settings3 slot.
struct Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
};

// Reached by QueryInterface from the settings (browser accelerator keys); older runtimes lack it.
struct Settings3 : Settings {
  // The inherited entries take slots 3 to 18, so the first entry of its own is 19, as numbered on
  // each line.
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) = 0;         // 19
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) = 0;          // 20
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) = 0;                       // 21
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) = 0;                       // 22
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) = 0;  // 23
  // Slot 24. Nothing after it is listed, since no later slot of this interface is called.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL) = 0;   // 24
};

// Reached by QueryInterface from the settings; runtimes from 1.0.2420.47 on.
// Slots 3 to 36 (the settings of the interfaces it extends) are not called.
struct Settings9 : IUnknown {
// Kept as written: clang-format lays out a run of macro calls differently on every run.
// clang-format off
#define QN_WV2_UNUSED(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0
  // Each macro call declares one pure virtual placeholder, so these thirty-four entries fill slots
  // 3 to 36 in order. The numbers in the names only keep the names distinct.
  QN_WV2_UNUSED(3); QN_WV2_UNUSED(4); QN_WV2_UNUSED(5); QN_WV2_UNUSED(6); QN_WV2_UNUSED(7); QN_WV2_UNUSED(8);
  QN_WV2_UNUSED(9); QN_WV2_UNUSED(10); QN_WV2_UNUSED(11); QN_WV2_UNUSED(12); QN_WV2_UNUSED(13); QN_WV2_UNUSED(14);
  QN_WV2_UNUSED(15); QN_WV2_UNUSED(16); QN_WV2_UNUSED(17); QN_WV2_UNUSED(18); QN_WV2_UNUSED(19); QN_WV2_UNUSED(20);
  QN_WV2_UNUSED(21); QN_WV2_UNUSED(22); QN_WV2_UNUSED(23); QN_WV2_UNUSED(24); QN_WV2_UNUSED(25); QN_WV2_UNUSED(26);
  QN_WV2_UNUSED(27); QN_WV2_UNUSED(28); QN_WV2_UNUSED(29); QN_WV2_UNUSED(30); QN_WV2_UNUSED(31); QN_WV2_UNUSED(32);
  QN_WV2_UNUSED(33); QN_WV2_UNUSED(34); QN_WV2_UNUSED(35); QN_WV2_UNUSED(36);
#undef QN_WV2_UNUSED
  // clang-format on
  virtual HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL*) = 0;  // 37
  // Slot 38. Settings9 derives from IUnknown rather than from Settings or Settings3, which is why
  // the placeholders stand in for every inherited setting.
  virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL) = 0;   // 38
};

// Arguments of WebMessageReceived: get_Source is slot 3 and get_WebMessageAsJson is slot 4.
struct WebMessageReceivedArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // As with each LPWSTR* out-parameter here, the runtime allocates the string for the caller, who
  // frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
};

struct NavigationStartingArgs : IUnknown {
  // Slot 3. The get_Uri of NewWindowRequestedArgs and of WebResourceRequest also sit in slot 3 of
  // their interfaces, but the three are unrelated types.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) = 0;
  // Slot 8, after five getters that keep their places.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// put_Handled is slot 6, after the getter and setter of NewWindow.
struct NewWindowRequestedArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(WebView*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(WebView**) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// Only the first three slots are listed; get_Method is slot 5.
struct WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
};

struct WebResourceRequestedArgs : IUnknown {
  // get_Request is slot 3 and put_Response is slot 5, so get_Response between them keeps its
  // place.
  virtual HRESULT STDMETHODCALLTYPE get_Request(WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Response(WebResourceResponse* response) = 0;
};

struct ProcessFailedArgs : IUnknown {
  // Writes one of the PROCESS_FAILED_* values declared above.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

struct NavigationCompletedArgs : IUnknown {
  // Slot 3: whether the navigation succeeded.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
};

// Declared ahead because the collection hands out ContextMenuItem pointers.
struct ContextMenuItem;

struct ContextMenuItemCollection : IUnknown {
  // Slot 3. Valid indices for GetValueAtIndex and RemoveValueAtIndex run from 0 to the count minus
  // 1.
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ContextMenuItem** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) = 0;
};

struct ContextMenuItem : IUnknown {
  // Slot 3: the item's unlocalised name, the kind of name MenuItem::name holds.
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Label(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CommandId(INT32*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Icon(IStream**) = 0;
  // Slot 8, after five getters; for a separator it writes CONTEXT_MENU_ITEM_SEPARATOR.
  virtual HRESULT STDMETHODCALLTYPE get_Kind(ContextMenuItemKind* kind) = 0;
};

struct ContextMenuTarget : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Kind(int*) = 0;
  // Slot 4: whether the menu's target is editable.
  virtual HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* editable) = 0;
};

struct ContextMenuRequestedArgs : IUnknown {
  // Slot 3: the item collection; slot 4 below gives the target.
  virtual HRESULT STDMETHODCALLTYPE get_MenuItems(ContextMenuItemCollection** items) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ContextMenuTarget** target) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Location(POINT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32*) = 0;
  // Slot 8, after the location and the setter and getter of the selected command.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

using WebMessageReceivedHandler = EventHandler<WebMessageReceivedArgs>;
using NavigationStartingHandler = EventHandler<NavigationStartingArgs>;
using NewWindowRequestedHandler = EventHandler<NewWindowRequestedArgs>;
using WebResourceRequestedHandler = EventHandler<WebResourceRequestedArgs>;
using ProcessFailedHandler = EventHandler<ProcessFailedArgs>;
using NavigationCompletedHandler = EventHandler<NavigationCompletedArgs>;
using ContextMenuRequestedHandler = EventHandler<ContextMenuRequestedArgs>;

// Slots 3 to 57, as numbered on each line. The entries the host does not call hold their places so
// that later ones, such as add_WebResourceRequested at 55, land correctly.
struct WebView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;            // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;              // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;     // 6
  // Slot 7. The same handler type also serves add_FrameNavigationStarting at slot 17.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStartingHandler*,
                                                           EventToken*) = 0;         // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken) = 0;       // 8
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, EventToken*) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken) = 0;           // 10
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventToken*) = 0;   // 11
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken) = 0;            // 12
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventToken*) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken) = 0;           // 14
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(NavigationCompletedHandler*,
                                                            EventToken*) = 0;    // 15
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(NavigationStartingHandler*,
                                                                EventToken*) = 0;              // 17
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken) = 0;            // 18
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*, EventToken*) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken) = 0;           // 20
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, EventToken*) = 0;       // 21
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken) = 0;                // 22
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*, EventToken*) = 0;       // 23
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken) = 0;                // 24
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailedHandler*,
                                                      EventToken*) = 0;    // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken) = 0;  // 26
  // Slot 27: the script runs as each document is created, and its id arrives through
  // AddScriptCompleted.
  virtual HRESULT STDMETHODCALLTYPE
  AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompleted* handler) = 0;   // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) = 0;  // 28
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, IUnknown*) = 0;                // 29
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) = 0;         // 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                         // 31
  // Slot 32: posts JSON text to the page, such as what answer_message and event_message build.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;               // 32
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;             // 33
  // Slot 34: messages from the page arrive through this handler, and their JSON is read with
  // WebMessageReceivedArgs.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler*,
                                                           EventToken*) = 0;    // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken) = 0;  // 35
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                               IUnknown*) = 0;  // 36
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;          // 37
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;                   // 38
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;                // 39
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;                               // 40
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;                            // 41
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                                     IUnknown**) = 0;  // 42
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                        // 43
  // Slot 44.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowRequestedHandler*,
                                                           EventToken*) = 0;               // 44
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken) = 0;             // 45
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown*, EventToken*) = 0;  // 46
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventToken) = 0;           // 47
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) = 0;                        // 48
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) = 0;          // 49
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) = 0;               // 50
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;                              // 51
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown*,
                                                                         EventToken*) = 0;    // 52
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventToken) = 0;  // 53
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) = 0;                 // 54
  // Slot 55: requests that match a filter added at slot 57 reach this handler.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequestedHandler*,
                                                             EventToken*) = 0;    // 55
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken) = 0;  // 56
  // Slot 57, the last of WebView. It adds a wildcard pattern such as APP_REQUEST_FILTER for a
  // resource context such as RESOURCE_CONTEXT_ALL.
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri,
                                ResourceContext context) = 0;  // 57
};

// Reached by QueryInterface from the webview; runtimes from 1.0.1185.39 on.
// Slots 58 to 99 (ICoreWebView2_2 to _10 among them) are not called.
struct WebView11 : WebView {
  // Slot 58. Because WebView11 derives from WebView, every entry here continues the count from 57.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, ResourceContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown*, EventToken*) = 0;  // 59
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(IUnknown*) = 0;  // 63
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(IUnknown**) = 0;
  // Slot 67: the environment that created this webview.
  virtual HRESULT STDMETHODCALLTYPE get_Environment(Environment**) = 0;  // 67
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) = 0;  // 70
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, int) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(IUnknown*, EventToken*) = 0;  // 75
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, IUnknown*, IUnknown*) = 0;  // 80
  virtual HRESULT STDMETHODCALLTYPE add_IsMutedChanged(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(IUnknown*,
                                                                      EventToken*) = 0;  // 85
  virtual HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(IUnknown*,
                                                                           EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL*) = 0;  // 90
  virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(int) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT*) = 0;  // 95
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(IUnknown*, EventToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventToken) = 0;
  // Slot 99, the last placeholder before the one method that is needed.
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR, LPCWSTR,
                                                                         IUnknown*) = 0;
  // Slot 100, the reason WebView11 is declared; its handler receives ContextMenuRequestedArgs.
  virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ContextMenuRequestedHandler*,
                                                             EventToken*) = 0;  // 100
};

// The runtime DLL's export that creates an environment (named in webview2_runtime.hpp).
using CreateEnvironmentExport = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance,
                                                            int runtime_type,
                                                            LPCWSTR user_data_folder,
                                                            IUnknown* environment_options,
                                                            EnvironmentCompleted* handler);

}  // namespace qn::win32::wv2
