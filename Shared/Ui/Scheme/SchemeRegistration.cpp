#include "Shared/Ui/Scheme/SchemeRegistration.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "Shared/Core/InternetProtocol.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Scheme/MainThreadCall.h"
#include "Shared/Ui/Scheme/ProtocolHandler.h"

namespace tolvane {
namespace {

// Schemes that WebKit handles itself: registering one would break the engine, so their
// components simply never receive requests.
constexpr std::string_view kEngineSchemes[] = {"about", "blob", "data", "file", "ftp",
                                               "http", "https", "javascript", "ws", "wss"};

// Only such names can be the scheme of a URL that WebKit parses (RFC 3986, lower case as WebKit
// hands schemes over).
bool IsUrlScheme(std::string_view scheme) {
  if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

void SchemeRequest(WebKitURISchemeRequest* request, gpointer) { TProtocolHandler::HandleRequest(request); }

class TWebKitUrlService final : public IUrlService {
public:
  explicit TWebKitUrlService(WebKitWebContext* context) : FContext(context) {}

  void RegisterNameSpace(const std::string& scheme) override {
    const std::string name = AsciiLower(scheme);
    if (!IsUrlScheme(name)) return;
    if (std::find(std::begin(kEngineSchemes), std::end(kEngineSchemes), name) != std::end(kEngineSchemes))
      return;
    if (!Registered().insert(name).second) return;
    webkit_web_context_register_uri_scheme(FContext, name.c_str(), &SchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(FContext);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    // Only documents of the scheme itself may show, embed or navigate to its addresses: a
    // foreign page (another scheme, data:, a redirect from a web server) can neither include the
    // publication's scripts and images nor send any frame or window to its entries. The engine
    // checks the document that starts each load, so a foreign frame inside a publication page
    // gets nothing either.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, name.c_str());
  }

  void UnregisterNameSpace(const std::string&) override {
    // WebKit keeps a scheme once registered; the registry no longer finds it, so it fails.
  }

  void InvokeOnMainThread(const std::function<void()>& fn) override {
    if (!RunOnMainThread(fn)) throw EInternetException("The program did not answer in time");
  }

private:
  // Schemes already registered with the web context (main thread only).
  static std::set<std::string>& Registered() {
    static auto* schemes = new std::set<std::string>;
    return *schemes;
  }

  WebKitWebContext* FContext;  // kept for the whole run by its owner
};

}  // namespace

void TSchemeRegistration::Install(WebKitWebContext* context) {
  static std::once_flag once;
  std::call_once(once, [context] {
    TProtocolRegistry::SetUrlServiceProvider([context] { return std::make_shared<TWebKitUrlService>(context); });
  });
}

}  // namespace tolvane
