#pragma once

// The application's one delegate: it opens the user's library as its only writer, builds the first
// tab's workspace (and with it the store every window shares) and shows the first chat window.

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class QtScheduler;
class HTTPClient;
class OpenRouter;
class WindowShell;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  struct Arguments {
    // Another library file in place of the user's.
    std::optional<std::filesystem::path> library;
  };
  // The arguments after the program's name; none it does not know is an error sentence.
  static Arguments parseArguments(const std::vector<std::string>& arguments);

  AppDelegate(QtScheduler& scheduler, Arguments arguments);
  ~AppDelegate() override;

  // Opens the library and the first window. A library that cannot be opened ends in an alert and
  // returns false: the caller then ends the application.
  bool launch();

  // The windows, once launched.
  WindowShell* shell() const { return shell_.get(); }

 private:
  QtScheduler& scheduler_;
  Arguments arguments_;
  std::unique_ptr<HTTPClient> modelSession_;
  std::unique_ptr<HTTPClient> endpointSession_;
  std::unique_ptr<OpenRouter> router_;
  std::unique_ptr<WindowShell> shell_;
};

} // namespace quorl
