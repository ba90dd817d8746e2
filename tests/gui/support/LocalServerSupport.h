// A tiny web server on 127.0.0.1 with a port the system chooses, serving one page at any path:
// the foreign origin of the window tests.
#pragma once

#include <libsoup/soup.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "Shared/Ui/GObjectPtr.h"

namespace tolvane {

class TLocalServer {
public:
  explicit TLocalServer(std::string page) : FPage(std::move(page)) {
    FServer = TGObjectPtr<SoupServer>::Adopt(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(FServer.Get(), nullptr,
                            +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
                              const std::string& page = static_cast<TLocalServer*>(self)->FPage;
                              soup_server_message_set_status(msg, 200, nullptr);
                              soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, page.data(), page.size());
                            },
                            this, nullptr);
    GError* raw = nullptr;
    if (!soup_server_listen_local(FServer.Get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw)) {
      const TGErrorPtr error(raw);
      throw std::runtime_error(error ? error->message : "cannot listen");
    }
    GSList* uris = soup_server_get_uris(FServer.Get());
    const TGCharPtr text(g_uri_to_string(static_cast<GUri*>(uris->data)));
    Url = std::string(text.get()) + "foreign.html";
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  TLocalServer(const TLocalServer&) = delete;
  TLocalServer& operator=(const TLocalServer&) = delete;
  std::string Url;

private:
  std::string FPage;
  TGObjectPtr<SoupServer> FServer;
};

}  // namespace tolvane
