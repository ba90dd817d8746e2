/*
 * Takes over the preview pipe and turns its bytes into site data and callbacks. FromEnvironment
 * reads in blocking fashion until an "open" and then a "files" message have filled FSite, and
 * Watch then hands the same descriptor to the main loop, where Readable carries on with the same
 * FReader. A message may therefore be split over several reads, or several may come in one. The
 * link owns the descriptor and closes it when destroyed.
 */
#include "Runtime/Ui/PreviewLink.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tolvane {

namespace {
constexpr char kPreviewFdVariable[] = "TOLVANE_PREVIEW_FD";
}  // namespace

std::unique_ptr<TPreviewLink> TPreviewLink::FromEnvironment(std::string& error) {
  error.clear();
  const char* value = std::getenv(kPreviewFdVariable);
  if (!value) return nullptr;
  const std::string_view text(value);
  int fd = -1;
  // The whole text must be a number: "7" gives 7, while "7x" stops at the x and is refused. Empty
  // or overflowing text leaves fd at -1, which the range check below rejects.
  const bool number = std::from_chars(text.data(), text.data() + text.size(), fd).ptr == text.data() + text.size();
  ::unsetenv(kPreviewFdVariable);
  // Descriptors 0 to 2 are the standard streams, and F_GETFD fails on a number that is not open.
  if (!number || fd < 3 || ::fcntl(fd, F_GETFD) < 0) {
    error = "the preview pipe is not open";
    return nullptr;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // From here the link owns fd, so every failing exit below closes it.
  std::unique_ptr<TPreviewLink> link(new TPreviewLink(fd));
  char buffer[4096];
  bool opened = false;
  for (;;) {
    // Buffered messages are used up before the next read: one read may bring both, and reading
    // again would then block for nothing.
    if (auto m = link->FReader.Next()) {
      // "open" names the folder, the "files" right after it what it serves.
      if (!opened) {
        auto site = m->Kind == "open" ? DecodePreviewSite(m->Payload) : std::nullopt;
        if (!site) break;
        link->FSite = std::move(*site);
        opened = true;
        continue;
      }
      auto files = m->Kind == "files" ? DecodePreviewFiles(m->Payload) : std::nullopt;
      if (!files) break;
      link->FSite.Files = std::move(*files);
      return link;
    }
    if (link->FReader.Failed()) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    link->FReader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  error = "the preview pipe did not name a site folder";
  return nullptr;
}

TPreviewLink::~TPreviewLink() {
  if (FWatch) g_source_remove(FWatch);
  ::close(FFd);
}

void TPreviewLink::Watch(std::function<void()> onReload, std::function<void(const std::string&)> onSettings,
                         std::function<void()> onEnd) {
  FOnReload = std::move(onReload);
  FOnSettings = std::move(onSettings);
  FOnEnd = std::move(onEnd);
  FWatch = g_unix_fd_add(FFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &TPreviewLink::Readable, this);
}

gboolean TPreviewLink::Readable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<TPreviewLink*>(data);
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // Nothing was lost, so the watch stays and the main loop calls again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  bool end = n <= 0;
  if (!end) self->FReader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  // Handlers may close windows; none of them frees this link.
  while (!end) {
    auto m = self->FReader.Next();
    if (!m) break;
    if (m->Kind == "files") {
      // A list that cannot be decoded leaves the former one in force. Messages run in order, so a
      // "files" sent ahead of a "reload" is in place when the reload handler runs.
      if (auto files = DecodePreviewFiles(m->Payload)) self->FSite.Files = std::move(*files);
    } else if (m->Kind == "reload") {
      if (self->FOnReload) self->FOnReload();
    } else if (m->Kind == "settings") {
      if (self->FOnSettings) self->FOnSettings(m->Payload);
    }
  }
  if (self->FReader.Failed()) end = true;
  if (!end) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE ends the source, so its id is cleared first; the destructor would
  // otherwise remove a source that no longer exists.
  self->FWatch = 0;
  if (self->FOnEnd) self->FOnEnd();
  return G_SOURCE_REMOVE;
}

}  // namespace tolvane
