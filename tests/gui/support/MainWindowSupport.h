// A publication packed from a few site files, opened as the program's own (ExeHtmlSite) and its
// main window created, for the window tests: the shared set-up and the matching tear-down.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Ui/MainForm.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "MainLoopSupport.h"
#include "ShellTestSupport.h"

namespace tolvane::testing {

// The view has finished loading a page.
inline bool Loaded(WebKitWebView* view) {
  return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) &&
         webkit_web_view_get_estimated_load_progress(view) >= 1.0;
}

class TMainWindowTest : public ::testing::Test {
protected:
  void TearDown() override { CloseMainWindow(); }

  // Packs files (index.html among them) with settings, opens the publication and creates its
  // main window, not shown yet. beforeOpen may change the packed file first (damage it).
  void CreateMainWindow(const std::map<std::string, std::string>& files, const std::vector<std::string>& settings,
                        const std::function<void(const std::filesystem::path&)>& beforeOpen = {}) {
    FPublication = std::make_unique<TPublication>(files, settings);
    if (beforeOpen) beforeOpen(FPublication->Path);
    TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(FPublication->Path.string());
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    FSite = std::move(opened.Site);
    ExeHtmlSite = FSite.get();
    FForm = TMainForm::Create();
    ASSERT_TRUE(FForm);
  }
  // Shows the window and waits until its first page has loaded and ready() holds.
  void ShowAndLoad(const std::function<bool()>& ready = {}) {
    FForm->Show();
    ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && (!ready || ready()); }));
  }
  // The window, its pop-ups and the publication go, in that order; again is harmless.
  void CloseMainWindow() {
    FForm.reset();
    TBrowserForm::FreePopups();
    ExeHtmlSite = nullptr;
    FSite.reset();
  }
  WebKitWebView* View() const { return FForm->BrowserForm()->WebBrowser; }

  std::unique_ptr<TPublication> FPublication;
  std::unique_ptr<TExeHtmlSite> FSite;
  std::unique_ptr<TMainForm> FForm;
};

}  // namespace tolvane::testing
