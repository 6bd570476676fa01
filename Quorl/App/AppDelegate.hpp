#pragma once

// The application's one delegate: it opens the user's library as its only writer, builds the first
// tab's workspace (and with it the store every window shares), shows the first chat window, opens
// the links that reach the application, takes files and pictures dropped on a window as the
// draft's attachments and text as a new draft, and secures what memory holds before the
// application ends. The decisions live in plain types (`LaunchArguments`, `LinkQueue`, `openLink`,
// `startDraft`, `saveBeforeQuit`, `DraftAttachments`); this class only ties them to Qt.

#include "Quorl/App/InputIdleness.hpp"
#include "Quorl/App/LaunchArguments.hpp"
#include "Quorl/App/Links.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class QtScheduler;
class HTTPClient;
class OpenRouter;
class WindowShell;
class AppChrome;
class Workspace;
class FormulaImages;
class Notifier;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  using Arguments = LaunchArguments;

  // The modal questions the delegate asks; tests answer them.
  struct Dialogs {
    // Shows a failure the application cannot go on from.
    std::function<void(const std::string& error)> alert;
    // Asks after a failed save at quit; true for "Discard & Quit", false for "Keep Open".
    std::function<bool(const std::string& error)> discardAndQuit;
  };

  AppDelegate(QtScheduler& scheduler, Arguments arguments, Dialogs dialogs = {});
  ~AppDelegate() override;

  // Runs the live check in place of everything else; returns the process's exit status.
  static int runLiveCheck();

  // Opens the library and the first window, starts the first workspace's background work and
  // opens the links that arrived meanwhile. A library that cannot be opened ends in an alert,
  // leaves the file as it was and returns false: the caller then ends the application.
  bool launch();

  // Links from the desktop or a later launch: queued until the first workspace exists, then each
  // opened in the current workspace, in order, after a chat window is brought up.
  void openLinks(std::vector<std::string> links);
  // A later launch's arguments, handed over the session bus: its links are opened here. Answers
  // the sentence the later launch reports when it named another library or bad arguments.
  std::optional<std::string> receiveLaunch(const std::vector<std::string>& arguments,
                                           const std::string& workingFolder);
  // Text dropped on a window, as a new draft; false when nothing took it.
  bool startDraft(const std::string& text, Workspace* into = nullptr);

  // Asked to quit: secures drafts, places and held reply writes; on failure asks the user. True
  // when the application may end now.
  bool shouldTerminate();
  // The application ends: the current workspace prepares for it. Runs once.
  void willTerminate();

  WindowShell* shell() const { return shell_.get(); }
  // The run-finished notifications; none before launch.
  Notifier* notifier() const { return notifier_.get(); }
  // The application's one set of formula images; its typesetter starts with the first formula.
  FormulaImages* formulaImages() const { return formulas_.get(); }
  Workspace* current() const;
  const LinkQueue& links() const { return links_; }
  // The library file this instance writes; none before launch.
  const std::optional<std::filesystem::path>& libraryPath() const { return libraryPath_; }

 public Q_SLOTS:
  // Quits through `shouldTerminate`; the main menu's Quit and the last window's closing call it.
  void requestQuit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindows();
  void becameActive(bool active);
  // A chosen notification: brings a chat window up and shows the chat at the reply, in the window
  // that shows the chat when there is one.
  void openAnnounced(const std::string& chat, const std::string& message);

  QtScheduler& scheduler_;
  Arguments arguments_;
  Dialogs dialogs_;
  std::unique_ptr<HTTPClient> modelSession_;
  std::unique_ptr<HTTPClient> endpointSession_;
  std::unique_ptr<OpenRouter> router_;
  std::shared_ptr<FormulaImages> formulas_;
  std::unique_ptr<WindowShell> shell_;
  std::unique_ptr<AppChrome> chrome_;
  std::unique_ptr<Notifier> notifier_;
  std::optional<std::filesystem::path> libraryPath_;
  LinkQueue links_;
  std::optional<CancellationToken> keyWatch_;
  InputIdleness* idleness_ = nullptr;
  bool terminated_ = false;
};

} // namespace quorl
