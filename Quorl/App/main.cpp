#include "Quorl/App/AppDelegate.hpp"
#include "Quorl/App/AppTrace.hpp"
#include "Quorl/App/PreferencesMigration.hpp"
#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/App/SingleInstance.hpp"
#include "QuorlCore/Platform/Memory.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// SIGTERM and SIGINT (a logout, `kill`, ^C in a terminal) quit as the Quit command does, so drafts
// and held replies are secured: the handler only writes a byte that the event loop reads.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void quitOnSignals(quorl::AppDelegate& delegate) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &delegate);
  QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
    delegate.requestQuit();
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
  // Before any thread: every heap of the process follows it.
  quorl::keepFreedMemory();
  quorl::growHeapInLargePages();
  quorl::ProcessArguments::set(argc, argv);
  // Before the application object: the defaults it reads must already hold the migrated keys.
  quorl::migrateDevelopmentPreferences(std::string(quorl::UserDefaults::applicationDomain));

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorl"));
  QApplication::setOrganizationName(QStringLiteral("Quorl"));
  QGuiApplication::setDesktopFileName(QStringLiteral("quorl"));
  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1)) {
    arguments.push_back(argument.toStdString());
  }
  quorl::LaunchArguments parsed;
  try {
    parsed = quorl::LaunchArguments::parse(arguments);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  if (parsed.liveCheck) return quorl::AppDelegate::runLiveCheck();

  // A later launch hands its arguments to the running instance and ends.
  quorl::SingleInstance instance;
  if (instance.claim() == quorl::SingleInstance::Claim::taken) {
    if (const auto refusal = instance.handOff(arguments, QDir::currentPath().toStdString())) {
      std::cerr << *refusal << "\n";
      return 1;
    }
    return 0;
  }

  quorl::QtScheduler scheduler;
  quorl::AppTrace trace(quorl::PerformanceTrace::shared());
  quorl::AppDelegate delegate(scheduler, std::move(parsed));
  instance.setReceiver(
      [&delegate](const std::vector<std::string>& later, const std::string& folder) {
        return delegate.receiveLaunch(later, folder);
      });
  if (!delegate.launch()) return 1;
  // The start's chat is open and its window about to paint.
  QTimer::singleShot(0, [] { quorl::restoreHeapStep(); });
  quitOnSignals(delegate);
  return QApplication::exec();
}
