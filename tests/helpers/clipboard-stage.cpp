// A workspace whose copies reach the desktop's clipboard through the application's clipboard, for
// the whole-window scene of copies (tests/scenes). Its chat holds one prompt with a picture; the
// stage copies that message with a caption, prints "copied" (or "failed TEXT") and keeps running,
// the clipboard's owner, until its input closes.
// Usage: clipboard-stage

#include "Quorl/App/QtPasteboard.hpp"
#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A 2×2 PNG.
const std::string stagePNG("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00"
                           "\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00"
                           "\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x60"
                           "\xf2\x3f\x00\x1b\xf2\x03\xfd\xf3\xe7\x4b\xb1\x00\x00\x00\x00\x49\x45"
                           "\x4e\x44\xae\x42\x60\x82",
                           74);

} // namespace

// Sets up the workspace first and acts on it only once the event loop runs. The services hold
// plain pointers to the scheduler, the HTTP client and the transport, so those locals are declared
// before the tab and, being destroyed in reverse order, outlive it.
int main(int argc, char** argv) {
  using namespace quorl;
  QApplication application(argc, argv);
  QtScheduler scheduler;
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  const std::filesystem::path root = folder.path().toStdString();
  std::filesystem::create_directories(root / "config");

  std::unique_ptr<Library> library = Library::open(root / "library.sqlite3");
  ChatStore(*library).save(Chat{.id = "A", .title = "Pictures"}, true, TitleSource::manual);
  Message prompt{.id = "p", .role = Role::user, .text = "A caption"};
  // The picture goes into the library first, since the message names it only by the string that
  // store returns.
  prompt.info.images = std::vector<std::string>{
      library->transaction([&] { return AttachmentStore(*library).store(stagePNG); })};
  ChatStore(*library).insert(prompt, "A");
  // Written while this function still holds the library: the move into the services below leaves
  // the local pointer null.
  library->set("last", std::string("A"));

  HTTPClient http;
  // The key store lives in memory and the base address is the loopback one, so the stage needs
  // neither the desktop's keychain nor a remote service.
  OpenRouter service(scheduler, http,
                     APIKeychain("stage", "stage", "stage", std::make_shared<MemoryKeychain>()), "",
                     "http://127.0.0.1:9/");
  WorkspaceServices services{.library = std::move(library),
                             .transport = &service,
                             .scheduler = &scheduler,
                             .endpointSession = &http,
                             .standardDefaults =
                                 std::make_shared<UserDefaults>("Quorl", root / "config"),
                             .keychain = std::make_shared<MemoryKeychain>(),
                             .localTransport = MCPPipes::factory()};
  std::shared_ptr<TabModel> tab = TabModel::first(std::move(services));
  Workspace& workspace = tab->workspace();
  // Changes a copy and hands it back whole, so the hooks other than the clipboard stay as the tab
  // set them.
  WindowHooks hooks = workspace.hooks();
  hooks.clipboard = std::make_shared<QtClipboard>();
  workspace.setHooks(std::move(hooks));

  // A zero timer fires only once exec() has started, so the copy is made inside a running event
  // loop.
  QTimer::singleShot(0, [&] {
    try {
      workspace.forks().copyMessage(*workspace.tree().get().find("p"));
      std::printf("copied %s\n", workspace.notice().get().c_str());
    } catch (const std::exception& e) {
      // Caught here because an exception must not pass through Qt's event loop. The process keeps
      // running after a failure too, until its input closes.
      std::printf("failed %s\n", e.what());
    }
    // Output to a pipe is buffered, and the process does not end here, so without the flush a
    // reader could wait for the line indefinitely.
    std::fflush(stdout);
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    // Reading also drains the input; unread bytes would make the notifier fire again and again. A
    // result of 0 is the end of input and a negative one an error, and both quit.
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) application.quit();
  });
  return application.exec();
}
