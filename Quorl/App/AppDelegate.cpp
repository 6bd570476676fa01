#include "Quorl/App/AppDelegate.hpp"

#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include <QCoreApplication>
#include <QMessageBox>

#include <utility>

namespace quorl {

AppDelegate::Arguments AppDelegate::parseArguments(const std::vector<std::string>& arguments) {
  Arguments parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--library") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        throw AppError("--library needs the path of a library file.");
      }
      parsed.library = std::filesystem::path(arguments[++i]);
    } else {
      throw AppError("Quorl doesn’t know the option “" + argument + "”.");
    }
  }
  return parsed;
}

AppDelegate::AppDelegate(QtScheduler& scheduler, Arguments arguments)
    : scheduler_(scheduler), arguments_(std::move(arguments)) {}

AppDelegate::~AppDelegate() {
  // Windows (and with the last one the store and its library) go before the sessions they use.
  shell_.reset();
  router_.reset();
}

bool AppDelegate::launch() {
  try {
    std::unique_ptr<Library> library =
        arguments_.library ? Library::open(*arguments_.library) : Library::openApplication();
    modelSession_ = std::make_unique<HTTPClient>();
    endpointSession_ = std::make_unique<HTTPClient>();
    router_ = OpenRouter::forApplicationLibrary(scheduler_, *modelSession_);
    std::optional<MCPServer> bundled;
    if (const auto folder = QCoreApplication::applicationDirPath().toStdString(); !folder.empty()) {
      try {
        bundled = bundledLibraryServer(folder,
                                       library->path().value_or(std::filesystem::path()).string());
      } catch (const std::exception&) {
        // Without the agents' server beside the program there is no built-in library server.
      }
    }
    WorkspaceServices services{.library = std::move(library),
                               .transport = router_.get(),
                               .scheduler = &scheduler_,
                               .endpointSession = endpointSession_.get(),
                               .bundledLibrary = std::move(bundled),
                               .localTransport = MCPPipes::factory()};
    shell_ = std::make_unique<WindowShell>();
    shell_->openWindow(TabModel::first(std::move(services)), true);
    return true;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Quorl"), QString::fromUtf8(e.what()));
    return false;
  }
}

} // namespace quorl
