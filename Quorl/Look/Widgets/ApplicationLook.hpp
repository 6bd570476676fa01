#pragma once

// The look made the application's: the palette resolved for the appearance being drawn becomes
// the QApplication's palette, the interface font its font, and views read roles and fonts here.
// Qt 6.4 has no colour scheme of its own, so the appearance is ours: forced light or dark by the
// preferences, else the desktop's (ColorSchemeWatcher). The palette's colours hold both
// appearances, so a switch only resolves them anew.
//
// Invariants kept here (`ApplicationLook::refresh`):
// - The application's palette and font are assigned only when they differ from what was assigned
//   last, and `changed` fires only then, so re-applying equal preferences repaints nothing.

#include "Quorl/Look/Look.hpp"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

#include <optional>
#include <string>

namespace quorl {

class ColorSchemeWatcher;

class ApplicationLook : public QObject {
  Q_OBJECT

 public:
  // The one instance, made on first use on the main thread once the QApplication exists.
  static ApplicationLook& shared();

  // Makes the preferences the look's and assigns the appearance they ask for.
  void apply(const Preferences& preferences);
  // Follows the desktop's light or dark preference while no appearance is forced.
  void follow(ColorSchemeWatcher& watcher);

  // None while the application follows the desktop.
  std::optional<bool> forcedAppearance() const { return forced_; }
  bool isDark() const { return forced_.value_or(systemDark_); }
  QColor color(Palette::Role role) const;

  // The palette's roles as Qt's palette groups and roles name them.
  static QPalette qtPalette(const Palette& palette, bool dark);

 Q_SIGNALS:
  // The drawn colours or fonts changed: views repaint.
  void changed();

 private:
  ApplicationLook();
  void setSystemDark(bool dark);
  void refresh();

  std::optional<bool> forced_;
  bool systemDark_ = false;
  std::optional<QPalette> assignedPalette_;
  std::optional<QFont> assignedFont_;
};

namespace Appearance {

// `ApplicationLook::shared().apply(preferences)`: at launch, after every save of preferences, on
// zoom commands and while a theme is previewed.
void apply(const Preferences& preferences);
// Starts following the desktop portal on the session bus; the watcher lives with the
// application.
void followDesktop();

QColor color(Palette::Role role);
QColor qtColor(const RGB& color);

// The look's sizes are in design units, a pixel at the desktop's standard 96 dots per inch: 13 is
// the interface's text, as a desktop's 10-point default is. A font carries them as points, so a
// desktop that scales its fonts (a higher Xft.dpi) scales the look's text along.
inline constexpr double pointsPerDesignUnit = 72.0 / 96.0;
void setDesignSize(QFont& font, double size);
double designSize(const QFont& font);

// A font of a family as the preferences name it: "System", "System Mono" or an installed family;
// a family that is not installed falls back to the monospaced system font.
QFont font(const FontSpec& spec);
// The look's fonts, sizes on the 13-point scale.
QFont readingFont(double size, FontWeight weight = FontWeight::regular);
QFont interfaceFont(double size, FontWeight weight = FontWeight::regular);
QFont codeFont(const QFont& readingFont);
QFont boldFont(const QFont& readingFont);
// The mean width of one character of running text.
double averageCharacterWidth(const QFont& font);
// Baseline to baseline of a single-spaced line in the font.
double defaultLineHeight(const QFont& font);
// The reading column of the given preferences (not the look's), in whole points.
double readingWidth(const Preferences& preferences);
// The exported page's stylesheet, measured with the preferences' own reading font.
std::string stylesheet(const Preferences& preferences);

} // namespace Appearance

} // namespace quorl
