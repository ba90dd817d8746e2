// A tiny web server on 127.0.0.1 with a port the system chooses, serving one page at any path
// (or a redirect, or a file to save, for the paths given one): the foreign origin of the window
// tests. It notes the path and query of every request.
#pragma once

#include <libsoup/soup.h>

#include <stdexcept>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TLocalServer {
public:
  explicit TLocalServer(std::string page) : FPage(std::move(page)) {
    FServer = TGObjectPtr<SoupServer>::Adopt(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(
        FServer.Get(), nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
          auto* server = static_cast<TLocalServer*>(self);
          GUri* uri = soup_server_message_get_uri(msg);
          const std::string path = g_uri_get_path(uri);
          const char* query = g_uri_get_query(uri);
          server->Requests.push_back(path + (query ? "?" + std::string(query) : ""));
          if (const auto to = server->Redirects.find(path); to != server->Redirects.end()) {
            soup_server_message_set_redirect(msg, 302, to->second.c_str());
            return;
          }
          if (const auto file = server->Attachments.find(path); file != server->Attachments.end()) {
            soup_server_message_set_status(msg, 200, nullptr);
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Disposition",
                                         ("attachment; filename=\"" + file->second + "\"").c_str());
            soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, "#!/bin/sh\n", 10);
            return;
          }
          const std::string& page = server->FPage;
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
  std::map<std::string, std::string> Redirects;    // path -> where it is redirected to
  std::map<std::string, std::string> Attachments;  // path -> the name of the file it sends to save
  std::vector<std::string> Requests;

private:
  std::string FPage;
  TGObjectPtr<SoupServer> FServer;
};

}  // namespace tolvane
