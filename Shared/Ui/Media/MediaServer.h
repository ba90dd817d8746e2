// The media path: WebKit's GStreamer player cannot read a registered URL scheme, but it plays
// and seeks over HTTP. This server answers on the loopback interface only, under a random
// 128-bit token that only the publication's own frames are given (TMediaSupport), and hands out
// what the scheme serves for the same address (same resolution, same content, nothing written
// to disk) when it is media: sound, video or a text track; anything else is not there. Only the
// reader's own programs are served (another local user's connection is closed at once); a
// connection idle for 10 s, or whose request has not come whole 10 s after it was taken, is
// closed, and at most 16 are served at once (more wait their turn).
//
// HTTP is libsoup's server, run on a thread of its own. Each request fetches its content through
// the scheme's request handler (on the main thread, as the engine's requests do) and is answered
// from a thread of its own: a large entry comes as content that can start at an offset, so a
// range (a seek) reads only from there on, and only a few chunks per response are in memory
// at a time, whatever the entry's size. Content a handler gives whole is answered from that copy.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TMediaServer {
public:
  // The program's server for the scheme "tvp", started on first use (main thread) and kept
  // for the whole run. Throws std::runtime_error when no loopback socket can be opened.
  static TMediaServer& Shared();

  static constexpr int kMaxConnections = 16;
  // Chunks of one response handed to the server and not yet written to its connection.
  static constexpr int kChunksInFlight = 4;

  // How long a connection may send and take nothing (the socket counts whole seconds), and how
  // long after it was taken its request's head must have come whole. The program keeps these
  // values; a test shortens them, for the connections taken from then on (any thread).
  struct TDeadlines {
    std::chrono::seconds Idle{10};
    std::chrono::milliseconds Head{10000};
  };
  static void SetDeadlines(const TDeadlines& deadlines);

  // "http://127.0.0.1:PORT/TOKEN/": followed by what follows "scheme://" in an address of the
  // publication, it names the same content.
  const std::string& BaseUrl() const { return FBaseUrl; }

  // Responses being made now, and their bytes waiting to be written (for tests and measurement).
  std::size_t ActiveResponses() const { return FActiveResponses; }
  std::size_t BytesInFlight() const { return FBytesInFlight; }

  // Tells the responses still being made to end and refuses new ones: called at the end of the
  // program, before what the responses read (the archive) goes. It only sets a flag and does
  // not wait: a response ends when it next hands a chunk over, or within a tenth of a second
  // while it waits to. Does nothing when the server never started.
  static void StopAll();

private:
  struct TResponse;
  explicit TMediaServer(std::string scheme);
  ~TMediaServer() = delete;  // lives for the whole run: its thread may still be serving

  // On the server's thread.
  void Start(GMainContext* context);
  static gboolean Incoming(GSocketService* service, GSocketConnection* connection, GObject* source, gpointer self);
  // Whether the connection comes from one of the reader's own programs (the engine's); other
  // local users' are closed at once, before they can take a place.
  bool FromReader(GSocketConnection* connection) const;
  void Accept(GSocketConnection* connection);
  void StartHeadDeadline(GSocketConnection* connection, guint16 remotePort);
  static void Closed(gpointer self, GObject* connection);
  static void Handle(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer self);

  // On the response's own thread.
  void Respond(const std::shared_ptr<TResponse>& response);

  std::string FScheme;
  std::string FToken;
  std::string FBaseUrl;
  GMainContext* FContext = nullptr;  // the server thread's, for its whole run
  guint16 FPort = 0;                 // where it listens on 127.0.0.1
  TGObjectPtr<SoupServer> FServer;
  TGObjectPtr<GSocketService> FService;
  int FConnections = 0;                                  // handed to libsoup and not yet closed
  std::deque<TGObjectPtr<GSocketConnection>> FWaiting;   // beyond the bound, oldest first
  std::unordered_map<guint16, GSocket*> FHeadDeadlines;  // by the remote port, until the head is read
  std::atomic<std::size_t> FActiveResponses = 0;
  std::atomic<std::size_t> FBytesInFlight = 0;
};

}  // namespace tolvane
