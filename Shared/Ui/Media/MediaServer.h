// The media path: WebKit's GStreamer player cannot read a registered URL scheme, but it plays
// and seeks over HTTP. This server answers on the loopback interface only, under a random
// 128-bit token that only the publication's own frames are given (TMediaSupport), and hands out
// what the scheme serves for the same address (same resolution, same content, nothing written
// to disk) when it is media: sound, video or a text track; anything else is not there. A
// connection idle for 10 s is closed, and at most 16 are served at once.
//
// Memory: an entry is extracted once, on its first request and on that connection's thread (a
// large entry is decoded there from its start), and the one copy answers every
// range request for it (seeking, looping, several elements). It is released a few seconds
// after its last connection has closed, which the player does when its element goes away or
// changes source.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Shared/Core/MemoryStream.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TMediaServer {
public:
  // The program's server for the scheme "tvp", started on first use (main thread) and kept
  // for the whole run. Throws std::runtime_error when no loopback socket can be opened.
  static TMediaServer& Shared();

  // How long an entry stays in memory after its last connection closed: a seek closes one
  // connection and opens the next at once, and should not extract the entry again.
  static constexpr std::chrono::milliseconds kIdleRelease{3000};

  // "http://127.0.0.1:PORT/TOKEN/": followed by what follows "scheme://" in an address of the
  // publication, it names the same content.
  const std::string& BaseUrl() const { return FBaseUrl; }

  // Entries held in memory now, and their bytes.
  std::size_t HeldEntries() const;
  std::size_t HeldBytes() const;

private:
  explicit TMediaServer(std::string scheme);
  ~TMediaServer() = delete;  // lives for the whole run: worker threads may still be writing

  struct TEntry {
    std::shared_ptr<const TMemoryStream> Data;
    bool Loading = false;
    int Users = 0;
    unsigned Generation = 0;  // changes whenever the entry is used, so a stale release does nothing
  };

  static gboolean Run(GThreadedSocketService* service, GSocketConnection* connection, GObject* source,
                      gpointer self);
  void Serve(GSocketConnection* connection);
  std::shared_ptr<const TMemoryStream> Acquire(const std::string& key, const std::string& requestText);
  void Release(const std::string& key);

  std::string FScheme;
  std::string FToken;
  std::string FBaseUrl;
  TGObjectPtr<GSocketService> FService;

  mutable std::mutex FMutex;
  std::condition_variable FLoaded;
  std::map<std::string, TEntry> FEntries;
};

}  // namespace tolvane
