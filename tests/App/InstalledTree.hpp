#pragma once

// The build installed into a folder of its own, as a package or `cmake --install` would, for tests
// of what the installed programs find beside themselves.

#include "tests/Store/LibraryTestSupport.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

namespace quorl::testing {

class InstalledTreeTest : public ::testing::Test {
 public:
  void SetUp() override {
    QProcess install;
    install.start(QStringLiteral(QUORL_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(QUORL_BUILD_FOLDER),
                   QStringLiteral("--prefix"), QString::fromStdString(prefix.string())});
    ASSERT_TRUE(install.waitForFinished(300000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
  }

  TemporaryFolder folder;
  std::filesystem::path prefix = folder.path() / "usr";
  std::filesystem::path programs = prefix / QUORL_INSTALLED_PROGRAM_FOLDER;
};

} // namespace quorl::testing
