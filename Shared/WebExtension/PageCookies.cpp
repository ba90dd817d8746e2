#include "Shared/WebExtension/PageCookies.h"

#include <libsoup/soup.h>
#include <sys/stat.h>

#include <string_view>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {
namespace {

// A cookie string from a page is at most this long (as browsers hold a cookie).
constexpr std::size_t kMaxCookieText = 4096;

// Captures what it relies on before any script of the page can change it, and reads the
// document's own address (Document.prototype.URL as the engine defines it) at each access.
constexpr char kInstallScript[] = R"JS((function (read, write) {
  'use strict';
  const apply = Reflect.apply, S = String;
  const urlOf = Object.getOwnPropertyDescriptor(Document.prototype, 'URL').get;
  try {
    Object.defineProperty(Document.prototype, 'cookie', {
      configurable: true, enumerable: true,
      get: function cookie() { return read(apply(urlOf, this, [])); },
      set: function cookie(value) { write(apply(urlOf, this, []), S(value)); },
    });
  } catch (e) {}
})
)JS";

struct TJarState {
  std::string File;
  TGObjectPtr<SoupCookieJar> Jar;
  struct stat Seen {};
};

TJarState& Jars() {
  static TJarState state;
  return state;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void NoteFile() {
  TJarState& s = Jars();
  if (stat(s.File.c_str(), &s.Seen) != 0) s.Seen = {};
}

// The jar, read again when another process of the program (another window's page) has written
// the file since; cookies without an expiry live in this process only and are carried over.
SoupCookieJar* Jar() {
  TJarState& s = Jars();
  if (s.File.empty()) {
    if (!s.Jar) s.Jar = TGObjectPtr<SoupCookieJar>::Adopt(soup_cookie_jar_new());
    return s.Jar.Get();
  }
  struct stat now {};
  if (stat(s.File.c_str(), &now) != 0) now = {};
  if (s.Jar && SameFile(now, s.Seen)) return s.Jar.Get();
  auto fresh = TGObjectPtr<SoupCookieJar>::Adopt(soup_cookie_jar_db_new(s.File.c_str(), FALSE));
  if (s.Jar) {
    GSList* cookies = soup_cookie_jar_all_cookies(s.Jar.Get());
    for (GSList* c = cookies; c; c = c->next) {
      auto* cookie = static_cast<SoupCookie*>(c->data);
      if (!soup_cookie_get_expires(cookie)) soup_cookie_jar_add_cookie(fresh.Get(), cookie);  // takes it
      else soup_cookie_free(cookie);
    }
    g_slist_free(cookies);
  }
  s.Jar = std::move(fresh);
  NoteFile();
  return s.Jar.Get();
}

// libsoup matches cookies for web addresses only: a publication address stands in as an https
// one (tvp pages are secure contexts, so Secure cookies work), its host kept when it is a
// plain name and written in hex otherwise, so that no two hosts meet.
GUri* JarUri(const std::string& documentUri) {
  if (g_ascii_strncasecmp(documentUri.c_str(), "tvp:", 4) != 0) return nullptr;
  GUri* parsed = g_uri_parse(documentUri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return nullptr;
  const std::string_view host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string name;
  bool plain = !host.empty();
  for (const char c : host) plain = plain && (g_ascii_isalnum(c) || c == '-');
  if (plain) {
    for (const char c : host) name += g_ascii_tolower(c);
  } else {
    static constexpr char kDigits[] = "0123456789abcdef";
    name = "x--";
    for (const unsigned char c : host) {
      name += kDigits[c >> 4];
      name += kDigits[c & 15];
    }
  }
  name += ".tvp.invalid";
  const char* path = g_uri_get_path(parsed);
  GUri* uri = g_uri_build(G_URI_FLAGS_ENCODED, "https", nullptr, name.c_str(), -1, path && *path ? path : "/",
                          nullptr, nullptr);
  g_uri_unref(parsed);
  return uri;
}

std::string TextOf(JSCValue* value) {
  TGCharPtr text(jsc_value_to_string(value));
  return text ? text.get() : "";
}

JSCValue* Read(GPtrArray* args, gpointer) {
  JSCContext* context = jsc_context_get_current();
  GUri* uri = args->len >= 1 ? JarUri(TextOf(static_cast<JSCValue*>(args->pdata[0]))) : nullptr;
  if (!uri) return jsc_value_new_string(context, "");
  TGCharPtr cookies(soup_cookie_jar_get_cookies(Jar(), uri, FALSE));  // never the HttpOnly ones
  g_uri_unref(uri);
  return jsc_value_new_string(context, cookies ? cookies.get() : "");
}

void Write(GPtrArray* args, gpointer) {
  if (args->len < 2) return;
  const std::string text = TextOf(static_cast<JSCValue*>(args->pdata[1]));
  if (text.size() > kMaxCookieText) return;
  GUri* uri = JarUri(TextOf(static_cast<JSCValue*>(args->pdata[0])));
  if (!uri) return;
  if (SoupCookie* cookie = soup_cookie_parse(text.c_str(), uri)) {
    // Script cannot make a cookie that only HTTP would see, as in a browser.
    if (soup_cookie_get_http_only(cookie)) soup_cookie_free(cookie);
    else soup_cookie_jar_add_cookie_full(Jar(), cookie, uri, uri);
    NoteFile();
  }
  g_uri_unref(uri);
}

}  // namespace

void SetPageCookieFile(std::string path) { Jars().File = std::move(path); }

void InstallPageCookies(JSCContext* js, const char* documentUri) {
  const auto read = TGObjectPtr<JSCValue>::Adopt(
      jsc_value_new_function_variadic(js, "read", G_CALLBACK(Read), nullptr, nullptr, JSC_TYPE_VALUE));
  const auto write = TGObjectPtr<JSCValue>::Adopt(
      jsc_value_new_function_variadic(js, "write", G_CALLBACK(Write), nullptr, nullptr, G_TYPE_NONE));
  const auto install =
      TGObjectPtr<JSCValue>::Adopt(jsc_context_evaluate_with_source_uri(js, kInstallScript, -1, documentUri, 1));
  if (install && jsc_value_is_function(install.Get())) {
    TGObjectPtr<JSCValue>::Adopt(jsc_value_function_call(install.Get(), JSC_TYPE_VALUE, read.Get(), JSC_TYPE_VALUE,
                                                         write.Get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(js);
}

}  // namespace tolvane
