/*
 * Carries the look over to Qt. New preferences arrive through apply() and the desktop's choice
 * through follow(); both end in refresh(), which resolves the palette for isDark(), builds the
 * interface font and hands them to QApplication. The functions in Appearance turn a FontSpec into
 * a QFont, convert between design units and points, and measure text. The shared instance is a
 * child of the application object, so that object has to exist before the first use.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include "Quorl/Look/Stylesheet.hpp"
#include "Quorl/Look/Widgets/ColorSchemeWatcher.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>

namespace quorl {

namespace {

// Mapped name by name, because the order differs: ultraLight comes before thin here, while Qt's
// Thin is lighter than its ExtraLight.
QFont::Weight qtWeight(FontWeight weight) {
  switch (weight) {
  case FontWeight::ultraLight:
    return QFont::ExtraLight;
  case FontWeight::thin:
    return QFont::Thin;
  case FontWeight::light:
    return QFont::Light;
  case FontWeight::regular:
    return QFont::Normal;
  case FontWeight::medium:
    return QFont::Medium;
  case FontWeight::semibold:
    return QFont::DemiBold;
  case FontWeight::bold:
    return QFont::Bold;
  case FontWeight::heavy:
    return QFont::ExtraBold;
  case FontWeight::black:
    return QFont::Black;
  }
  return QFont::Normal;
}

QFont systemFont(QFontDatabase::SystemFont which, double size, FontWeight weight) {
  QFont font = QFontDatabase::systemFont(which);
  Appearance::setDesignSize(font, size);
  font.setWeight(qtWeight(weight));
  return font;
}

} // namespace

ApplicationLook::ApplicationLook() : QObject(QCoreApplication::instance()) {}

ApplicationLook& ApplicationLook::shared() {
  // Held by pointer because the application deletes it as its child; a static object would be
  // destroyed again at exit. It must not be used once the application is gone.
  static ApplicationLook* instance = new ApplicationLook();
  return *instance;
}

void ApplicationLook::apply(const Preferences& preferences) {
  // Set before refresh(), which reads it through isDark().
  forced_ = Appearance::update(Appearance::look(), preferences);
  refresh();
}

void ApplicationLook::follow(ColorSchemeWatcher& watcher) {
  connect(&watcher, &ColorSchemeWatcher::prefersDarkChanged, this,
          [this](bool dark) { setSystemDark(dark); });
  // The signal reports only later changes, so the value the watcher already has is taken over
  // here.
  setSystemDark(watcher.prefersDark());
}

void ApplicationLook::setSystemDark(bool dark) {
  if (systemDark_ == dark) return;
  // Kept even while an appearance is forced, so it is right once the preferences follow the system
  // again. Until then isDark() does not change and refresh() finds the same palette.
  systemDark_ = dark;
  refresh();
}

QColor ApplicationLook::color(Palette::Role role) const {
  return Appearance::qtColor(Appearance::look().palette().get()[role].resolved(isDark()));
}

void ApplicationLook::refresh() {
  const QPalette palette = qtPalette(Appearance::look().palette().get(), isDark());
  const QFont font = Appearance::interfaceFont(13);
  bool differs = false;
  if (!assignedPalette_ || *assignedPalette_ != palette ||
      assignedPalette_->resolveMask() != palette.resolveMask()) {
    QApplication::setPalette(palette);
    assignedPalette_ = palette;
    differs = true;
  }
  if (!assignedFont_ || *assignedFont_ != font) {
    QApplication::setFont(font);
    assignedFont_ = font;
    differs = true;
  }
  // Sent once, after both assignments, so a view that repaints finds the new palette and the new
  // font together.
  if (differs) Q_EMIT changed();
}

QPalette ApplicationLook::qtPalette(const Palette& palette, bool dark) {
  const auto role = [&](Palette::Role r) { return Appearance::qtColor(palette[r].resolved(dark)); };
  using R = Palette::Role;
  QPalette qt;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    // The disabled group differs from the others only in this text colour; tooltip text below
    // stays in ink.
    const QColor text = role(disabled ? R::tertiary : R::ink);
    qt.setColor(group, QPalette::Window, role(R::paper));
    qt.setColor(group, QPalette::WindowText, text);
    qt.setColor(group, QPalette::Base, role(R::well));
    qt.setColor(group, QPalette::AlternateBase, role(R::hover));
    qt.setColor(group, QPalette::Text, text);
    qt.setColor(group, QPalette::PlaceholderText, role(R::tertiary));
    qt.setColor(group, QPalette::Button, role(R::panel));
    qt.setColor(group, QPalette::ButtonText, text);
    qt.setColor(group, QPalette::BrightText, role(R::trouble));
    qt.setColor(group, QPalette::Highlight, role(R::selection));
    qt.setColor(group, QPalette::HighlightedText, text);
    qt.setColor(group, QPalette::ToolTipBase, role(R::raised));
    qt.setColor(group, QPalette::ToolTipText, role(R::ink));
    qt.setColor(group, QPalette::Link, role(R::accent));
    qt.setColor(group, QPalette::LinkVisited, role(R::second));
    qt.setColor(group, QPalette::Light, role(R::raised));
    qt.setColor(group, QPalette::Midlight, role(R::hover));
    qt.setColor(group, QPalette::Mid, role(R::rule));
    qt.setColor(group, QPalette::Dark, role(R::rule));
    qt.setColor(group, QPalette::Shadow, role(R::rule).darker(160));
  }
  return qt;
}

namespace Appearance {

void apply(const Preferences& preferences) {
  ApplicationLook::shared().apply(preferences);
}

void followDesktop() {
  // The shared look owns the watcher. Each call creates and connects another one, so one call is
  // enough.
  auto* watcher = new ColorSchemeWatcher(QDBusConnection::sessionBus(), &ApplicationLook::shared());
  ApplicationLook::shared().follow(*watcher);
}

QColor color(Palette::Role role) {
  return ApplicationLook::shared().color(role);
}

QColor qtColor(const RGB& color) {
  return QColor::fromRgbF(static_cast<float>(color.r), static_cast<float>(color.g),
                          static_cast<float>(color.b), 1.0F);
}

void setDesignSize(QFont& font, double size) {
  // A design size of 13 becomes 13 * 0.75 = 9.75 points.
  font.setPointSizeF(size * pointsPerDesignUnit);
}

double designSize(const QFont& font) {
  // Needs a font sized in points: for one sized in pixels Qt reports a point size of -1.
  return font.pointSizeF() / pointsPerDesignUnit;
}

QFont font(const FontSpec& spec) {
  if (spec.family == systemFamily) {
    return systemFont(QFontDatabase::GeneralFont, spec.size, spec.weight);
  }
  if (spec.family == systemMonoFamily) {
    return systemFont(QFontDatabase::FixedFont, spec.size, spec.weight);
  }
  const QString family = QString::fromStdString(spec.family);
  // The fallback is chosen here because Qt would otherwise substitute a face of its own choice for
  // an unknown family.
  QFont font = QFontDatabase::hasFamily(family)
                   ? QFont(family)
                   : systemFont(QFontDatabase::FixedFont, spec.size, spec.weight);
  setDesignSize(font, spec.size);
  // A named family is either bold or left at its normal weight, so medium or light makes no
  // difference here, unlike for the system fonts above.
  if (spec.weight >= FontWeight::semibold) font.setBold(true);
  return font;
}

QFont readingFont(double size, FontWeight weight) {
  // The three-argument call picks the overload that returns a FontSpec; font() then finds the
  // face.
  return font(Appearance::readingFont(look().preferences().get(), size, weight));
}

QFont interfaceFont(double size, FontWeight weight) {
  return font(Appearance::interfaceFont(look().preferences().get(), size, weight));
}

QFont codeFont(const QFont& reading) {
  // The reading font carries points, so its size goes back to design units first: 9.75 points are
  // 13, and 13 * 0.92 = 11.96 rounds to 12.
  return font(Appearance::codeFont(look().preferences().get(), designSize(reading)));
}

QFont boldFont(const QFont& reading) {
  // The system font is emphasised with semibold instead of bold. A reading font that is already
  // bold skips this and keeps its weight.
  if (look().preferences().get().family == systemFamily && !reading.bold()) {
    return systemFont(QFontDatabase::GeneralFont, designSize(reading), FontWeight::semibold);
  }
  QFont bold = reading;
  bold.setBold(true);
  return bold;
}

double averageCharacterWidth(const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(
             QString::fromUtf8(pangram.data(), static_cast<qsizetype>(pangram.size()))) /
         44;
}

double defaultLineHeight(const QFont& font) {
  return QFontMetricsF(font).lineSpacing();
}

double readingWidth(const Preferences& preferences) {
  const QFont reading =
      font(FontSpec{preferences.family, preferences.fontSize, FontWeight::regular});
  return Appearance::readingWidth(preferences.columns, averageCharacterWidth(reading));
}

std::string stylesheet(const Preferences& preferences) {
  return stylesheet(preferences, readingWidth(preferences));
}

} // namespace Appearance

} // namespace quorl
