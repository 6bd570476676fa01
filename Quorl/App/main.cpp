#include "Quorl/App/AppDelegate.hpp"
#include "Quorl/App/AppTrace.hpp"
#include "Quorl/App/QtScheduler.hpp"

#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorl"));
  QApplication::setOrganizationName(QStringLiteral("Quorl"));
  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1)) {
    arguments.push_back(argument.toStdString());
  }
  quorl::AppDelegate::Arguments parsed;
  try {
    parsed = quorl::AppDelegate::parseArguments(arguments);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  quorl::QtScheduler scheduler;
  quorl::AppTrace trace;
  quorl::AppDelegate delegate(scheduler, std::move(parsed));
  if (!delegate.launch()) return 1;
  return QApplication::exec();
}
