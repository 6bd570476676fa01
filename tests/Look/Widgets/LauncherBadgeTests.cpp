/*
 * Checks the launcher badge in two stages: first the D-Bus signal as built in memory, then the
 * same kind of signal carried over a real daemon started for the test. In the second stage one
 * connection plays the dock, with a SignalCatcher subscribed, while another sends the badge. That
 * stage is skipped when the private bus does not start.
 */
#include "Quorl/Look/Widgets/LauncherBadge.hpp"

#include "tests/Look/Widgets/PrivateBus.hpp"
#include "tests/Look/Widgets/SignalCatcher.hpp"

#include <QDBusArgument>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(LauncherBadgeTest, TheUpdateSignalNamesTheEntryAndWhatItShows) {
  // A progress of 1.5 goes in and 1 comes out below, so the message caps progress at a full bar.
  const QDBusMessage shown = LauncherBadge{.count = 3, .progress = 1.5}.message();
  EXPECT_EQ(shown.type(), QDBusMessage::SignalMessage);
  EXPECT_TRUE(shown.path().startsWith(QStringLiteral("/com/canonical/unity/launcherentry/")));
  EXPECT_EQ(shown.interface(), QStringLiteral("com.canonical.Unity.LauncherEntry"));
  EXPECT_EQ(shown.member(), QStringLiteral("Update"));
  // Stops the test when the count is wrong, as the lines below index both arguments.
  ASSERT_EQ(shown.arguments().size(), 2);
  EXPECT_EQ(shown.arguments()[0].toString(), QStringLiteral("application://quorl.desktop"));
  const QVariantMap properties = shown.arguments()[1].toMap();
  EXPECT_EQ(properties.value(QStringLiteral("count")).toLongLong(), 3);
  EXPECT_TRUE(properties.value(QStringLiteral("count-visible")).toBool());
  EXPECT_EQ(properties.value(QStringLiteral("progress")).toDouble(), 1);
  EXPECT_TRUE(properties.value(QStringLiteral("progress-visible")).toBool());
  EXPECT_FALSE(properties.value(QStringLiteral("urgent")).toBool());

  // Nothing to show hides both; the entry is the same one.
  const QDBusMessage hidden = LauncherBadge{}.message();
  EXPECT_EQ(hidden.path(), shown.path());
  const QVariantMap none = hidden.arguments()[1].toMap();
  EXPECT_FALSE(none.value(QStringLiteral("count-visible")).toBool());
  EXPECT_FALSE(none.value(QStringLiteral("progress-visible")).toBool());
}

TEST(LauncherBadgeTest, TheSignalReachesWhoeverListensForTheEntry) {
  testing::PrivateBus bus;
  if (!bus.started()) GTEST_SKIP() << "no dbus-daemon";
  QDBusConnection dock = bus.connect(QStringLiteral("dock"));
  testing::SignalCatcher catcher;
  // The empty service and path match every sender and object path, leaving interface and member to
  // select the signal. Subscribe before sending: the bus keeps no signal for later listeners.
  ASSERT_TRUE(dock.connect(QString(), QString(),
                           QStringLiteral("com.canonical.Unity.LauncherEntry"),
                           QStringLiteral("Update"), &catcher, SLOT(take(QDBusMessage))));
  EXPECT_TRUE(LauncherBadge{.count = 7}.send(bus.connect(QStringLiteral("badge"))));
  ASSERT_TRUE(testing::spinUntil([&] { return !catcher.caught.isEmpty(); }));
  const QDBusMessage got = catcher.caught.front();
  EXPECT_EQ(got.path(), LauncherBadge{}.message().path());
  EXPECT_EQ(got.arguments()[0].toString(), QStringLiteral("application://quorl.desktop"));
  // Off the bus the map arrives still marshalled as a QDBusArgument, so it needs qdbus_cast where
  // the locally built message needed only toMap().
  const QVariantMap properties = qdbus_cast<QVariantMap>(got.arguments()[1].value<QDBusArgument>());
  EXPECT_EQ(properties.value(QStringLiteral("count")).toLongLong(), 7);
  EXPECT_TRUE(properties.value(QStringLiteral("count-visible")).toBool());

  // A name that was never opened yields a disconnected QDBusConnection, and send() reports that as
  // false.
  EXPECT_FALSE(LauncherBadge{.count = 1}.send(QDBusConnection(QStringLiteral("never connected"))));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
