/*
 * Works out which GStreamer elements are absent for a sound or for a page's media, and shows the
 * reader what to install. For page media, a content type is mapped to needs, and a need is met by
 * one installed element of its list. Two paths lead to the media message: CheckMedia looks the
 * type up before queuing the message on the main loop, while PermissionRequest answers the
 * engine's own request. Both pass through FirstTime, whose set they share. Sounds have a fixed
 * element list and a flag of their own.
 */
#include "Shared/Ui/Media/MissingParts.h"

#include <gst/gst.h>

#include <set>

#include "Shared/Ui/Media/GStreamerStart.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

namespace {

// Looks only in GStreamer's registry and creates no element. GStreamer must have been started
// first, which MissingMediaParts makes sure of. A found factory comes with a reference, which is
// dropped here.
bool HasElement(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

// One thing a format needs: any one of the elements does, and where Debian puts them.
struct TNeed {
  const char* What;
  std::vector<const char*> Elements;
  const char* Packages;
};

const TNeed kPlayer{"media player (playbin)", {"playbin"}, "gstreamer1.0-plugins-base"};
const TNeed kWebmDemuxer{"WebM demuxer", {"matroskademux"}, "gstreamer1.0-plugins-good"};
const TNeed kVpxDecoder{"VP8/VP9 video decoder", {"vp8dec", "vp9dec", "avdec_vp8", "avdec_vp9"}, "gstreamer1.0-plugins-good or gstreamer1.0-libav"};
const TNeed kOggDemuxer{"Ogg demuxer", {"oggdemux"}, "gstreamer1.0-plugins-base"};
const TNeed kVorbisOpusDecoder{"Vorbis/Opus audio decoder", {"vorbisdec", "opusdec", "avdec_vorbis"}, "gstreamer1.0-plugins-base"};
const TNeed kTheoraDecoder{"Theora video decoder", {"theoradec"}, "gstreamer1.0-plugins-base"};
const TNeed kMp4Demuxer{"MP4 demuxer", {"qtdemux"}, "gstreamer1.0-plugins-good"};
const TNeed kH264Decoder{"H.264 video decoder", {"avdec_h264", "openh264dec"}, "gstreamer1.0-libav"};
const TNeed kAacDecoder{"AAC audio decoder", {"avdec_aac", "faad", "fdkaacdec"}, "gstreamer1.0-libav"};
const TNeed kMp3Decoder{"MP3 audio decoder", {"mpg123audiodec", "avdec_mp3"}, "gstreamer1.0-plugins-good"};
const TNeed kWavParser{"WAV parser", {"wavparse"}, "gstreamer1.0-plugins-good"};
const TNeed kFlacDecoder{"FLAC audio decoder", {"flacdec", "avdec_flac"}, "gstreamer1.0-plugins-good"};

// The formats pages use most, by the content type the media path serves them with.
std::vector<const TNeed*> NeedsOf(const std::string& type) {
  // The pointers lead to the constants above, which last for the whole run, so the returned list
  // can be kept or extended freely.
  if (type == "video/webm") return {&kWebmDemuxer, &kVpxDecoder, &kVorbisOpusDecoder};
  if (type == "audio/webm") return {&kWebmDemuxer, &kVorbisOpusDecoder};
  if (type == "video/ogg") return {&kOggDemuxer, &kTheoraDecoder, &kVorbisOpusDecoder};
  if (type == "audio/ogg") return {&kOggDemuxer, &kVorbisOpusDecoder};
  if (type == "video/mp4" || type == "video/quicktime") return {&kMp4Demuxer, &kH264Decoder, &kAacDecoder};
  if (type == "audio/mp4" || type == "audio/aac" || type == "audio/x-m4a") return {&kMp4Demuxer, &kAacDecoder};
  if (type == "audio/mpeg") return {&kMp3Decoder};
  if (type == "audio/wav" || type == "audio/x-wav" || type == "audio/vnd.wave") return {&kWavParser};
  if (type == "audio/flac" || type == "audio/x-flac") return {&kFlacDecoder};
  // An unknown type yields no needs, so nothing is reported as missing for it.
  return {};
}

// Each missing part is said once per run, whichever road found it.
bool FirstTime(const std::string& part) {
  // Parts are told apart by their whole text. The set has no lock, so calls must stay on the main
  // thread.
  static std::set<std::string> told;
  return told.insert(part).second;
}

// Gives null when no window of the program is active; the message then has no parent. Only the
// list is freed, since the windows in it are not owned here.
GtkWindow* ActiveWindow() {
  GtkWindow* active = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (gtk_window_is_active(GTK_WINDOW(w->data))) active = GTK_WINDOW(w->data);
  }
  g_list_free(windows);
  return active;
}

}  // namespace

std::vector<std::string> TMissingParts::MissingMediaParts(const std::string& contentType) {
  std::vector<const TNeed*> needs = NeedsOf(contentType);
  if (needs.empty()) return {};
  // Without GStreamer no element can be looked up, so the library itself is the single missing
  // part.
  if (!GStreamerStarted()) return {"GStreamer (libgstreamer1.0-0)"};
  // Every known type needs the player. It is added only after the check for an empty list, or
  // unknown types would be reported too.
  needs.insert(needs.begin(), &kPlayer);
  std::vector<std::string> missing;
  for (const TNeed* need : needs) {
    bool found = false;
    // One hit is enough, and the lookups stop there: for "video/webm" with only avdec_vp9 among
    // the video decoders, the VP8/VP9 need is met. If matroskademux is absent, the result holds
    // "WebM demuxer (gstreamer1.0-plugins-good)".
    for (const char* element : need->Elements) found = found || HasElement(element);
    if (!found) missing.push_back(std::string(need->What) + " (" + need->Packages + ")");
  }
  return missing;
}

void TMissingParts::CheckMedia(const std::string& contentType) {
  std::vector<std::string> missing = MissingMediaParts(contentType);
  if (missing.empty()) return;
  // The list goes to the idle source, whose destroy function deletes it once the callback has
  // returned.
  auto* parts = new std::vector<std::string>(std::move(missing));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        for (const std::string& part : *static_cast<std::vector<std::string>*>(data)) {
          // Asked here and not in the calling thread, because the set is unlocked. Two checks
          // queued for the same part thus give one message.
          if (!FirstTime(part)) continue;
          TApplication::Guard([&] { TApplication::MessageBox(ActiveWindow(), MediaPluginMessage(part), GTK_MESSAGE_WARNING); });
        }
        return G_SOURCE_REMOVE;
      },
      parts, +[](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
}

std::vector<TMissingParts::TElement> TMissingParts::MissingSoundElements() {
  // The elements of the sound pipeline (see TSoundPlayer) and where Debian puts them.
  static const TElement kElements[] = {
      {"giostreamsrc", "gstreamer1.0-plugins-base"},
      {"wavparse", "gstreamer1.0-plugins-good"},
      {"audioconvert", "gstreamer1.0-plugins-base"},
      {"audioresample", "gstreamer1.0-plugins-base"},
      {"autoaudiosink", "gstreamer1.0-plugins-good"},
  };
  std::vector<TElement> missing;
  if (!GStreamerStarted()) {
    missing.push_back({"GStreamer", "libgstreamer1.0-0"});
    return missing;
  }
  for (const TElement& e : kElements) {
    GstElementFactory* factory = gst_element_factory_find(e.Name.c_str());
    if (factory) {
      gst_object_unref(factory);
    } else {
      missing.push_back(e);
    }
  }
  return missing;
}

bool TMissingParts::CheckSound(GtkWindow* parent) {
  static bool told = false;
  const std::vector<TElement> missing = MissingSoundElements();
  if (missing.empty()) return true;
  // One message names everything missing, so a single flag is enough. Later calls show nothing but
  // still return false.
  if (!told) {
    told = true;
    std::string names, packages;
    for (const TElement& e : missing) {
      names += (names.empty() ? "\"" : ", \"") + e.Name + "\"";
      // A package is listed once even if several elements come from it: with wavparse and
      // autoaudiosink missing, both names appear but gstreamer1.0-plugins-good only once. The
      // substring search works because no package name in the list is part of another.
      if (packages.find(e.Package) == std::string::npos) packages += (packages.empty() ? "" : ", ") + e.Package;
    }
    TApplication::MessageBox(parent,
                             "Sounds cannot be played: GStreamer's " + names +
                                 (missing.size() == 1 ? " is" : " are") +
                                 " not installed on this computer (on Debian and Ubuntu: " + packages + ").",
                             GTK_MESSAGE_WARNING);
  }
  return false;
}

std::string TMissingParts::MediaPluginMessage(const std::string& description) {
  return "The audio or video of this page cannot be played: GStreamer's " + description +
         " is not installed on this computer.";
}

bool TMissingParts::PermissionRequest(WebKitWebView& view, WebKitPermissionRequest* request) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) return false;
  const char* raw = webkit_install_missing_media_plugins_permission_request_get_description(
      WEBKIT_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request));
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The program installs nothing itself; the reader learns what is missing.
  webkit_permission_request_deny(request);
  // A null or empty description falls back to a general phrase. That phrase is also the key for
  // FirstTime, so all plugins without a description share one message.
  const std::string description = raw && *raw ? raw : "plugin for this format";
  // The request has already been denied, so it counts as handled even when the reader was told
  // before.
  if (!FirstTime(description)) return true;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(&view));
  // A view that is not inside a window has a top widget that is no window; the message is then
  // shown without a parent.
  TApplication::MessageBox(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, MediaPluginMessage(description),
                           GTK_MESSAGE_WARNING);
  return true;
}

void TMissingParts::WatchMediaPlugins(WebKitWebView* view) {
  // Denied and answered even when the message cannot be shown.
  Connect<&TMissingParts::PermissionRequest, true>(view, "permission-request");
}

}  // namespace tolvane
