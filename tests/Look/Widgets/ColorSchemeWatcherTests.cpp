/*
 * Checks that the desktop's light or dark preference is read over D-Bus and followed while the
 * program runs. Each test has a private bus, on which a scripted object can play the settings
 * portal: it answers the first read and later sends change signals. The watcher turns both into
 * one flag, and the application's look follows that flag unless the preferences force an
 * appearance. Replies and signals arrive through the event loop, so the tests spin until a
 * condition holds before they check anything.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/ColorSchemeWatcher.hpp"

#include "tests/Look/Widgets/PrivateBus.hpp"

#include <QApplication>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::spinUntil;

class ColorSchemeWatcherTest : public ::testing::Test {
 protected:
  // Skipping in SetUp also keeps the test's body from running, so a machine without the daemon
  // reports no failure.
  void SetUp() override {
    if (!bus.started()) GTEST_SKIP() << "no dbus-daemon";
  }
  // A portal whose "color-scheme" reads `scheme`, wrapped twice as the portal's Read does.
  void startPortal(uint scheme) {
    portalBus = bus.connect(QStringLiteral("portal"));
    // The object gives the same answer to any call and counts it, which lets a test see how often
    // the watcher asked.
    portal = std::make_unique<testing::ScriptedObject>([this, scheme](const QDBusMessage& call) {
      ++reads;
      const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
      return call.createReply(QVariant::fromValue(QDBusVariant(inner)));
    });
    // The object is registered before the service name, so a client that finds the name also finds
    // something to answer it. A failed assertion here leaves this helper but not the test that
    // called it.
    ASSERT_TRUE(portalBus.registerVirtualObject(QString::fromLatin1(ColorSchemeWatcher::portalPath),
                                                portal.get()));
    ASSERT_TRUE(portalBus.registerService(QString::fromLatin1(ColorSchemeWatcher::portalService)));
  }
  void announce(const QString& group, const QString& key, uint scheme) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(ColorSchemeWatcher::portalPath),
                                   QString::fromLatin1(ColorSchemeWatcher::settingsInterface),
                                   QStringLiteral("SettingChanged"));
    // The signal wraps its value in one variant, while the reply to a read carries two; the
    // watcher has to unpack both forms.
    signal << group << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    ASSERT_TRUE(portalBus.send(signal));
  }

  // Declared first and so destroyed last, after the portal that was served on it.
  testing::PrivateBus bus;
  // A name without a connection behind it: the handle stays disconnected until the portal is
  // started.
  QDBusConnection portalBus{QStringLiteral("none")};
  std::unique_ptr<testing::ScriptedObject> portal;
  int reads = 0;
};

TEST_F(ColorSchemeWatcherTest, WithoutAPortalTheDesktopIsQuietlyLight) {
  ColorSchemeWatcher watcher(bus.connect(QStringLiteral("app")));
  int changes = 0;
  QObject::connect(&watcher, &ColorSchemeWatcher::prefersDarkChanged, [&] { ++changes; });
  // With nobody to answer, the read still has to end, or the watcher would never settle.
  ASSERT_TRUE(spinUntil([&] { return watcher.settled(); }));
  EXPECT_FALSE(watcher.prefersDark());
  // Light is the value it starts with, so settling on it is no change and sends no signal.
  EXPECT_EQ(changes, 0);

  // Without a connection there is nothing to wait for, and the watcher is settled as soon as it is
  // built.
  ColorSchemeWatcher offline{QDBusConnection(QStringLiteral("never connected"))};
  EXPECT_TRUE(offline.settled());
  EXPECT_FALSE(offline.prefersDark());
}

TEST_F(ColorSchemeWatcherTest, ThePortalsSchemeIsReadAndFollowedLive) {
  startPortal(1);
  ColorSchemeWatcher watcher(bus.connect(QStringLiteral("app")));
  std::vector<bool> changes;
  // Connected before the event loop runs, so the signal caused by the first read is caught as
  // well.
  QObject::connect(&watcher, &ColorSchemeWatcher::prefersDarkChanged,
                   [&](bool dark) { changes.push_back(dark); });
  ASSERT_TRUE(spinUntil([&] { return watcher.settled(); }));
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(watcher.prefersDark());

  // Another setting, or another group, changes nothing; "prefer light" (2) is light.
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 0);
  announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 0);
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
  ASSERT_TRUE(spinUntil([&] { return changes.size() == 2; }));
  // The first entry comes from the initial read of 1, the second from the announced 2.
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(watcher.prefersDark());
}

TEST_F(ColorSchemeWatcherTest, TheApplicationFollowsTheDesktopUnlessTheAppearanceIsForced) {
  startPortal(1);
  ApplicationLook& look = ApplicationLook::shared();
  Appearance::apply(Preferences{});
  ColorSchemeWatcher watcher(bus.connect(QStringLiteral("app")));
  // The look follows the watcher before the reply is in, so the dark palette arrives through the
  // change signal.
  look.follow(watcher);
  const auto paper = [] { return QApplication::palette().color(QPalette::Window); };
  const auto stockPaper = [](bool dark) { return Appearance::qtColor(Theme::stock(dark).ground); };
  ASSERT_TRUE(spinUntil([&] { return look.isDark(); }));
  EXPECT_EQ(paper(), stockPaper(true));

  Preferences light;
  light.appearance = ThemeAppearance::light;
  Appearance::apply(light);
  EXPECT_EQ(paper(), stockPaper(false));
  // The watcher is dark already, so it goes to 0 first to make the next 1 a real change. The waits
  // look at the watcher, because the forced look does not move.
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
  ASSERT_TRUE(spinUntil([&] { return !watcher.prefersDark(); }));
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
  ASSERT_TRUE(spinUntil([&] { return watcher.prefersDark(); }));
  EXPECT_EQ(paper(), stockPaper(false));

  // Back to following the desktop, which is dark now.
  Appearance::apply(Preferences{});
  EXPECT_EQ(look.forcedAppearance(), std::nullopt);
  // No new announcement was needed: the look takes up the watcher's current value when the force
  // is lifted.
  EXPECT_EQ(paper(), stockPaper(true));

  // The shared look goes back to a light desktop for the tests that follow.
  QObject::disconnect(&watcher, nullptr, &look, nullptr);
  ColorSchemeWatcher offline{QDBusConnection(QStringLiteral("never connected"))};
  // Following the offline watcher takes over its light state at once, as no event loop runs before
  // the check below.
  look.follow(offline);
  QObject::disconnect(&offline, nullptr, &look, nullptr);
  EXPECT_FALSE(look.isDark());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
