// The web process side of window.external and of window.close, loaded by the engine into every
// web process of the program. It installs the host functions only in frames whose document
// comes from the publication (tvp), before the page's own script runs, and answers the
// functions that need nothing of the windows (the command line, appIsRuntime, SayHello) right
// there, so that script gets their results synchronously even while the page is being parsed.
// What the windows must do (find, preview, sound, opening a file, closing) goes to the UI
// process as a user message of the web page that made the call, which names the calling
// browser. Frames of any other origin get nothing: no object, no function, no channel; the
// window only hears that such a frame is about to run script (kForeignFrameMessage), and that
// this side is there at all (kExtensionReadyMessage).
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <exception>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "Shared/Core/BrowserJs.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Core/BridgeMessages.h"
#include "Shared/WebExtension/PageCookies.h"

namespace tolvane {
namespace {

struct TProcessState {
  WebKitWebExtension* Extension = nullptr;
  std::vector<std::string> CommandLine;
  bool IsRuntime = false;
  TBrowserJs JavaScript;
};

TProcessState& State() {
  static TProcessState state;
  return state;
}

// Evaluated under the document's own address, so that errors it reports to the page are the
// page's own (not muted as another origin's). Runs while the frame's window object is fresh, before any script of the page: captures what
// the functions rely on, defines window.external (a case-insensitive view of the host
// functions) and, in a top-level document, window.close.
constexpr char kInstallScript[] = R"JS((function (invoke, lookup, sendClose, sendKey) {
  'use strict';
  const apply = Reflect.apply, create = Object.create, defineProperty = Object.defineProperty;
  const S = String, TE = TypeError, toPrimitive = Symbol.toPrimitive, P = Proxy;
  const reportErr = self.reportError, Err = Error, global = self;
  const report = function (message) { apply(reportErr, global, [new Err(message)]); };
  const ids = create(null), members = create(null);
  function idOf(name) {
    let id = ids[name];
    if (id === undefined) {
      id = lookup(name);
      if (id < 0) throw new TE("Object doesn't support property or method '" + name + "'");
      ids[name] = id;
    }
    return id;
  }
  function call(id, args) {
    const list = [id, report];
    for (let i = 0; i < args.length; ++i) {
      const a = args[i], t = typeof a;
      list[i + 2] = (t === 'object' && a !== null) || t === 'function' || t === 'symbol' ||
          t === 'bigint' ? S(a) : a;
    }
    return apply(invoke, undefined, list);
  }
  function member(id) {
    let f = members[id];
    if (f === undefined) {
      f = function () { return call(id, arguments); };
      f[toPrimitive] = function () { return call(id, []); };
      members[id] = f;
    }
    return f;
  }
  const handler = create(null);
  handler.get = function (t, key) { return typeof key === 'string' ? member(idOf(key)) : undefined; };
  handler.set = function (t, key, value) {
    if (typeof key === 'string') call(idOf(key), [value]);
    return true;
  };
  handler.has = function (t, key) { return typeof key === 'string' && lookup(key) >= 0; };
  handler.deleteProperty = function () { return false; };
  handler.defineProperty = function () { return false; };
  const external = new P({}, handler);
  try {
    defineProperty(global, 'external',
                   { value: external, writable: false, enumerable: true, configurable: false });
  } catch (e) {}
  if (sendClose) {
    try { global.close = function close() { sendClose(); }; } catch (e) {}
  }
  // An arrow press with Ctrl or Alt that the page leaves alone goes to the window's shortcuts
  // (the engine keeps arrows to itself). Looked at once the press has been dispatched whole,
  // so that every handler of the page had its say.
  const later = self.setTimeout, arrows = create(null);
  arrows.ArrowLeft = arrows.ArrowRight = arrows.ArrowUp = arrows.ArrowDown = true;
  apply(self.addEventListener, global, ['keydown', function (e) {
    if (!e.isTrusted || !(e.ctrlKey || e.altKey) || arrows[e.key] !== true) return;
    const key = e.key, mods = (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 4 : 0) | (e.altKey ? 8 : 0);
    apply(later, global, [function () { if (!e.defaultPrevented) sendKey(key, mods); }, 0]);
  }, true]);
})
)JS";

// Runs in every frame's fresh window object: alert, confirm and prompt first tell the window
// whose document calls them. They cannot be taken off (the properties are fixed) or reached
// unmarked through anything the page can change later.
constexpr char kDialogScript[] = R"JS((function (note) {
  'use strict';
  const apply = Reflect.apply, global = self;
  for (const name of ['alert', 'confirm', 'prompt']) {
    const native = global[name];
    if (typeof native !== 'function') continue;
    const marked = { [name]: function () { note(); return apply(native, global, arguments); } }[name];
    try {
      Object.defineProperty(global, name, { value: marked, writable: false, enumerable: true, configurable: false });
    } catch (e) {}
  }
})
)JS";

// The calling browser as the web process sees it: queries are answered here, actions travel
// to the UI process on the web page's own channel.
class TWebProcessBrowser : public TJsBrowser {
public:
  TWebProcessBrowser(WebKitWebPage* page, JSCValue* report) : FPage(page), FReport(report) {}
  void ShowFindDialog() override { Send(JsFunctionId::WebFind, "", false); }
  void PrintPreview() override { Send(JsFunctionId::WebPreview, "", false); }
  void PlayWavSound(const std::string& path, bool loop) override {
    Send(JsFunctionId::AppPlayWav, path, loop);
  }
  void StopCurrentSound() override { Send(JsFunctionId::AppStopWav, "", false); }
  void OpenFile(const std::string& path) override { Send(JsFunctionId::AppOpenFile, path, false); }
  bool IsRuntime() override { return State().IsRuntime; }
  const std::vector<std::string>& CommandLine() override { return State().CommandLine; }

private:
  void Send(std::int32_t id, const std::string& text, bool flag) {
    // The text goes as bytes: a path need not be valid UTF-8 here.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
    GVariant* params = g_variant_new("(i@ayb)", id, bytes, flag);
    // An error while the UI process runs the action comes back as the reply's text, and
    // reaches the page as an ordinary script error.
    webkit_web_page_send_message_to_view(
        FPage, webkit_user_message_new(kBridgeCallMessage, params), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const auto report = TGObjectPtr<JSCValue>::Adopt(static_cast<JSCValue*>(data));
          const auto reply = TGObjectPtr<WebKitUserMessage>::Adopt(
              webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
          if (!reply) return;
          GVariant* params = webkit_user_message_get_parameters(reply.Get());
          if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
            const char* error = g_variant_get_string(params, nullptr);
            if (error && *error) {
              TGObjectPtr<JSCValue>::Adopt(jsc_value_function_call(report.Get(), G_TYPE_STRING, error, G_TYPE_NONE));
            }
          }
        },
        g_object_ref(FReport));  // adopted by the reply's callback
  }

  WebKitWebPage* FPage;
  JSCValue* FReport;
};

// Identifies the web page that a frame's functions belong to; looked up at each call, so a
// call from a page that has gone does nothing.
struct TPageRef {
  guint64 PageId;
};

WebKitWebPage* PageOf(gpointer data) {
  return webkit_web_extension_get_page(State().Extension, static_cast<TPageRef*>(data)->PageId);
}

void FreePageRef(gpointer data) { delete static_cast<TPageRef*>(data); }

std::string TextOf(JSCValue* value) {
  const TGBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}

TJsArgument ArgumentOf(JSCValue* value) {
  if (jsc_value_is_undefined(value)) return TJsArgument::Undefined();
  if (jsc_value_is_null(value)) return TJsArgument::Null();
  if (jsc_value_is_boolean(value)) return TJsArgument::Boolean(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) return TJsArgument::FromNumber(jsc_value_to_double(value), TextOf(value));
  // Strings (the page's script has already made every other value a string).
  return TJsArgument::FromString(TextOf(value), jsc_value_to_double(value));
}

void Throw(const char* message) {
  if (JSCContext* context = jsc_context_get_current()) jsc_context_throw(context, message);
}

// invoke(id, report, ...arguments): runs a host function; its result, or undefined.
JSCValue* Invoke(GPtrArray* args, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  try {
    WebKitWebPage* page = PageOf(data);
    if (!page || args->len < 2) return jsc_value_new_undefined(context);
    const auto id = static_cast<std::int32_t>(jsc_value_to_int32(static_cast<JSCValue*>(args->pdata[0])));
    auto* report = static_cast<JSCValue*>(args->pdata[1]);
    std::vector<TJsArgument> params;
    params.reserve(args->len - 2);
    for (guint i = 2; i < args->len; ++i) params.push_back(ArgumentOf(static_cast<JSCValue*>(args->pdata[i])));
    TWebProcessBrowser browser(page, report);
    const std::optional<TJsResult> result = State().JavaScript.ExecuteFunction(browser, id, params);
    if (!result) return jsc_value_new_undefined(context);
    if (const auto* text = std::get_if<std::string>(&*result)) {
      const TGBytesPtr bytes(g_bytes_new(text->data(), text->size()));
      return jsc_value_new_string_from_bytes(context, bytes.get());
    }
    return jsc_value_new_number(context, std::get<std::int32_t>(*result));
  } catch (const std::exception& e) {
    Throw(e.what());
  } catch (...) {
    Throw("An unexpected error has occurred.");
  }
  return jsc_value_new_undefined(context);
}

// lookup(name): the function's ID, or -1.
int Lookup(GPtrArray* args, gpointer) {
  try {
    if (args->len < 1) return -1;
    return State().JavaScript.FunctionIDByName(TextOf(static_cast<JSCValue*>(args->pdata[0])));
  } catch (const std::exception& e) {
    Throw(e.what());
  }
  return -1;
}

// sendKey(name, mods): a key press the page left unhandled, for the window's shortcuts.
void SendKey(GPtrArray* args, gpointer data) {
  WebKitWebPage* page = PageOf(data);
  if (!page || args->len < 2) return;
  const std::string key = TextOf(static_cast<JSCValue*>(args->pdata[0]));
  if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) return;
  const auto mods = static_cast<guint32>(jsc_value_to_int32(static_cast<JSCValue*>(args->pdata[1])));
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kUnhandledKeyMessage, g_variant_new("(su)", key.c_str(), mods)), nullptr, nullptr,
      nullptr);
}

// sendClose(): the top-level document asks to close its window.
void SendClose(GPtrArray*, gpointer data) {
  if (WebKitWebPage* page = PageOf(data)) {
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kBridgeCloseMessage, nullptr),
                                         nullptr, nullptr, nullptr);
  }
}

bool IsPublicationUri(const char* uri) {
  return uri && g_ascii_strncasecmp(uri, "tvp:", 4) == 0;
}

struct TDialogNote {
  guint64 PageId;
  std::string Origin;
};

void NoteDialog(GPtrArray*, gpointer data) {
  const auto* note = static_cast<const TDialogNote*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(State().Extension, note->PageId);
  if (!page) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kDialogOriginMessage, g_variant_new_string(note->Origin.c_str())), nullptr,
      nullptr, nullptr);
}

void MarkDialogs(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world) {
  const auto context = TGObjectPtr<JSCContext>::Adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  JSCContext* js = context.Get();
  const auto origin = TGObjectPtr<JSCValue>::Adopt(jsc_context_evaluate(js, "self.origin", -1));
  const TGCharPtr text(origin && jsc_value_is_string(origin.Get()) ? jsc_value_to_string(origin.Get()) : nullptr);
  auto* note = new TDialogNote{webkit_web_page_get_id(page), text ? text.get() : "null"};
  const auto noteFunction = TGObjectPtr<JSCValue>::Adopt(jsc_value_new_function_variadic(
      js, "note", G_CALLBACK(NoteDialog), note, +[](gpointer n) { delete static_cast<TDialogNote*>(n); },
      G_TYPE_NONE));
  const auto install = TGObjectPtr<JSCValue>::Adopt(jsc_context_evaluate(js, kDialogScript, -1));
  if (install && jsc_value_is_function(install.Get())) {
    TGObjectPtr<JSCValue>::Adopt(jsc_value_function_call(install.Get(), JSC_TYPE_VALUE, noteFunction.Get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(js);
}

void DisownOpener(WebKitFrame* frame, WebKitScriptWorld* world) {
  const auto context = TGObjectPtr<JSCContext>::Adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  TGObjectPtr<JSCValue>::Adopt(jsc_context_evaluate(context.Get(), "window.opener = null", -1));
  jsc_context_clear_exception(context.Get());
}

void WindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  MarkDialogs(page, frame, world);
  if (!IsPublicationUri(uri)) {
    // The window hears of it before this frame's first script can ask for a window (messages
    // of a page reach it in order). about: frames belong to the document that made them.
    if (uri && g_ascii_strncasecmp(uri, "about:", 6) != 0) {
      webkit_web_page_send_message_to_view(page, webkit_user_message_new(kForeignFrameMessage, nullptr), nullptr,
                                           nullptr, nullptr);
      // A foreign page at the top of a pop-up that a publication page opened could otherwise
      // send that page's window anywhere (opener.location), under the publication's title and
      // without an address bar. It loses its opener before its first script runs, as if the
      // window had been opened with "noopener".
      // The empty first document of a new window (no address yet) is its creator's.
      if (webkit_frame_is_main_frame(frame) && *uri) DisownOpener(frame, world);
    }
    return;
  }
  const auto context = TGObjectPtr<JSCContext>::Adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  JSCContext* js = context.Get();
  const guint64 pageId = webkit_web_page_get_id(page);
  const auto invoke = TGObjectPtr<JSCValue>::Adopt(jsc_value_new_function_variadic(
      js, "invoke", G_CALLBACK(Invoke), new TPageRef{pageId}, FreePageRef, JSC_TYPE_VALUE));
  const auto lookup = TGObjectPtr<JSCValue>::Adopt(
      jsc_value_new_function_variadic(js, "lookup", G_CALLBACK(Lookup), nullptr, nullptr, G_TYPE_INT));
  const auto close = TGObjectPtr<JSCValue>::Adopt(
      webkit_frame_is_main_frame(frame)
          ? jsc_value_new_function_variadic(js, "sendClose", G_CALLBACK(SendClose), new TPageRef{pageId},
                                            FreePageRef, G_TYPE_NONE)
          : jsc_value_new_null(js));
  const auto sendKey = TGObjectPtr<JSCValue>::Adopt(jsc_value_new_function_variadic(
      js, "sendKey", G_CALLBACK(SendKey), new TPageRef{pageId}, FreePageRef, G_TYPE_NONE));
  const auto install = TGObjectPtr<JSCValue>::Adopt(jsc_context_evaluate_with_source_uri(js, kInstallScript, -1, uri, 1));
  if (install && jsc_value_is_function(install.Get())) {
    TGObjectPtr<JSCValue>::Adopt(jsc_value_function_call(install.Get(), JSC_TYPE_VALUE, invoke.Get(), JSC_TYPE_VALUE,
                                                         lookup.Get(), JSC_TYPE_VALUE, close.Get(), JSC_TYPE_VALUE,
                                                         sendKey.Get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(js);
  InstallPageCookies(js, uri);
}

}  // namespace
}  // namespace tolvane

// Initialisation data from the UI process: (aaybay) = the executable's full path followed by the
// command-line parameters, whether the host is the runtime, and the file of the publication's
// page cookies (empty: in memory).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  using namespace tolvane;
  TProcessState& state = State();
  state.Extension = extension;
  auto* data = const_cast<GVariant*>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(aaybay)"))) {
    using TVariantPtr = std::unique_ptr<GVariant, TGBoxedDeleter<GVariant, g_variant_unref>>;
    using TVariantIterPtr = std::unique_ptr<GVariantIter, TGBoxedDeleter<GVariantIter, g_variant_iter_free>>;
    GVariantIter* rawIter = nullptr;
    gboolean isRuntime = FALSE;
    GVariant* rawCookies = nullptr;
    g_variant_get(data, "(aayb@ay)", &rawIter, &isRuntime, &rawCookies);
    const TVariantPtr cookies(rawCookies);
    gsize cookieSize = 0;
    const auto* cookieFile = static_cast<const char*>(g_variant_get_fixed_array(cookies.get(), &cookieSize, 1));
    SetPageCookieFile(std::string(cookieFile ? cookieFile : "", cookieSize));
    const TVariantIterPtr iter(rawIter);
    while (const TVariantPtr item{g_variant_iter_next_value(iter.get())}) {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(item.get(), &size, 1));
      state.CommandLine.emplace_back(bytes ? bytes : "", size);
    }
    state.IsRuntime = isRuntime;
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(WindowObjectCleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     webkit_web_page_send_message_to_view(page, webkit_user_message_new(kExtensionReadyMessage, nullptr),
                                                          nullptr, nullptr, nullptr);
                   }),
                   nullptr);
}
