#include "Shared/Ui/Scheme/StreamedBody.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane {
namespace {

struct TProducers {
  std::mutex Mutex;
  std::condition_variable Ended;
  std::size_t Count = 0;
  std::atomic<bool> Stopped = false;
  // Readable once stopped: wakes every producer waiting for room in its pipe.
  int Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

// Never destroyed: a producer thread may outlive the statics' destruction order.
TProducers& Producers() {
  static auto* producers = new TProducers;
  return *producers;
}

struct EReaderGone {};

void Produce(std::shared_ptr<TDeferredContent> content, int pipe) {
  // A write to a pipe whose reader is gone raises SIGPIPE at the writing thread, which would end
  // the program: blocked here, the write fails with EPIPE instead.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  TProducers& producers = Producers();
  const TDeferredContent::TWrite write = [pipe, &producers](std::span<const std::uint8_t> chunk) {
    const std::uint8_t* p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      if (producers.Stopped) throw EReaderGone{};
      const ssize_t sent = ::write(pipe, p, left);
      if (sent >= 0) {
        p += sent;
        left -= static_cast<std::size_t>(sent);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) throw EReaderGone{};  // EPIPE: the reader closed its end
      // Full: wait for room, for the reader to go (the next write fails) or for StopAll.
      pollfd wait[2] = {{pipe, POLLOUT, 0}, {producers.Stop, POLLIN, 0}};
      if (::poll(wait, 2, -1) < 0 && errno != EINTR) throw EReaderGone{};
    }
  };
  try {
    content->Produce(write);
  } catch (...) {
    // The reader is gone, or the producer failed: the content ends here either way.
  }
  content.reset();
  ::close(pipe);  // the reader sees the end of the content
  std::lock_guard lock(producers.Mutex);
  --producers.Count;
  producers.Ended.notify_all();
}

struct TPendingRead;

// How far the reader's side has confirmed what this stream handed out (main thread only).
struct TBodyPacing {
  TStreamedBody::TConfirm Confirm;
  std::uint64_t Delivered = 0;     // handed to the engine
  std::uint64_t Asked = 0;         // the last point a confirmation was asked for
  std::uint64_t Confirmed = 0;     // the last point confirmed
  TPendingRead* Parked = nullptr;  // a read waiting for a confirmation, not for the pipe
};

}  // namespace
}  // namespace tolvane

// The engine's end: the pipe read without blocking, each read finished at idle priority. The
// engine asks for the next chunk as soon as one is read; at default priority a fast producer
// would keep the main loop busy with that alone, and other requests, input and drawing would
// wait until the whole entry is through.
struct TolvaneBodyStream {
  GInputStream Parent;
  int Pipe;
  tolvane::TBodyPacing* Pacing;  // null: paced by the engine alone
};
struct TolvaneBodyStreamClass {
  GInputStreamClass Parent;
};
G_DEFINE_TYPE(TolvaneBodyStream, tolvane_body_stream, G_TYPE_INPUT_STREAM)

// The result of a read finished inside the call that asked for it (see kNestedReads).
struct TolvaneReadResult {
  GObject Parent;
  GObject* Source;
  gpointer UserData;
  gssize Count;
};
struct TolvaneReadResultClass {
  GObjectClass Parent;
};
static void tolvane_read_result_iface_init(GAsyncResultIface* iface);
G_DEFINE_TYPE_WITH_CODE(TolvaneReadResult, tolvane_read_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, tolvane_read_result_iface_init))

namespace tolvane {
namespace {

constexpr int kReadPriority = G_PRIORITY_DEFAULT_IDLE;

// The engine reads a response 8 KiB at a time, and a read finished through the main loop costs
// one turn of it: that alone held a stream near 130 MiB/s. WebKit asks for the next read as the
// last thing its read callback does, so a read whose bytes are already there is finished at
// once, inside the call that asked for it, up to this many reads deep; the next one then goes
// through the main loop again, where input, drawing and other requests get their turn.
constexpr int kNestedReads = 16;
thread_local int tNested = 0;

// The engine hands every chunk it reads to the page's process as one message, and a message of
// more than 4 KiB carries its bytes in a shared-memory file of its own, made, mapped and unmapped
// for that one chunk: the page's process then spends most of its time on those files, and a
// stream stayed near 120 MiB/s. A chunk this small travels inside its message: twice the
// messages for the engine's 8 KiB reads, about twice the throughput.
constexpr gsize kMostPerRead = 4096 - 128;

// One read waiting for the pipe or for a confirmation: finished by data, the end, an error or
// the cancellable.
struct TPendingRead {
  GTask* Task;
  void* Buffer;
  gsize Count;
  GSource* Ready = nullptr;
  GSource* Cancelled = nullptr;
};

TolvaneBodyStream* BodyOf(GTask* task) { return reinterpret_cast<TolvaneBodyStream*>(g_task_get_source_object(task)); }

// True when the read is over (the task has its result).
bool TryRead(GTask* task, void* buffer, gsize count) {
  TolvaneBodyStream* body = BodyOf(task);
  const ssize_t n = ::read(body->Pipe, buffer, count);
  if (n >= 0) {
    if (body->Pacing) body->Pacing->Delivered += static_cast<std::uint64_t>(n);
    g_task_return_int(task, n);
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  const int code = errno;
  g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
  return true;
}

void EndPending(TPendingRead* pending) {
  if (TBodyPacing* pacing = BodyOf(pending->Task)->Pacing; pacing && pacing->Parked == pending) pacing->Parked = nullptr;
  if (pending->Ready) g_source_destroy(pending->Ready), g_source_unref(pending->Ready);
  if (pending->Cancelled) g_source_destroy(pending->Cancelled), g_source_unref(pending->Cancelled);
  g_object_unref(pending->Task);
  delete pending;
}

gboolean PendingReady(gint, GIOCondition, gpointer data) {
  auto* pending = static_cast<TPendingRead*>(data);
  if (!TryRead(pending->Task, pending->Buffer, pending->Count)) return G_SOURCE_CONTINUE;
  EndPending(pending);
  return G_SOURCE_REMOVE;
}

gboolean PendingCancelled(GCancellable*, gpointer data) {
  auto* pending = static_cast<TPendingRead*>(data);
  g_task_return_error_if_cancelled(pending->Task);
  EndPending(pending);
  return G_SOURCE_REMOVE;
}

// Reads now if the pipe has something, else waits for it.
void ReadOrWait(TPendingRead* pending) {
  if (TryRead(pending->Task, pending->Buffer, pending->Count)) return EndPending(pending);
  pending->Ready = g_unix_fd_source_new(BodyOf(pending->Task)->Pipe, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_priority(pending->Ready, kReadPriority);
  g_source_set_callback(pending->Ready, G_SOURCE_FUNC(PendingReady), pending, nullptr);
  g_source_attach(pending->Ready, g_main_context_get_thread_default());
}

bool MayHandOut(const TolvaneBodyStream* body) {
  return !body->Pacing || body->Pacing->Delivered - body->Pacing->Confirmed < TStreamedBody::kAhead;
}

void Confirmed(TolvaneBodyStream* body, std::uint64_t point) {
  TBodyPacing* pacing = body->Pacing;
  pacing->Confirmed = std::max(pacing->Confirmed, point);
  if (!pacing->Parked || !MayHandOut(body)) return;
  TPendingRead* pending = std::exchange(pacing->Parked, nullptr);
  ReadOrWait(pending);
}

// Asked at the start of a read, when the engine has passed every earlier chunk on: the
// confirmation travels behind them.
void AskForConfirmation(TolvaneBodyStream* body) {
  TBodyPacing* pacing = body->Pacing;
  if (!pacing || pacing->Delivered - pacing->Asked < TStreamedBody::kConfirmEvery) return;
  pacing->Asked = pacing->Delivered;
  const auto held = TGObjectPtr<TolvaneBodyStream>::Ref(body);
  pacing->Confirm([held, point = pacing->Delivered] { Confirmed(held.Get(), point); });
}

void ReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer data) {
  auto* body = reinterpret_cast<TolvaneBodyStream*>(stream);
  count = std::min(count, kMostPerRead);
  // A cancelled read goes through the task below, which reports the cancellation.
  const bool cancelled = g_cancellable_is_cancelled(cancellable);
  if (!cancelled) AskForConfirmation(body);
  if (!cancelled && tNested < kNestedReads && MayHandOut(body)) {
    const ssize_t n = ::read(body->Pipe, buffer, count);
    if (n > 0) {
      if (body->Pacing) body->Pacing->Delivered += static_cast<std::uint64_t>(n);
      auto* result = static_cast<TolvaneReadResult*>(g_object_new(tolvane_read_result_get_type(), nullptr));
      result->Source = G_OBJECT(g_object_ref(stream));
      result->UserData = data;
      result->Count = n;
      ++tNested;
      callback(G_OBJECT(stream), G_ASYNC_RESULT(result), data);
      --tNested;
      g_object_unref(result);
      return;
    }
    // Nothing yet, the end, or an error: through the main loop, as any other read.
  }
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, kReadPriority);
  if (g_task_return_error_if_cancelled(task)) return g_object_unref(task);
  // The result is delivered from an idle source at kReadPriority.
  if (MayHandOut(body) && TryRead(task, buffer, count)) return g_object_unref(task);
  auto* pending = new TPendingRead{task, buffer, count};
  if (cancellable) {
    pending->Cancelled = g_cancellable_source_new(cancellable);
    g_source_set_callback(pending->Cancelled, G_SOURCE_FUNC(PendingCancelled), pending, nullptr);
    g_source_attach(pending->Cancelled, g_main_context_get_thread_default());
  }
  if (MayHandOut(body)) {
    pending->Ready = g_unix_fd_source_new(body->Pipe, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_priority(pending->Ready, kReadPriority);
    g_source_set_callback(pending->Ready, G_SOURCE_FUNC(PendingReady), pending, nullptr);
    g_source_attach(pending->Ready, g_main_context_get_thread_default());
  } else {
    body->Pacing->Parked = pending;
  }
}

gssize ReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(result, tolvane_read_result_get_type())) {
    return reinterpret_cast<TolvaneReadResult*>(result)->Count;
  }
  return g_task_propagate_int(G_TASK(result), error);
}

// Synchronous readers wait on the pipe.
gssize ReadSync(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  const int pipe = reinterpret_cast<TolvaneBodyStream*>(stream)->Pipe;
  for (;;) {
    const ssize_t n = ::read(pipe, buffer, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd wait = {pipe, POLLIN, 0};
      ::poll(&wait, 1, -1);
      continue;
    }
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
}

gboolean CloseSync(GInputStream* stream, GCancellable*, GError**) {
  auto* body = reinterpret_cast<TolvaneBodyStream*>(stream);
  if (body->Pipe >= 0) ::close(body->Pipe);  // the producer's next write fails: it ends
  body->Pipe = -1;
  return TRUE;
}

void Finalize(GObject* object) {
  delete reinterpret_cast<TolvaneBodyStream*>(object)->Pacing;
  G_OBJECT_CLASS(tolvane_body_stream_parent_class)->finalize(object);
}

}  // namespace

TGObjectPtr<GInputStream> TStreamedBody::Start(std::shared_ptr<TDeferredContent> content, TConfirm confirm) {
  if (!content || !content->Produce) return {};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  const int reader = ends[0], writer = ends[1];
  // Refused beyond fs.pipe-max-size (1 MiB by default) or the user's pipe quota: the pipe then
  // keeps the kernel's 64 KiB, and the response still streams, only more often waiting.
  ::fcntl(writer, F_SETPIPE_SZ, kInFlight);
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
    ++producers.Count;
  }
  auto* body = static_cast<TolvaneBodyStream*>(g_object_new(tolvane_body_stream_get_type(), nullptr));
  body->Pipe = reader;
  if (confirm) body->Pacing = new TBodyPacing{std::move(confirm)};
  return TGObjectPtr<GInputStream>::Adopt(G_INPUT_STREAM(body));
}

bool TStreamedBody::ProduceHere(const TDeferredContent& content, const TDeferredContent::TWrite& write) {
  TProducers& producers = Producers();
  {
    std::lock_guard lock(producers.Mutex);
    if (producers.Stopped || !content.Produce) return false;
    ++producers.Count;
  }
  bool finished = true;
  try {
    content.Produce([&](std::span<const std::uint8_t> chunk) {
      // No lock: a late look at the flag costs one more chunk at most.
      if (producers.Stopped) throw EReaderGone{};
      write(chunk);
    });
  } catch (...) {
    finished = false;
  }
  std::lock_guard lock(producers.Mutex);
  --producers.Count;
  producers.Ended.notify_all();
  return finished;
}

void TStreamedBody::StopAll() {
  TProducers& producers = Producers();
  std::unique_lock lock(producers.Mutex);
  producers.Stopped = true;
  ::eventfd_write(producers.Stop, 1);
  producers.Ended.wait(lock, [&] { return producers.Count == 0; });
}

std::size_t TStreamedBody::Running() {
  TProducers& producers = Producers();
  std::lock_guard lock(producers.Mutex);
  return producers.Count;
}

}  // namespace tolvane

static void tolvane_body_stream_init(TolvaneBodyStream* self) {
  self->Pipe = -1;
  self->Pacing = nullptr;
}

static void tolvane_body_stream_class_init(TolvaneBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tolvane::Finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = tolvane::ReadSync;
  input->read_async = tolvane::ReadAsync;
  input->read_finish = tolvane::ReadFinish;
  input->close_fn = tolvane::CloseSync;
}

static void tolvane_read_result_init(TolvaneReadResult* self) {
  self->Source = nullptr;
  self->UserData = nullptr;
  self->Count = 0;
}

static void tolvane_read_result_class_init(TolvaneReadResultClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
    if (GObject* source = reinterpret_cast<TolvaneReadResult*>(object)->Source) g_object_unref(source);
    G_OBJECT_CLASS(tolvane_read_result_parent_class)->finalize(object);
  };
}

static void tolvane_read_result_iface_init(GAsyncResultIface* iface) {
  iface->get_user_data = [](GAsyncResult* result) -> gpointer { return reinterpret_cast<TolvaneReadResult*>(result)->UserData; };
  iface->get_source_object = [](GAsyncResult* result) -> GObject* {
    return G_OBJECT(g_object_ref(reinterpret_cast<TolvaneReadResult*>(result)->Source));
  };
  iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}
