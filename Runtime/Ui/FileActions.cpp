#include "Runtime/Ui/FileActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/LinkDecision.h"
#include "Runtime/Core/LocalPath.h"
#include "Runtime/Core/RequestResolver.h"
#include "Shared/Core/FileKinds.h"
#include "Shared/Core/ProgramFile.h"
#include "Shared/Core/TemporalFiles.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Media/MissingParts.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/SysUtils.h"

namespace tolvane {

namespace {

// Writes bytes to path so that the file is complete before anyone sees it under its name: a
// hidden new file beside it, flushed, then renamed over path. A failure leaves path as it was.
void WriteWhole(const std::string& path, std::string_view bytes) {
  const std::size_t slash = path.rfind('/');
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  // Mode 0666 less the umask: the saved file is the reader's, like any file a program saves.
  const int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot save \"" + path + "\"");
  }
  int error = 0;
  for (std::size_t done = 0; error == 0 && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (error == 0 && fdatasync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "cannot save \"" + path + "\"");
  }
}

}  // namespace

TFileActions::TFileActions(GtkWindow* owner, std::string rootDir, const std::string& extractExts,
                           const std::string& executeExts)
    : FOwner(owner),
      FAppRootDir(std::move(rootDir)),
      FSaveList(ParseExtensionList(extractExts)),
      FRunList(ParseExtensionList(executeExts)),
      FFileSaveDialog(owner) {}

std::string TFileActions::ProgramDir() {
  if (!FProgramDirOverride.empty()) return FProgramDirOverride;
  const std::string self = ProgramFilePath();
  const TGCharPtr dir(g_path_get_dirname(self.empty() ? "." : self.c_str()));
  std::string path = dir.get();
  if (path.back() != '/') path += '/';
  return path;
}

GtkWindow* TFileActions::MessageParent() const {
  return FOwner && gtk_widget_get_visible(GTK_WIDGET(FOwner)) ? FOwner : nullptr;
}

bool TFileActions::HandleDownloableFiles(const std::string& url) {
  const TLinkDecision link = DecideLink(url, FSaveList, FRunList);
  if (!link.Handled()) return false;
  try {
    const std::string entry = FindLinkEntry(ExeHtmlSite->Store(), link);
    for (int i = 0; i < link.SaveCount; ++i) {
      FFileSaveDialog.DefaultExt = link.Extension;
      FFileSaveDialog.Filter = AsciiUpper(link.Extension) + "|*." + link.Extension;
      if (!entry.empty()) SaveLink(entry, link.Extension);
    }
    for (int i = 0; i < link.RunCount; ++i) {
      if (!entry.empty()) RunLink(entry, link.Extension);
    }
  } catch (const std::exception& e) {
    // The navigation is cancelled all the same: the reader sees why nothing was saved or run.
    TApplication::ShowException(e);
  }
  return true;
}

void TFileActions::SaveLink(const std::string& entry, const std::string&) {
  if (!FFileSaveDialog.Execute()) return;
  TMemoryStream stream;
  if (!ExtractWhole(entry, entry, stream)) return;
  WriteWhole(FFileSaveDialog.FileName, stream.View());
  ShellOpen(FFileSaveDialog.FileName, FFileSaveDialog.FileName);
}

void TFileActions::ShellOpen(const std::string& path, const std::string& shownName) {
  const TShellResult opened = TSysUtils::ShellOpen(path, "");
  if (!opened) {
    TApplication::MessageBox(MessageParent(), "File \"" + shownName + "\" can't be opened. Error message: " +
                                                  opened.Error + ".");
  }
}

bool TFileActions::ExtractWhole(const std::string& entry, const std::string& shownName,
                                TMemoryStream& stream) {
  const TExtractResult result = ExeHtmlSite->Store().Extract(ExeHtmlSite->Store().FindFile(entry), stream);
  if (result == TExtractResult::Ok || result == TExtractResult::Empty) return true;
  // A damaged entry is never handed on in part: a program would take the prefix for the file.
  TApplication::MessageBox(MessageParent(), FormatReadError(shownName, ToString(result)));
  return false;
}

std::string TFileActions::TemporaryCopy(const std::string& entry, const std::string& shownName,
                                        const std::string& extension) {
  TMemoryStream stream;
  if (!ExtractWhole(entry, shownName, stream)) return {};
  // A program must be executable for its owner to be started, from a folder that lets programs
  // run; nothing else is.
  const bool program = IsNativeProgram(stream.View());
  const std::string dir = program ? TSysUtils::GetRunnableDir() : TSysUtils::GetTemporalDir();
  if (dir.empty()) {
    TSysUtils::TellNothingCanRun();
    return {};
  }
  const std::string path = TTemporalFiles::WriteNew(dir, extension, stream.View(), program);
  if (TemporalFiles) TemporalFiles->Add(path);
  return path;
}

void TFileActions::RunLink(const std::string& entry, const std::string& extension) {
  const std::string copy = TemporaryCopy(entry, entry, "." + extension);
  if (!copy.empty()) ShellOpen(copy, entry);
}

bool TFileActions::OpenFile(const std::string& filePath) {
  const std::string trimmed = TStrUtils::RemoveSideSlashes(filePath);
  if (const auto local = FindBesideProgram(ProgramDir(), trimmed)) {
    ShellOpen(*local, filePath);
    return true;
  }
  const std::string archivePath = FAppRootDir + "/" + trimmed;
  if (ExeHtmlSite->Store().FindFile(archivePath) >= 0) {
    // The copy's name keeps the entry's extension so the desktop picks the right program; a
    // "/" after the last dot (a dotted folder, no extension) gives none.
    std::string extension(ExtensionOf(archivePath));
    if (extension.find('/') != std::string::npos) extension.clear();
    const std::string copy = TemporaryCopy(archivePath, filePath, extension);
    if (copy.empty()) return false;  // the reader was told why
    ShellOpen(copy, filePath);
    return true;
  }
  TApplication::MessageBox(MessageParent(), "File \"" + filePath + "\" do not exists.");
  return false;
}

bool TFileActions::PlayWavSound(const std::string& wavPath, bool loop) {
  const std::string archivePath = FAppRootDir + "/" + TStrUtils::RemoveSideSlashes(wavPath);
  if (ExeHtmlSite->Store().FindFile(archivePath) < 0) return false;
  try {
    auto sound = std::make_shared<TMemoryStream>();
    if (!ExtractWhole(archivePath, wavPath, *sound)) return false;  // the playing sound goes on
    if (!TMissingParts::CheckSound(MessageParent())) return false;
    return TSysUtils::PlaySoundFromStream(std::move(sound), loop);
  } catch (const std::exception& e) {
    TApplication::MessageBox(MessageParent(), FormatReadError(wavPath, e.what()));
    return false;
  }
}

}  // namespace tolvane
