#pragma once

// The app-wide look: the current preferences and the palette made from the themes they choose,
// one shared instance that every view follows, and the rules that turn the preferred families and
// sizes into fonts. The toolkit side (Look/Widgets) makes the fonts and hands the look to Qt.
//
// Invariants kept here (`Appearance::update`):
// - Preferences are stored before the palette, and the palette is rebuilt only when the theme
//   list or a theme choice changed, so a change of size or switch re-renders nothing that draws
//   only colours.
// - Storing equal preferences notifies nobody; storing a palette always notifies.

#include "Quorl/Look/Palette.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <optional>
#include <string>

namespace quorl {

class Look {
 public:
  Look(Preferences preferences, Palette palette)
      : preferences_(std::move(preferences)), palette_(std::move(palette)) {}

  const Observable<Preferences>& preferences() const { return preferences_; }
  const Published<Palette>& palette() const { return palette_; }
  void setPreferences(Preferences next) { preferences_.set(std::move(next)); }
  void setPalette(Palette next) { palette_.set(std::move(next)); }

 private:
  Observable<Preferences> preferences_;
  Published<Palette> palette_;
};

// The translucent backdrop behind one window's title bar, driven by its transcript's scrolling.
class TitlebarCover {
 public:
  // An opacity: 0 no cover, 1 full cover.
  const Observable<double>& amount() const { return amount_; }
  // Whether the chat's heading has scrolled out of view.
  const Observable<bool>& pastHeading() const { return pastHeading_; }
  void setAmount(double amount) { amount_.set(amount); }
  void setPastHeading(bool past) { pastHeading_.set(past); }

 private:
  Observable<double> amount_{0};
  Observable<bool> pastHeading_{false};
};

// Weights as the font rules name them; `semibold` and heavier make a named family bold.
enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// A font as the rules decide it; the toolkit side finds the face.
struct FontSpec {
  // "System", "System Mono" or a family name.
  std::string family;
  // Points.
  double size = 13;
  FontWeight weight = FontWeight::regular;

  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

namespace Appearance {

// "System" and "System Mono" name the system's text and monospaced fonts.
inline constexpr std::string_view systemFamily = "System";
inline constexpr std::string_view systemMonoFamily = "System Mono";
// The running text whose width, over its 44 characters, is a font's average character width.
inline constexpr std::string_view pangram = "The quick brown fox jumps over the lazy dog.";

// The one shared look, made on first use from the default preferences and their palette.
Look& look();

// The palette of the themes the preferences choose (the stock theme of an appearance without a
// choice). No side effects.
Palette palette(const Preferences& preferences);

// Makes `preferences` the look's, rebuilding the palette only when the themes or the choices
// changed. Returns the appearance the application is to be drawn in: none to follow the system,
// else whether it is dark.
std::optional<bool> update(Look& look, const Preferences& preferences);

// The fonts of the preferences, sizes given on a 13-point scale.
FontSpec readingFont(const Preferences& preferences, double size, FontWeight weight);
FontSpec interfaceFont(const Preferences& preferences, double size, FontWeight weight);
// The code font going with a reading font of `readingSize` points: the same size when the code
// family is the reading family, else 0.92 of it, to the nearest half point.
FontSpec codeFont(const Preferences& preferences, double readingSize);
// Halves of a half point round away from zero.
double roundedToHalfPoint(double value);

// The width in whole points of a reading column of `columns` characters of the given average
// width.
double readingWidth(std::int64_t columns, double averageCharacterWidth);

} // namespace Appearance

} // namespace quorl
