#include "Shared/Ui/StreamedBody.h"

#include <gio/gunixinputstream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane {
namespace {

struct TProducers {
  std::mutex Mutex;
  std::condition_variable Ended;
  std::set<int> Sockets;  // the producers' ends
  std::size_t Count = 0;
  bool Stopped = false;
};

// Never destroyed: a producer thread may outlive the statics' destruction order.
TProducers& Producers() {
  static auto* producers = new TProducers;
  return *producers;
}

struct EReaderGone {};

void Produce(std::shared_ptr<TDeferredContent> content, int socket) {
  const TDeferredContent::TWrite write = [socket](std::span<const std::uint8_t> chunk) {
    const std::uint8_t* p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      // Blocks while the buffer is full; fails once the reader's end is closed or shut down.
      const ssize_t sent = ::send(socket, p, left, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        throw EReaderGone{};
      }
      p += sent;
      left -= static_cast<std::size_t>(sent);
    }
  };
  try {
    content->Produce(write);
  } catch (...) {
    // The reader is gone, or the producer failed: the content ends here either way.
  }
  content.reset();
  TProducers& producers = Producers();
  {
    std::lock_guard lock(producers.Mutex);
    producers.Sockets.erase(socket);
  }
  ::close(socket);  // the reader sees the end of the content
  std::lock_guard lock(producers.Mutex);
  --producers.Count;
  producers.Ended.notify_all();
}

}  // namespace

TGObjectPtr<GInputStream> TStreamedBody::Start(std::shared_ptr<TDeferredContent> content) {
  if (!content || !content->Produce) return {};
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  const int reader = ends[0], writer = ends[1];
  ::setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &kInFlight, sizeof kInFlight);
  ::shutdown(reader, SHUT_WR);
  ::shutdown(writer, SHUT_RD);
  TProducers& producers = Producers();
  {
    std::lock_guard lock(producers.Mutex);
    if (producers.Stopped) {
      ::close(reader);
      ::close(writer);
      return {};
    }
    try {
      std::thread(Produce, std::move(content), writer).detach();
    } catch (const std::system_error&) {
      ::close(reader);
      ::close(writer);
      return {};
    }
    producers.Sockets.insert(writer);
    ++producers.Count;
  }
  return TGObjectPtr<GInputStream>::Adopt(g_unix_input_stream_new(reader, TRUE));
}

void TStreamedBody::StopAll() {
  TProducers& producers = Producers();
  std::unique_lock lock(producers.Mutex);
  producers.Stopped = true;
  for (const int socket : producers.Sockets) ::shutdown(socket, SHUT_RDWR);
  producers.Ended.wait(lock, [&] { return producers.Count == 0; });
}

std::size_t TStreamedBody::Running() {
  TProducers& producers = Producers();
  std::lock_guard lock(producers.Mutex);
  return producers.Count;
}

}  // namespace tolvane
