#include "Shared/Ui/Media/MediaServer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Shared/Core/TvpAddress.h"
#include "Shared/Core/LoopbackPeer.h"
#include "Shared/Core/RandomBytes.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Media/MissingParts.h"
#include "Shared/Ui/Scheme/SchemeResponse.h"
#include "Shared/Ui/Scheme/StreamedBody.h"

namespace tolvane {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Connections beyond those being served wait here; beyond this they are closed at once.
constexpr std::size_t kMaxWaiting = 64;
// A connection that sends or takes nothing for the idle time is closed: a player that stalls
// reconnects, and idle or half-sent requests cannot hold the server's connections. A request's
// head must have come whole the head time after its connection was taken: one sent a byte at a
// time cannot hold a place for longer. (See TDeadlines; read on the server's thread.)
std::atomic<guint> gIdleSeconds = static_cast<guint>(TMediaServer::TDeadlines{}.Idle.count());
std::atomic<guint> gHeadMs = static_cast<guint>(TMediaServer::TDeadlines{}.Head.count());
constexpr char kHeadDeadline[] = "tolvane-head-deadline";  // on the connection's socket

std::atomic<bool> gStopping = false;

// Only what media elements play or show: sound, pictures in motion and their text tracks. Other
// entries (pages, scripts) are never served on this path, whoever holds the token.
bool IsMediaType(std::string_view type) {
  return type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0 || type == "text/vtt" ||
         type == "application/ogg";
}

std::string RandomToken() {
  unsigned char bytes[16];
  RandomBytes(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) (token += digits[b >> 4]) += digits[b & 15];
  return token;
}

// Runs fn on the server's thread, after what was queued before it.
void OnServerThread(GMainContext* context, std::function<void()> fn) {
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // A failed step leaves its response to end with its connection; nothing reaches GLib.
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct EResponseEnds {};

// What a range request asks of content of total bytes: the whole, one part, or nothing at all.
struct TRangeAnswer {
  guint Status = SOUP_STATUS_OK;
  std::uint64_t First = 0, Last = 0;
};

// One "bytes=" range is answered; several, or a header that is not understood, get the whole
// content, as HTTP allows; a range that lies wholly past the end is refused (416).
TRangeAnswer AnswerRange(const std::string& range, std::uint64_t total) {
  TRangeAnswer answer;
  if (total) answer.Last = total - 1;
  if (range.empty()) return answer;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  soup_message_headers_append(headers, "Range", range.c_str());
  SoupRange* ranges = nullptr;
  int count = 0;
  if (total && soup_message_headers_get_ranges(headers, static_cast<goffset>(total), &ranges, &count)) {
    // libsoup 3.2 passes on a first byte past the end as it was asked: checked here, since the
    // answer's offsets read the content.
    const goffset end = static_cast<goffset>(total) - 1;
    if (count == 1 && (ranges[0].start < 0 || ranges[0].start > end || ranges[0].end < ranges[0].start)) {
      answer.Status = SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE;
    } else if (count == 1) {
      answer.Status = SOUP_STATUS_PARTIAL_CONTENT;
      answer.First = static_cast<std::uint64_t>(ranges[0].start);
      answer.Last = static_cast<std::uint64_t>(std::min(ranges[0].end, end));
    }
    soup_message_headers_free_ranges(headers, ranges);
  } else if (soup_message_headers_get_ranges(headers, 0, &ranges, &count)) {
    // Well formed, yet nothing of it lies within the content.
    answer.Status = SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE;
    soup_message_headers_free_ranges(headers, ranges);
  }
  soup_message_headers_unref(headers);
  return answer;
}

}  // namespace

// One request being answered. The message is touched on the server's thread only, and let go
// when it has finished; the response's thread and the server's meet under Mutex.
struct TMediaServer::TResponse {
  TMediaServer* Server = nullptr;
  TGObjectPtr<SoupServerMessage> Message;
  std::string Url;
  std::string Range;
  bool HeadOnly = false;
  std::deque<std::size_t> Queued;  // sizes of the chunks handed over and not yet written

  std::mutex Mutex;
  std::condition_variable Changed;
  int InFlight = 0;
  bool Gone = false;  // the message finished (written, or its connection closed)

  // On the response's thread: hands chunk to the server, waiting while kChunksInFlight chunks
  // are still unwritten. Throws EResponseEnds when the connection is gone or the program ends.
  void Send(std::span<const std::uint8_t> chunk, const std::shared_ptr<TResponse>& self) {
    {
      std::unique_lock lock(Mutex);
      while (!Changed.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return Gone || gStopping || InFlight < kChunksInFlight; })) {
      }
      if (Gone || gStopping) throw EResponseEnds{};
      ++InFlight;
    }
    GBytes* bytes = g_bytes_new(chunk.data(), chunk.size());
    Server->FBytesInFlight += chunk.size();
    OnServerThread(Server->FContext, [self, bytes] {
      const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> owner(bytes, &g_bytes_unref);
      const std::size_t size = g_bytes_get_size(bytes);
      if (!self->Message) {
        self->Server->FBytesInFlight -= size;
        return;
      }
      self->Queued.push_back(size);
      soup_message_body_append_bytes(soup_server_message_get_response_body(self->Message.Get()), bytes);
      soup_server_message_unpause(self->Message.Get());
    });
  }

  // On the server's thread: the status and headers (head decides them), then whether the body
  // is complete.
  void Answer(guint status, const std::function<void(SoupMessageHeaders*)>& head, bool complete) {
    if (!Message) return;
    SoupServerMessage* message = Message.Get();
    soup_server_message_set_status(message, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // No Cross-Origin-Resource-Policy: the engine loads media for the page's own origin through
    // its loader, so same-origin would refuse every element; the token and the media-only rule
    // are this path's guard.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "Connection", "close");
    if (head) head(headers);
    if (complete) soup_message_body_complete(soup_server_message_get_response_body(message));
    soup_server_message_unpause(message);
  }
};

TMediaServer& TMediaServer::Shared() {
  static TMediaServer* server = new TMediaServer("tvp");
  return *server;
}

void TMediaServer::StopAll() { gStopping = true; }

TMediaServer::TMediaServer(std::string scheme) : FScheme(std::move(scheme)), FToken(RandomToken()) {
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  std::thread([this, &started] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    try {
      Start(context);
      started.set_value();
    } catch (...) {
      started.set_exception(std::current_exception());
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // for the whole run
  }).detach();
  ready.get();
}

void TMediaServer::Start(GMainContext* context) {
  FContext = context;
  FServer = TGObjectPtr<SoupServer>::Adopt(
      static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr)));
  soup_server_add_handler(FServer.Get(), nullptr, &TMediaServer::Handle, this, nullptr);
  g_signal_connect(FServer.Get(), "request-read", G_CALLBACK(+[](SoupServer*, SoupServerMessage* message, gpointer data) {
                     // The head came whole in time: its connection's deadline ends.
                     auto* self = static_cast<TMediaServer*>(data);
                     GSocketAddress* remote = soup_server_message_get_remote_address(message);
                     if (!G_IS_INET_SOCKET_ADDRESS(remote)) return;
                     const auto found = self->FHeadDeadlines.find(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
                     if (found != self->FHeadDeadlines.end()) g_object_set_data(G_OBJECT(found->second), kHeadDeadline, nullptr);
                   }),
                   this);

  // Connections are accepted here and handed to libsoup one by one, so that only so many are
  // served at once and each is closed when it idles.
  FService = TGObjectPtr<GSocketService>::Adopt(g_socket_service_new());
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(FService.Get()), static_cast<int>(kMaxWaiting));
  const auto loopback = TGObjectPtr<GInetAddress>::Adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const auto address = TGObjectPtr<GSocketAddress>::Adopt(g_inet_socket_address_new(loopback.Get(), 0));
  GSocketAddress* bound = nullptr;
  GError* raw = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(FService.Get()), address.Get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &raw)) {
    const TGErrorPtr error(raw);
    throw std::runtime_error(std::string("media path: ") + (error ? error->message : "no socket"));
  }
  const auto boundOwner = TGObjectPtr<GSocketAddress>::Adopt(bound);
  FPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  FBaseUrl = "http://127.0.0.1:" + std::to_string(FPort) + "/" + FToken + "/";
  g_signal_connect(FService.Get(), "incoming", G_CALLBACK(&TMediaServer::Incoming), this);
  g_socket_service_start(FService.Get());
}

gboolean TMediaServer::Incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<TMediaServer*>(data);
  try {
    if (!self->FromReader(connection)) return TRUE;  // let go at once, which closes it
    if (self->FConnections < kMaxConnections) {
      self->Accept(connection);
    } else if (self->FWaiting.size() < kMaxWaiting) {
      self->FWaiting.push_back(TGObjectPtr<GSocketConnection>::Ref(connection));
    }
    // Beyond that the connection is let go here, which closes it.
  } catch (...) {
  }
  return TRUE;
}

bool TMediaServer::FromReader(GSocketConnection* connection) const {
  const auto remote = TGObjectPtr<GSocketAddress>::Adopt(g_socket_connection_get_remote_address(connection, nullptr));
  if (!G_IS_INET_SOCKET_ADDRESS(remote.Get())) return false;
  GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote.Get()));
  const std::optional<TPeerAddress> peer = PeerAddressOf(
      {g_inet_address_to_bytes(address), g_inet_address_get_native_size(address)});
  if (!peer) return false;
  const std::optional<uid_t> owner =
      LoopbackPeerOwner(*peer, g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote.Get())), FPort);
  // A connection whose owner cannot be told could be another user's: the token alone does not
  // let it in, since a user who holds every place stops the reader's playback.
  return owner && *owner == geteuid();
}

void TMediaServer::SetDeadlines(const TDeadlines& deadlines) {
  gIdleSeconds = static_cast<guint>(std::max<std::chrono::seconds::rep>(1, deadlines.Idle.count()));
  gHeadMs = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(1, deadlines.Head.count()));
}

// The connection's socket is shut when its request's head has not come whole in time; libsoup
// then reads the end of its stream and lets the connection go. libsoup tells which connection a
// request came on only by its remote address: all connections come from 127.0.0.1, so the port
// names the socket.
void TMediaServer::StartHeadDeadline(GSocketConnection* connection, guint16 remotePort) {
  struct TDeadline {
    TMediaServer* Server;
    guint16 Port;
    GSocket* Socket;
    GSource* Source;
  };
  GSocket* socket = g_socket_connection_get_socket(connection);
  auto* deadline = new TDeadline{this, remotePort, socket, g_timeout_source_new(gHeadMs)};
  g_source_set_callback(
      deadline->Source,
      +[](gpointer socket) -> gboolean {
        g_socket_shutdown(static_cast<GSocket*>(socket), TRUE, TRUE, nullptr);
        return G_SOURCE_REMOVE;
      },
      socket, nullptr);
  g_source_attach(deadline->Source, FContext);
  FHeadDeadlines[deadline->Port] = socket;
  // Ends with the socket (the source never outlives what it shuts) or when the head is read.
  g_object_set_data_full(
      G_OBJECT(socket), kHeadDeadline, deadline, +[](gpointer data) {
        const std::unique_ptr<TDeadline> deadline(static_cast<TDeadline*>(data));
        g_source_destroy(deadline->Source);
        g_source_unref(deadline->Source);
        const auto found = deadline->Server->FHeadDeadlines.find(deadline->Port);
        if (found != deadline->Server->FHeadDeadlines.end() && found->second == deadline->Socket)
          deadline->Server->FHeadDeadlines.erase(found);
      });
}

void TMediaServer::Accept(GSocketConnection* connection) {
  const auto local = TGObjectPtr<GSocketAddress>::Adopt(g_socket_connection_get_local_address(connection, nullptr));
  const auto remote = TGObjectPtr<GSocketAddress>::Adopt(g_socket_connection_get_remote_address(connection, nullptr));
  g_socket_set_timeout(g_socket_connection_get_socket(connection), gIdleSeconds);
  if (G_IS_INET_SOCKET_ADDRESS(remote.Get()))
    StartHeadDeadline(connection, g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote.Get())));
  ++FConnections;
  // libsoup lets go of the connection when it is done with it (one request per connection).
  g_object_weak_ref(G_OBJECT(connection), &TMediaServer::Closed, this);
  soup_server_accept_iostream(FServer.Get(), G_IO_STREAM(connection), local.Get(), remote.Get(), nullptr);
}

void TMediaServer::Closed(gpointer data, GObject*) {
  auto* self = static_cast<TMediaServer*>(data);
  --self->FConnections;
  // Not from inside the connection's finalisation: the next waiting one is taken in a moment.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<TMediaServer*>(data);
        while (self->FConnections < kMaxConnections && !self->FWaiting.empty()) {
          const TGObjectPtr<GSocketConnection> next = std::move(self->FWaiting.front());
          self->FWaiting.pop_front();
          self->Accept(next.Get());
        }
        return G_SOURCE_REMOVE;
      },
      self, nullptr);
  g_source_attach(source, self->FContext);
  g_source_unref(source);
}

void TMediaServer::Handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
  auto* self = static_cast<TMediaServer*>(data);
  const auto refuse = [message](guint status) {
    soup_server_message_set_status(message, status, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
  };
  const char* method = soup_server_message_get_method(message);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) return refuse(SOUP_STATUS_METHOD_NOT_ALLOWED);

  // Only holders of the token get anything; every other address is simply not there. The path
  // is taken as it was sent (escapes and all), as the scheme receives its addresses.
  GUri* uri = soup_server_message_get_uri(message);
  const std::string path = uri && g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  const std::string prefix = "/" + self->FToken + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return refuse(SOUP_STATUS_NOT_FOUND);
  std::string rest = path.substr(prefix.size());
  if (const char* query = g_uri_get_query(uri)) rest += std::string("?") + query;
  // What is not media is not there: judged by the path before anything is looked up, and by
  // the entry that was actually found.
  if (!IsMediaType(TSchemeResponse::ContentTypeFor(RequestPath(rest)))) return refuse(SOUP_STATUS_NOT_FOUND);
  try {
    auto response = std::make_shared<TResponse>();
    response->Server = self;
    response->Message = TGObjectPtr<SoupServerMessage>::Ref(message);
    response->Url = self->FScheme + "://" + rest;
    if (const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range"))
      response->Range = range;
    response->HeadOnly = std::strcmp(method, "HEAD") == 0;
    // Written chunks are let go at once: memory holds only what is in flight.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    using TData = std::shared_ptr<TResponse>;
    const auto drop = +[](gpointer data, GClosure*) { delete static_cast<TData*>(data); };
    g_signal_connect_data(
        message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
          TResponse& r = **static_cast<TData*>(data);
          if (!r.Queued.empty()) {
            r.Server->FBytesInFlight -= r.Queued.front();
            r.Queued.pop_front();
          }
          std::lock_guard lock(r.Mutex);
          --r.InFlight;
          r.Changed.notify_all();
        }),
        new TData(response), drop, GConnectFlags(0));
    g_signal_connect_data(
        message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
          TResponse& r = **static_cast<TData*>(data);
          for (const std::size_t size : r.Queued) r.Server->FBytesInFlight -= size;
          r.Queued.clear();
          r.Message.Reset();
          std::lock_guard lock(r.Mutex);
          r.Gone = true;
          r.Changed.notify_all();
        }),
        new TData(response), drop, GConnectFlags(0));
    soup_server_message_pause(message);
    ++self->FActiveResponses;
    try {
      std::thread([self, response] {
        self->Respond(response);
        --self->FActiveResponses;
      }).detach();
    } catch (...) {
      --self->FActiveResponses;
      response->Answer(SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr, true);
    }
  } catch (...) {
    refuse(SOUP_STATUS_INTERNAL_SERVER_ERROR);
  }
}

void TMediaServer::Respond(const std::shared_ptr<TResponse>& r) {
  std::unique_ptr<TServedContent> content;
  try {
    // The scheme's own road (main thread, same resolution and rules as the browser's requests).
    if (!gStopping) content = TProtocolRegistry::Request(r->Url);
  } catch (...) {
    content.reset();
  }
  const std::string type = content ? TSchemeResponse::ContentTypeFor(content->Name) : std::string();
  if (!content || !IsMediaType(type)) {
    OnServerThread(FContext, [r] { r->Answer(SOUP_STATUS_NOT_FOUND, nullptr, true); });
    return;
  }
  const std::shared_ptr<TDeferredContent> deferred = content->Deferred;
  // A size the archive cannot back is no size: such content goes whole, to its end, with no
  // length promised and no range answered.
  const std::optional<std::uint64_t> total = deferred ? deferred->Length : std::optional<std::uint64_t>(content->Bytes.Size());
  const TRangeAnswer range = total ? AnswerRange(r->Range, *total) : TRangeAnswer{};
  const std::uint64_t length = total && *total ? range.Last - range.First + 1 : 0;

  const bool body = !r->HeadOnly && range.Status != SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE && (!total || length);
  OnServerThread(FContext, [r, range, total, length, type, body] {
    r->Answer(
        range.Status,
        [&](SoupMessageHeaders* headers) {
          soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
          if (range.Status == SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE) {
            soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(*total)).c_str());
            soup_message_headers_set_content_length(headers, 0);
            return;
          }
          soup_message_headers_replace(headers, "Content-Type", type.c_str());
          if (!total) {
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_EOF);
            return;
          }
          soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
          if (range.Status == SOUP_STATUS_PARTIAL_CONTENT)
            soup_message_headers_set_content_range(headers, static_cast<goffset>(range.First), static_cast<goffset>(range.Last),
                                                   static_cast<goffset>(*total));
        },
        !body);
  });
  if (!body) return;
  TMissingParts::CheckMedia(type);

  // The bytes asked for, as the content makes them: from the offset where it can start there,
  // else from its start with the bytes before the offset dropped.
  TDeferredContent part;
  part.Produce = [&](const TDeferredContent::TWrite& write) {
    if (!deferred) {
      for (std::uint64_t at = range.First; at <= range.Last; at += kChunk)
        write({content->Bytes.Memory() + at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, range.Last - at + 1))});
    } else if (deferred->ProduceFrom) {
      deferred->ProduceFrom(range.First, write);
    } else {
      std::uint64_t skip = range.First;
      deferred->Produce([&](std::span<const std::uint8_t> chunk) {
        const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip, chunk.size()));
        skip -= drop;
        if (drop < chunk.size()) write(chunk.subspan(drop));
      });
    }
  };
  std::uint64_t left = total ? length : UINT64_MAX;
  // Stopped early (the content ran out, or the player went away): the connection then closes
  // before the stated length, so a player never takes a short body for the whole.
  static_cast<void>(TStreamedBody::ProduceHere(part, [&](std::span<const std::uint8_t> chunk) {
    while (!chunk.empty()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({left, chunk.size(), kChunk}));
      r->Send(chunk.first(n), r);
      chunk = chunk.subspan(n);
      left -= n;
      if (left == 0) throw EResponseEnds{};
    }
  }));
  OnServerThread(FContext, [r] {
    if (!r->Message) return;
    soup_message_body_complete(soup_server_message_get_response_body(r->Message.Get()));
    soup_server_message_unpause(r->Message.Get());
  });
}

}  // namespace tolvane
