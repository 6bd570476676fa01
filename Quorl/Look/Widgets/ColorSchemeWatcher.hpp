#pragma once

// The desktop's light or dark preference, read from the XDG desktop portal's settings
// ("org.freedesktop.appearance" "color-scheme": 1 prefers dark, 0 and 2 do not) and followed
// live through its SettingChanged signal. Without a portal on the bus the desktop reads as light,
// quietly: many desktops have none, and light is what they draw.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

class QDBusPendingCallWatcher;

namespace quorl {

class ColorSchemeWatcher : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
  static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

  // Asks the portal on `bus` at once; the answer arrives through the event loop.
  explicit ColorSchemeWatcher(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);

  bool prefersDark() const { return prefersDark_; }
  // Whether the portal has answered the first read (a failed read counts as an answer).
  bool settled() const { return settled_; }

  // The portal's "color-scheme" value, however deeply it came wrapped in variants.
  static bool prefersDarkValue(const QVariant& value);

 Q_SIGNALS:
  void prefersDarkChanged(bool dark);

 public Q_SLOTS:
  // The portal's SettingChanged signal.
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void answered(QDBusPendingCallWatcher* call);
  void update(bool dark);

  QDBusConnection bus_;
  bool prefersDark_ = false;
  bool settled_ = false;
};

} // namespace quorl
