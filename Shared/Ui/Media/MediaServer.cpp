#include "Shared/Ui/Media/MediaServer.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "Runtime/Core/RequestResolver.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Media/MissingParts.h"
#include "Shared/Ui/Scheme/SchemeResponse.h"
#include "Shared/Ui/Scheme/StreamedBody.h"

namespace tolvane {
namespace {

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kMaxThreads = 16;
// Connections beyond those being served wait here; beyond this the kernel refuses them.
constexpr int kBacklog = 64;
// A connection that sends or takes nothing for this long is closed: a player that stalls
// reconnects, and idle or half-sent requests cannot hold the server's threads.
constexpr guint kIdleSeconds = 10;

// Only what media elements play or show: sound, pictures in motion and their text tracks. Other
// entries (pages, scripts) are never served on this path, whoever holds the token.
bool IsMediaType(std::string_view type) {
  return type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0 || type == "text/vtt" ||
         type == "application/ogg";
}

std::string RandomToken() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) (token += digits[b >> 4]) += digits[b & 15];
  return token;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (g_ascii_tolower(text[i]) != g_ascii_tolower(prefix[i])) return false;
  return true;
}

// The value of the header name in the request head, or empty.
std::string_view HeaderValue(std::string_view head, std::string_view name) {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return value;
    }
    pos = end;
  }
  return {};
}

bool ParseNumber(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

enum class TRange { Whole,
                    Part,
                    Unsatisfiable };

// One "bytes=" range (first-last, first-, -suffix) of an entry of size bytes; anything else
// (several ranges, other units, nonsense) is ignored and the whole entry is served, as HTTP
// allows.
TRange ParseRange(std::string_view value, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
  if (!StartsWithNoCase(value, "bytes=")) return TRange::Whole;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return TRange::Whole;
  const std::string_view a = value.substr(0, dash), b = value.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!ParseNumber(b, y)) return TRange::Whole;
    if (y == 0 || size == 0) return TRange::Unsatisfiable;
    first = size - std::min(y, size);
    last = size - 1;
    return TRange::Part;
  }
  if (!ParseNumber(a, x)) return TRange::Whole;
  if (b.empty()) {
    y = UINT64_MAX;
  } else if (!ParseNumber(b, y) || y < x) {
    return TRange::Whole;
  }
  if (x >= size) return TRange::Unsatisfiable;
  first = x;
  last = std::min(y, size - 1);
  return TRange::Part;
}

bool WriteAll(GOutputStream* out, const void* data, std::size_t size) {
  return g_output_stream_write_all(out, data, size, nullptr, nullptr, nullptr) != FALSE;
}

void WriteStatus(GOutputStream* out, const char* status) {
  const std::string text = std::string("HTTP/1.1 ") + status +
                           "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  WriteAll(out, text.data(), text.size());
}

}  // namespace

TMediaServer& TMediaServer::Shared() {
  static TMediaServer* server = new TMediaServer("tvp");
  return *server;
}

TMediaServer::TMediaServer(std::string scheme) : FScheme(std::move(scheme)), FToken(RandomToken()) {
  FService = TGObjectPtr<GSocketService>::Adopt(g_threaded_socket_service_new(kMaxThreads));
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(FService.Get()), kBacklog);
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
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  FBaseUrl = "http://127.0.0.1:" + std::to_string(port) + "/" + FToken + "/";
  g_signal_connect(FService.Get(), "run", G_CALLBACK(&TMediaServer::Run), this);
  g_socket_service_start(FService.Get());
}

gboolean TMediaServer::Run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  try {
    static_cast<TMediaServer*>(self)->Serve(connection);
  } catch (...) {
    // A failed connection is the player's to retry; nothing reaches GLib's thread.
  }
  return TRUE;
}

void TMediaServer::Serve(GSocketConnection* connection) {
  g_socket_set_timeout(g_socket_connection_get_socket(connection), kIdleSeconds);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));

  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead) return WriteStatus(out, "431 Request Header Fields Too Large");
    const gssize got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }

  // Request line: METHOD SP TARGET SP VERSION.
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line(head.data(), lineEnd);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return WriteStatus(out, "400 Bad Request");
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const bool headOnly = method == "HEAD";
  if (method != "GET" && !headOnly) return WriteStatus(out, "405 Method Not Allowed");

  // Only holders of the token get anything; every other address is simply not there.
  const std::string prefix = "/" + FToken + "/";
  if (target.size() <= prefix.size() || target.substr(0, prefix.size()) != prefix)
    return WriteStatus(out, "404 Not Found");
  const std::string rest(target.substr(prefix.size()));
  const std::string key = rest.substr(0, rest.find_first_of("?#"));
  // What is not media is not there: judged by the path before anything is extracted, and by
  // the entry that was actually found.
  if (!IsMediaType(TSchemeResponse::ContentTypeFor(RequestPath(rest)))) return WriteStatus(out, "404 Not Found");

  const std::shared_ptr<const TMemoryStream> data = Acquire(key, FScheme + "://" + rest);
  if (!data || !IsMediaType(TSchemeResponse::ContentTypeFor(data->Name()))) {
    Release(key);
    return WriteStatus(out, "404 Not Found");
  }
  struct TUser {
    TMediaServer* Server;
    const std::string& Key;
    ~TUser() { Server->Release(Key); }
  } user{this, key};

  const std::uint64_t size = data->Size();
  std::uint64_t first = 0, last = size ? size - 1 : 0;
  const TRange range = ParseRange(HeaderValue(head, "Range"), size, first, last);
  std::string response;
  if (range == TRange::Unsatisfiable) {
    response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
               "\r\nContent-Length: 0\r\n";
  } else {
    const std::uint64_t length = size ? last - first + 1 : 0;
    response = range == TRange::Part ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                           std::to_string(first) + "-" + std::to_string(last) + "/" +
                                           std::to_string(size) + "\r\n"
                                     : std::string("HTTP/1.1 200 OK\r\n");
    response += "Content-Length: " + std::to_string(length) + "\r\n";
    const std::string type = TSchemeResponse::ContentTypeFor(data->Name());
    if (!type.empty()) response += "Content-Type: " + type + "\r\n";
    if (!headOnly) TMissingParts::CheckMedia(type);
  }
  // No Cross-Origin-Resource-Policy: the engine loads media for the page's own origin through
  // its loader, so same-origin would refuse every element; the token and the media-only rule
  // are this path's guard.
  response += "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (!WriteAll(out, response.data(), response.size())) return;
  if (range == TRange::Unsatisfiable || headOnly || size == 0) return;

  // Straight from the one copy; the player's reading paces the writes.
  const std::uint8_t* bytes = data->Memory();
  for (std::uint64_t pos = first; pos <= last;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, last - pos + 1));
    if (!WriteAll(out, bytes + pos, n)) return;
    pos += n;
  }
}

std::shared_ptr<const TMemoryStream> TMediaServer::Acquire(const std::string& key, const std::string& url) {
  std::unique_lock lock(FMutex);
  TEntry& entry = FEntries[key];
  ++entry.Users;
  ++entry.Generation;
  FLoaded.wait(lock, [&] { return !entry.Loading; });
  if (entry.Data) return entry.Data;

  entry.Loading = true;
  lock.unlock();
  std::shared_ptr<const TMemoryStream> data;
  try {
    // The scheme's own road (main thread, same resolution and rules as the browser's requests).
    std::unique_ptr<TMemoryStream> stream = TProtocolRegistry::Request(url);
    if (stream && stream->Deferred()) {
      // A large entry is decoded here, on this connection's thread, into the one copy that
      // every range request answers from.
      auto whole = std::make_unique<TMemoryStream>();
      whole->SetName(stream->Name());
      const TDeferredContent& content = *stream->Deferred();
      if (content.Length) whole->Reserve(static_cast<std::size_t>(*content.Length));
      if (!TStreamedBody::ProduceHere(content, [&](std::span<const std::uint8_t> chunk) { whole->Write(chunk.data(), chunk.size()); }))
        whole.reset();
      stream = std::move(whole);
    }
    data = std::move(stream);
  } catch (...) {
    data.reset();
  }
  lock.lock();
  entry.Data = data;
  entry.Loading = false;
  FLoaded.notify_all();
  return data;
}

void TMediaServer::Release(const std::string& key) {
  std::lock_guard lock(FMutex);
  const auto it = FEntries.find(key);
  if (it == FEntries.end() || --it->second.Users > 0) return;
  if (!it->second.Data) {
    if (!it->second.Loading) FEntries.erase(it);
    return;
  }
  // Kept a little longer: the next range request of a seek usually follows at once.
  struct TPending {
    TMediaServer* Server;
    std::string Key;
    unsigned Generation;
  };
  auto* pending = new TPending{this, key, it->second.Generation};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kIdleRelease.count()),
      +[](gpointer data) -> gboolean {
        const auto* p = static_cast<TPending*>(data);
        std::lock_guard lock(p->Server->FMutex);
        const auto it = p->Server->FEntries.find(p->Key);
        if (it != p->Server->FEntries.end() && it->second.Users == 0 && it->second.Generation == p->Generation)
          p->Server->FEntries.erase(it);
        return G_SOURCE_REMOVE;
      },
      pending, +[](gpointer data) { delete static_cast<TPending*>(data); });
}

std::size_t TMediaServer::HeldEntries() const {
  std::lock_guard lock(FMutex);
  return static_cast<std::size_t>(
      std::count_if(FEntries.begin(), FEntries.end(), [](const auto& e) { return e.second.Data != nullptr; }));
}

std::size_t TMediaServer::HeldBytes() const {
  std::lock_guard lock(FMutex);
  std::size_t total = 0;
  for (const auto& [key, entry] : FEntries)
    if (entry.Data) total += entry.Data->Size();
  return total;
}

}  // namespace tolvane
