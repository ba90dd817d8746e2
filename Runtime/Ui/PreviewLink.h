// The runtime's preview mode: tolvane-pack preview starts the runtime without a publication
// and hands it a site folder over a private pipe (its descriptor in TOLVANE_PREVIEW_FD, taken
// out of the environment at once so that nothing the publication starts inherits it). Later
// messages on the pipe ask for a reload or new settings; the pipe's end means the author
// stopped the preview.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "Runtime/Core/PreviewMessages.h"

namespace tolvane {

class TPreviewLink {
public:
  // The link when this runtime was started for a preview, nullptr otherwise. Waits for the
  // packer's first message; when it is missing or malformed, returns nullptr with error set.
  static std::unique_ptr<TPreviewLink> FromEnvironment(std::string& error);
  ~TPreviewLink();
  TPreviewLink(const TPreviewLink&) = delete;
  TPreviewLink& operator=(const TPreviewLink&) = delete;

  // The folder, its settings and the files it serves (as the latest "files" message named them).
  const TPreviewSite& Site() const { return FSite; }

  // Calls the handlers from the main loop as messages arrive; onEnd once, when the packer has
  // gone (or sent something unreadable).
  void Watch(std::function<void()> onReload, std::function<void(const std::string&)> onSettings,
             std::function<void()> onEnd);

private:
  explicit TPreviewLink(int fd) : FFd(fd) {}
  static gboolean Readable(gint fd, GIOCondition condition, gpointer self);

  int FFd;
  guint FWatch = 0;
  TPreviewReader FReader;
  TPreviewSite FSite;
  std::function<void()> FOnReload, FOnEnd;
  std::function<void(const std::string&)> FOnSettings;
};

}  // namespace tolvane
