// The gallery's driver: the application as `quorl` starts it, on the given library, with the
// Fusion style, which then takes the gallery's scenes and quits.
// Usage: quorl-gallery --library PATH --out FOLDER [SCENE...]

#include "Quorl/App/AppDelegate.hpp"
#include "Quorl/App/Gallery.hpp"
#include "Quorl/App/QtScheduler.hpp"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

// Reads the options, launches the application's delegate and runs the gallery from a zero timer,
// inside the event loop. The files' names go to standard output, errors to standard error. The
// exit status is 2 for missing options and 1 for a failed launch or gallery.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorl"));
  QApplication::setOrganizationName(QStringLiteral("Quorl"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  std::filesystem::path library;
  std::filesystem::path out;
  std::vector<std::string> scenes;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const std::string argument = arguments[i].toStdString();
    // An option counts only with a value after it. In "--library x --out", the last word lands
    // among the scenes, out stays empty and the usage message follows.
    if ((argument == "--library" || argument == "--out") && i + 1 < arguments.size()) {
      (argument == "--library" ? library : out) = arguments[++i].toStdString();
    } else {
      scenes.push_back(argument);
    }
  }
  if (library.empty() || out.empty()) {
    std::fprintf(stderr, "usage: quorl-gallery --library PATH --out FOLDER [SCENE...]\n");
    return 2;
  }
  quorl::QtScheduler scheduler;
  quorl::AppDelegate delegate(scheduler, {.library = library});
  if (!delegate.launch()) return 1;
  int status = 0;
  QTimer::singleShot(0, &application, [&] {
    try {
      for (const auto& file :
           quorl::runGallery(*delegate.shell(), scheduler, delegate.formulaImages(), out, scenes)) {
        std::printf("%s\n", file.c_str());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorl-gallery: %s\n", e.what());
      status = 1;
    }
    // Stands after the catch so that a failed gallery also leaves the event loop; main then
    // returns the status set above.
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}
