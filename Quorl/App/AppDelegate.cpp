/*
 * Runs the desktop application from launch to quit, and a separate live check that needs no
 * window. Launch opens the library, builds the network sessions, router, workspace, chrome and
 * window shell in dependency order, then connects application signals and store hooks. Later
 * events, such as links, second launches, focus changes, clicked notifications and drops, act on
 * the workspace that is current at that moment. Quitting first tries to save, may ask about
 * discarding edits, and then winds down once. Several view classes hold process-wide factories and
 * pointers set here, so destruction clears those that reach back into the delegate.
 */
#include "Quorl/App/AppDelegate.hpp"

#include "Quorl/Canvas/Widgets/CanvasView.hpp"

#include "Quorl/Agents/LiveCheck.hpp"
#include "Quorl/App/AppChrome.hpp"
#include "Quorl/App/LiveCheckMedia.hpp"
#include "Quorl/App/QtAlerts.hpp"
#include "Quorl/App/QtPasteboard.hpp"
#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/App/Quitting.hpp"
#include "Quorl/Canvas/Widgets/TrashBarView.hpp"
#include "Quorl/Composer/AssetStrip.hpp"
#include "Quorl/Composer/Widgets/AttachmentStripView.hpp"
#include "Quorl/Composer/Widgets/MadePicturesView.hpp"
#include "Quorl/Composer/Widgets/QtMicrophone.hpp"
#include "Quorl/Composer/Widgets/ThumbnailView.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/Widgets/ApplicationFormulaImages.hpp"
#include "Quorl/Passage/Widgets/FootnotePopoverView.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Picker/Widgets/CommandGridView.hpp"
#include "Quorl/Sharing/Announcement.hpp"
#include "Quorl/Sharing/Notifier.hpp"
#include "Quorl/Sharing/Widgets/DesktopNotifications.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Transcript/Widgets/AssetStripView.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/ConnectionSetup.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/ExternalEditor.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/ServerReplica.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Memory.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

#include <iostream>
#include <utility>

namespace quorl {

namespace {

void showAlert(const std::string& error) {
  // Plain text keeps Qt from rendering markup that happens to occur in an error message. exec()
  // blocks until the user closes the box.
  QMessageBox alert(QMessageBox::Critical, QStringLiteral("Quorl"), QString::fromStdString(error));
  alert.setTextFormat(Qt::PlainText);
  alert.exec();
}

// Returns true only when the discard button was clicked. Qt treats a lone RejectRole button as the
// escape button, so Escape or closing the box counts as keeping the application open.
bool askDiscardAndQuit(const std::string& error) {
  QMessageBox alert(QMessageBox::Warning, QStringLiteral("Quorl"), QString::fromStdString(error));
  alert.setTextFormat(Qt::PlainText);
  alert.setInformativeText(QString::fromUtf8(unsavedEditsText.data(), unsavedEditsText.size()));
  QPushButton* keep = alert.addButton(
      QString::fromUtf8(keepOpenButton.data(), keepOpenButton.size()), QMessageBox::RejectRole);
  // A single "&" would mark a keyboard key and vanish from the button.
  QPushButton* discard =
      alert.addButton(QString::fromUtf8(discardAndQuitButton.data(), discardAndQuitButton.size())
                          .replace(QLatin1Char('&'), QStringLiteral("&&")),
                      QMessageBox::DestructiveRole);
  // Enter must land on the choice that loses nothing.
  alert.setDefaultButton(keep);
  alert.exec();
  return alert.clickedButton() == discard;
}

// Two names of one library file are the same file when they resolve to the same path.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The error_code overloads don't throw, and weakly_canonical accepts a path whose last parts
  // don't exist yet. For example, /srv/x/../lib.db and /srv/lib.db both resolve to /srv/lib.db and
  // so count as one file.
  std::error_code error;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

} // namespace

// Needs a scheduler that outlives the delegate, since only a reference is kept. Dialogs left empty
// by the caller get the message boxes above; a caller can pass its own to answer without showing
// any. The view factories are installed here, before launch() creates the first window.
AppDelegate::AppDelegate(QtScheduler& scheduler, Arguments arguments, Dialogs dialogs)
    : scheduler_(scheduler), arguments_(std::move(arguments)), dialogs_(std::move(dialogs)) {
  if (!dialogs_.alert) dialogs_.alert = showAlert;
  if (!dialogs_.discardAndQuit) dialogs_.discardAndQuit = askDiscardAndQuit;
  // Links given on the command line arrived during the launch: the launch opens them.
  links_.receive(std::move(arguments_.links), false);
  // A moved-from vector has an unspecified value, so it is emptied explicitly.
  arguments_.links.clear();
  // Footnote popovers wait and watch the pointer on the application's queue, and show a note's
  // blocks as a message shows them.
  FootnotePopoverView::setScheduler(&scheduler_);
  TrashBarView::setAssetStripFactory(
      [](const std::vector<std::string>& pictures, const std::vector<Attachment>& files,
         QWidget* parent) -> QWidget* { return new AssetStripView(pictures, files, parent); });
  // A message's pictures are the composer's thumbnails: a reply's made pictures large, a short
  // prompt's one picture beside it, any other message's attachments in a read-only strip.
  MessageRowView::setAttachmentFactory(
      [](const std::shared_ptr<Workspace>& workspace, MessageRow::Attachments kind,
         const std::vector<std::string>& pictures, const std::vector<Attachment>& files,
         QWidget* parent) -> QWidget* {
        // The result may be null, for kind none or for beside without pictures. The other kinds
        // yield a view owned by the given parent.
        switch (kind) {
        case MessageRow::Attachments::madePictures:
          return new MadePicturesView(workspace, pictures, parent);
        case MessageRow::Attachments::beside: {
          if (pictures.empty()) return nullptr;
          auto* picture = new ThumbnailView(workspace, std::nullopt, parent);
          picture->setPicture(pictures.front(), QStringLiteral("Enlarge image 1"));
          // The lambda holds copies of the workspace pointer and the picture list, so a click
          // works for as long as the thumbnail lives. Index 0 is the picture shown here, the one
          // its label calls image 1.
          QObject::connect(picture, &ThumbnailView::enlarge, picture, [workspace, pictures] {
            workspace->setLightbox(AssetStrip::preview(pictures, 0));
          });
          return picture;
        }
        case MessageRow::Attachments::assetStrip:
          return new AttachmentStripView(workspace, pictures, files, parent);
        case MessageRow::Attachments::none:
          break;
        }
        return nullptr;
      });
  FootnotePopoverView::setContentFactory(
      [this](std::span<const MarkdownDocument::Block> blocks, double width,
             std::shared_ptr<PassageSelection> group) -> QWidget* {
        // formulas_ is read when a popover is built and not when the factory is installed, because
        // launch() creates it only later.
        return new MarkdownSectionsView(blocks, width, std::move(group), formulas_.get(),
                                        &scheduler_);
      });
}

// Takes things down in the reverse of their dependencies. The process-wide hooks cleared here hold
// this delegate, its scheduler or its formula images and would otherwise dangle. The trash bar and
// message row factories capture nothing of the delegate and stay installed.
AppDelegate::~AppDelegate() {
  // Windows closing below must not start a quit.
  if (qApp) QObject::disconnect(qApp, nullptr, this, nullptr);
  if (keyWatch_) keyWatch_->cancel();
  // The trace is shared by the process and outlives the delegate. The QPointer in the function set
  // by launch() is cleared only in the QObject base destructor, too late to protect members that
  // are already gone.
  PerformanceTrace::shared().foregroundPlace = [] { return std::optional<TracePlace>(); };
  // Windows (and with the last one the store and its library) go before the sessions they use;
  // what dresses them goes first.
  chrome_.reset();
  // unique_ptr::reset() empties the pointer before deleting the shell, so current() already
  // answers null while the windows close.
  shell_.reset();
  router_.reset();
  FootnotePopoverView::setScheduler(nullptr);
  FootnotePopoverView::setContentFactory({});
  CanvasView::setFormulas(nullptr);
  CommandGridView::setWindowSource({});
}

// Runs the check on its own scheduler, sessions and router, using none of the delegate's members,
// and returns the process exit status: 0 when it passed, 1 when it failed. The locals are declared
// so that the router is destroyed before the sessions and scheduler it was given.
int AppDelegate::runLiveCheck() {
  QtScheduler scheduler;
  HTTPClient modelSession;
  HTTPClient endpointSession;
  std::unique_ptr<OpenRouter> router;
  std::shared_ptr<LiveCheck> check;
  std::optional<int> status;
  // A null exception pointer means success. The status is stored as well as passed to exit(),
  // because exit() has no effect while no event loop is running.
  const auto report = [&status](std::exception_ptr failure) {
    if (!failure) {
      status = 0;
    } else {
      std::cerr << "Live check failed · " << errorText(failure, "Unknown error") << "\n"
                << std::flush;
      status = 1;
    }
    QCoreApplication::exit(*status);
  };
  try {
    // A library in memory: the user's library file is neither opened nor locked.
    std::unique_ptr<Library> library = Library::open(std::nullopt);
    if (const char* service = std::getenv("QUORL_CHECK_SERVICE")) {
      // The user's saved key never leaves for an address taken from the environment.
      router =
          std::make_unique<OpenRouter>(scheduler, modelSession,
                                       APIKeychain::openRouter("local.vrek.quorl.openrouter",
                                                               std::make_shared<MemoryKeychain>()),
                                       OpenRouter::environmentKey(), liveServiceAddress(service));
    } else {
      router = std::make_unique<OpenRouter>(scheduler, modelSession,
                                            APIKeychain::openRouter("local.vrek.quorl.openrouter"),
                                            OpenRouter::environmentKey());
    }
    WorkspaceServices services{.library = std::move(library),
                               .transport = router.get(),
                               .scheduler = &scheduler,
                               .endpointSession = &endpointSession,
                               .standardDefaults = std::make_shared<UserDefaults>(),
                               .localTransport = MCPPipes::factory(),
                               .pictures = std::make_shared<QtPictureReader>()};
    std::shared_ptr<Workspace> workspace = Workspace::first(std::move(services));
    RunQueue& runs = workspace->store().runQueue();
    runs.services.keepPicture = Picture::storedGeneratedImage;
    runs.writeInBackground(true);
    check = std::make_shared<LiveCheck>(LiveCheck::Setup{
        .workspace = std::move(workspace),
        .media = liveMedia(),
        .environment = [] { return EditorDesktop::processEnvironment(); },
        .temporaryFolder = std::filesystem::temp_directory_path(),
        .print = [](const std::string& line) { std::cout << line << "\n"
                                                         << std::flush; }});
  } catch (...) {
    report(std::current_exception());
    // The event loop hasn't started, so the failure is returned directly.
    return 1;
  }
  // Posted so that the check starts from the scheduler's queue. The references captured here stay
  // valid because this function doesn't return before the loop has ended.
  scheduler.post([&check, &report] { check->run(report); });
  // If a result is already in, the loop is skipped: its exit() call would have come too early to
  // end it.
  const int code = status ? *status : QApplication::exec();
  // The check and its hold on the workspace go first, then background work is waited for while the
  // router and sessions still exist.
  check.reset();
  scheduler.waitForBackground();
  // The loop's own code counts only if it ended without a report from the check.
  return status.value_or(code);
}

// Null before launch() has built the shell, after a failed launch and during destruction, so
// callers outside the launch test the result first.
Workspace* AppDelegate::current() const {
  return shell_ ? shell_->current() : nullptr;
}

// Returns false, after showing the error, when the library or anything needed for the first window
// can't be set up. Signals, store hooks and pending links come after that point, so a failed
// launch leaves none of them connected.
bool AppDelegate::launch() {
  PerformanceTrace& trace = PerformanceTrace::shared();
  try {
    trace.configure(UserDefaults().boolValue(PerformanceTrace::preference));
  } catch (const std::exception&) {
    // Unreadable defaults leave recording off.
  }
  // Functions kept by the trace, the notifier and the store capture this guarded pointer, which
  // turns null once the delegate is gone.
  QPointer<AppDelegate> weak(this);
  trace.foregroundPlace = [weak]() -> std::optional<TracePlace> {
    if (!weak || !weak->current()) return std::nullopt;
    return weak->current()->surface();
  };
  // The state signal connected below reports only changes, so the trace is told the starting state
  // here.
  trace.foreground(QGuiApplication::applicationState() == Qt::ApplicationActive);
  const std::optional<double> started = trace.start();

  try {
    std::unique_ptr<Library> library =
        arguments_.library ? Library::open(*arguments_.library) : Library::openApplication();
    // Read before the library is moved into the services. receiveLaunch() later compares it with
    // the library a second launch asks for.
    libraryPath_ = library->path();
    modelSession_ = std::make_unique<HTTPClient>();
    endpointSession_ = std::make_unique<HTTPClient>();
    router_ = OpenRouter::forApplicationLibrary(scheduler_, *modelSession_);
    std::optional<MCPServer> bundled;
    if (const auto folder = QCoreApplication::applicationDirPath().toStdString(); !folder.empty()) {
      try {
        bundled = bundledLibraryServer(folder, libraryPath_.value_or(std::filesystem::path()));
      } catch (const std::exception&) {
        // Without the agents' server beside the program there is no built-in library server.
      }
    }
    WorkspaceServices services{.library = std::move(library),
                               .transport = router_.get(),
                               .scheduler = &scheduler_,
                               .endpointSession = endpointSession_.get(),
                               .bundledLibrary = std::move(bundled),
                               .standardDefaults = std::make_shared<UserDefaults>(),
                               .localTransport = MCPPipes::factory(),
                               .pictures = std::make_shared<QtPictureReader>(),
                               .microphones = [this]() -> std::shared_ptr<Microphone> {
                                 return std::make_shared<QtMicrophone>(scheduler_);
                               }};
    std::unique_ptr<TabModel> first = TabModel::first(std::move(services));
    // What the engine keeps for the application: pictures a model drew are compacted off the
    // main queue, and a streaming reply's throttled writes never hold up the window.
    RunQueue& runs = first->workspace().store().runQueue();
    runs.services.keepPicture = Picture::storedGeneratedImage;
    runs.writeInBackground(true);
    formulas_ = makeApplicationFormulaImages(scheduler_, {}, &PerformanceTrace::shared());
    CanvasView::setFormulas(formulas_.get());
    shell_ = std::make_unique<WindowShell>();
    auto defaults = std::make_shared<UserDefaults>();
    // The shell's hooks below dereference chrome_, and chrome_ refers to the shell. Both must
    // therefore exist, and the hooks be set, before the first window opens.
    chrome_ = std::make_unique<AppChrome>(
        *shell_, AppChrome::Hooks{.quit = [this] { requestQuit(); }, .defaults = defaults});
    CommandGridView::setWindowSource(
        [this] { return chrome_ ? chrome_->commandWindow() : CommandWindow{}; });
    shell_->setHooks({.firstWindow = [this](ChatWindow& window) { chrome_->firstWindow(window); },
                      .windowOpened = [this](ChatWindow& window) { chrome_->windowOpened(window); },
                      .frames = defaults,
                      .clipboard = std::make_shared<QtClipboard>(),
                      .alerts = std::make_shared<QtAlerts>()});
    shell_->openWindow(std::move(first), true);
  } catch (const std::exception& e) {
    // Same order as in the destructor: the chrome refers to the shell, and the windows use the
    // router. The alert comes last, when no half-built window is left behind it.
    chrome_.reset();
    shell_.reset();
    router_.reset();
    dialogs_.alert(e.what());
    return false;
  }

  // The first window opened before the connection below was made, so it is prepared by a direct
  // call.
  watchWindows();
  connect(shell_.get(), &WindowShell::currentChanged, this, &AppDelegate::watchWindows);
  // Qt would otherwise quit by itself when the last window closes, past the question about unsaved
  // edits. The handler below decides and goes through requestQuit().
  QApplication::setQuitOnLastWindowClosed(false);
  connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] {
    if (quitsAfterLastWindowClosed(current())) requestQuit();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { becameActive(state == Qt::ApplicationActive); });
  // Covers quits that don't come through requestQuit(). When both paths run, the terminated_ flag
  // makes the second call do nothing.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::willTerminate);

  Workspace& first = *current();
  ConnectionSetup(first).startAgentsAtLaunch();
  // Compaction waits until the user has left keyboard and mouse alone for a moment.
  idleness_ = new InputIdleness(this);
  // Starts from the hooks the store already has and replaces only three, so the rest keep working.
  WorkspaceStore::Hooks storeHooks = first.store().hooks();
  storeHooks.sinceInput = [idleness = QPointer<InputIdleness>(idleness_)] {
    return idleness ? idleness->sinceInput() : std::nullopt;
  };
  // One notifier for the application, fed once by the store, whichever window is in front.
  notifier_ = std::make_unique<Notifier>(std::make_shared<DesktopNotifications>());
  notifier_->open = [weak](const std::string& chat, const std::string& message) {
    if (weak) weak->openAnnounced(chat, message);
  };
  notifier_->log = [](const std::string& line) { std::cerr << line << '\n'; };
  storeHooks.announce = [weak](const std::vector<RunQueue::Ended>& ended, Workspace& window) {
    if (!weak || !weak->notifier_) return;
    if (std::optional<Announcement> announcement = Announcement::finished(ended, window, [] {
          return QGuiApplication::applicationState() == Qt::ApplicationActive;
        })) {
      weak->notifier_->post(*announcement);
    }
  };
  std::vector<std::string> replicaFlags;
  if (arguments_.migrateVerifiedLocalLibrary) {
    replicaFlags.emplace_back(CloudReplica::migrateVerifiedLocalLibrary);
  }
  // The flags are captured by value because the store keeps this function beyond the end of
  // launch().
  storeHooks.makeReplica = [replicaFlags](WorkspaceStore& store) {
    return makeServerReplica(store, replicaFlags);
  };
  // Set before the cloud starts and compaction is scheduled, so that the replica factory and the
  // input clock are already in place.
  first.store().setHooks(std::move(storeHooks));
  first.reloading().startCloud();
  notifier_->install(first.store().prefs().get().notify);
  first.trash().scheduleTrashSweep();
  first.trash().scheduleCompaction();
  // These links arrived while there was no window, including those from the command line. The
  // current workspace is read again for each, as opening one may change it.
  for (const std::string& link : links_.takePending()) {
    if (Workspace* workspace = current()) openLink(link, *workspace);
  }
  const auto place = [&]() -> std::optional<TracePlace> {
    if (Workspace* workspace = current()) return workspace->surface();
    return std::nullopt;
  };
  trace.event("app.openLibrary", {.place = place, .since = started});
  return true;
}

// Without a current workspace the links stay queued in links_, and launch() opens them later.
// Otherwise a main window is shown first, and the window that ends up current is raised.
void AppDelegate::openLinks(std::vector<std::string> links) {
  const std::vector<std::string> now = links_.receive(std::move(links), current() != nullptr);
  if (!current()) return;
  shell_->showMainWindow();
  for (const std::string& link : now) {
    // Read again for each: opening a link may change which workspace is current.
    if (Workspace* workspace = current()) openLink(link, *workspace);
  }
  if (ChatWindow* window = shell_->currentWindow()) {
    window->raise();
    window->activateWindow();
  }
}

// Handles the arguments of a second launch inside the running application. Returns nothing when
// they were accepted, otherwise the message to report. Links are opened only after the library has
// been found to match.
std::optional<std::string> AppDelegate::receiveLaunch(const std::vector<std::string>& arguments,
                                                      const std::string& workingFolder) {
  LaunchArguments later;
  try {
    later = LaunchArguments::parse(arguments);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // A relative path is resolved against the second launch's folder, not this process's: /home/a
  // with lib.db gives /home/a/lib.db, while an absolute /srv/lib.db replaces the folder entirely.
  // Without a library argument the application's own library is meant, so a plain second launch is
  // refused when this one runs with a different file.
  const std::filesystem::path wanted = later.library
                                           ? std::filesystem::path(workingFolder) / *later.library
                                           : Library::applicationPath();
  if (libraryPath_ && !sameFile(wanted, *libraryPath_)) {
    return std::string("Quorl is already running with another library.");
  }
  openLinks(std::move(later.links));
  return std::nullopt;
}

// The given workspace wins over the current one. Returns false for empty text, without a target,
// or when no draft came of it; the drop handler uses that to refuse the drop.
bool AppDelegate::startDraft(const std::string& text, Workspace* into) {
  Workspace* target = into ? into : current();
  if (text.empty() || !target) return false;
  shell_->showMainWindow();
  // The qualifier is needed because this member function hides the free function of the same name.
  return quorl::startDraft(text, *target) != nullptr;
}

// Saving comes first, and the user is asked only when it fails. True means the quit may go on,
// either with everything saved or with the loss accepted.
bool AppDelegate::shouldTerminate() {
  Workspace* workspace = current();
  if (!workspace) return true;
  try {
    saveBeforeQuit(workspace->store());
    return true;
  } catch (const std::exception& e) {
    return dialogs_.discardAndQuit(e.what());
  }
}

void AppDelegate::willTerminate() {
  if (terminated_) return;
  // Set before any work, so that a second call arriving meanwhile returns at once.
  terminated_ = true;
  PerformanceTrace::shared().event("app.quit");
  if (shell_) shell_->applicationWillEnd();
  if (keyWatch_) keyWatch_->cancel();
  if (Workspace* workspace = current()) workspace->prepareForTermination();
}

void AppDelegate::requestQuit() {
  // The flag is tested first, so a quit already under way doesn't ask about unsaved edits again.
  if (terminated_ || !shouldTerminate()) return;
  willTerminate();
  QCoreApplication::quit();
}

void AppDelegate::becameActive(bool active) {
  PerformanceTrace::shared().foreground(active);
  // The heaps keep freed memory for the work in front of the user; behind, it goes back.
  if (!active) returnFreedMemory();
  // What the notifications said is in front of the user now.
  if (active && notifier_) notifier_->withdrawAll();
  // Cancelled on every change of state, so at most one watch runs, and none in the background.
  if (keyWatch_) keyWatch_->cancel();
  Workspace* workspace = current();
  if (!workspace) return;
  if (active) {
    // Follows a key another device shares while the application is in front.
    if (&workspace->store().transport() == router_.get()) {
      keyWatch_ = CancellationToken();
      router_->watchSharedKey(*keyWatch_);
    }
    // Chats whose thirty days ran out while the application was in the background go now.
    std::set<std::string> expired;
    // Taken once, so all chats are judged against the same moment. The ids are gathered before
    // deleting, which keeps the deletion out of the loop over the places.
    const Date now = Date::now();
    for (const auto& [chat, place] : workspace->store().places().get()) {
      if (place.expired(now)) expired.insert(chat);
    }
    try {
      workspace->trash().deleteForever(expired);
    } catch (const std::exception& e) {
      // A failed deletion becomes a notice and doesn't stop the cloud from catching up below.
      workspace->showNotice(e.what());
    }
    // Catches up with what other computers changed while the application was in the background.
    if (const std::shared_ptr<CloudReplica> cloud = workspace->store().cloud().get()) {
      cloud->foreground();
    }
    return;
  }
  // Reached only when the application goes to the background, as the active branch returns above.
  try {
    workspace->draftSaving().rememberMacPlace();
  } catch (const std::exception& e) {
    workspace->showNotice(e.what());
  }
}

// Opens the chat behind a clicked notification. The open may yield no workspace, and its window is
// held weakly, so both are tested before anything is brought forward.
void AppDelegate::openAnnounced(const std::string& chat, const std::string& message) {
  if (!shell_) return;
  shell_->showMainWindow();
  Workspace* workspace = current();
  if (!workspace) return;
  try {
    const std::shared_ptr<Workspace> shown = workspace->opening().open(chat, message);
    // The chat's own window comes forward, also when it was the current one behind another
    // application.
    if (const auto host = shown ? shown->hooks().window.lock() : nullptr) host->bringToFront();
  } catch (const std::exception& e) {
    workspace->showNotice(e.what());
  }
}

void AppDelegate::watchWindows() {
  if (!shell_) return;
  for (ChatWindow* window : shell_->windows()) {
    // This runs again whenever the current window changes; the property marks windows already
    // prepared, so each is set up once.
    if (window->property("quorl.drops").toBool()) continue;
    window->setProperty("quorl.drops", true);
    window->setAcceptDrops(true);
    window->installEventFilter(this);
  }
}

// Takes drags and drops over a chat window before the window does. Returning true consumes the
// event, whether accepted or ignored; other events, and dragged tabs, go on to the window.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return QObject::eventFilter(watched, event);
  }
  auto* window = qobject_cast<ChatWindow*>(watched);
  if (!window) return QObject::eventFilter(watched, event);
  // Valid for all three types, since Qt derives the drag enter and drag move events from
  // QDropEvent.
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* data = drop->mimeData();
  // A tab dragged onto a strip is the window's own to take.
  if (data && data->hasFormat(QString::fromLatin1(ChatTab::mimeType))) {
    return QObject::eventFilter(watched, event);
  }
  Workspace& workspace = window->tab().workspace();
  // Files and pictures become the shown draft's attachments; text starts a draft. Nothing lands
  // in a chat in the Trash.
  if (!data || workspace.isInTrash()) {
    drop->ignore();
    return true;
  }
  auto pasteboard = std::make_shared<QtPasteboard>(data);
  // Attachments are tried before text, so a drag offering both, such as a file with its path as
  // text, is attached and starts no draft.
  if (pasteboard->offersAttachments()) {
    // Entering and moving only signal that a drop would be taken. The short circuit leaves
    // dropAttachments() to the drop itself, whose result decides acceptance.
    if (type != QEvent::Drop || workspace.attachments().dropAttachments(pasteboard)) {
      // Copy tells the source to keep its data; after a move it might delete the original.
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
    } else {
      drop->ignore();
    }
    return true;
  }
  if (!data->hasText()) {
    drop->ignore();
    return true;
  }
  if (type == QEvent::Drop) {
    // The draft goes to the window under the pointer, which need not be the current one. Empty
    // text gives false, and the drop is refused.
    if (startDraft(data->text().toStdString(), &workspace)) {
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
    } else {
      drop->ignore();
    }
    return true;
  }
  // Text hovering over the window: accepted so that the drop can follow, with nothing started yet.
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  return true;
}

} // namespace quorl
