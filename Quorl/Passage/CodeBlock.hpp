#pragma once

// A fenced code block's logic: the text it shows with its colours, the copy button's confirmation
// and how wide the box may grow. The code never wraps; its view only paints what this decides.
//
// Invariants kept here (`CodeBlock::copy`):
// - What is copied is the code as the message holds it, a final line feed included; only the
//   shown text drops it.
// - `copied` is true from a press until the first of the pending confirmations ends; ending the
//   block (its view going away) cancels them.

#include "Quorl/Look/Palette.hpp"
#include "Quorl/Passage/StyledPassage.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Rendering/Syntax.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct Preferences;

// A stretch of the shown code in one palette colour; the rest is `ink`.
struct CodeColor {
  UTF16Range range;
  Palette::Role role = Palette::Role::ink;

  friend bool operator==(const CodeColor&, const CodeColor&) = default;
};

struct HighlightedCode {
  std::u16string text;
  std::vector<CodeColor> colors;

  friend bool operator==(const HighlightedCode&, const HighlightedCode&) = default;
};

// Takes plain text for the clipboard: the workspace's when the window has one, else the desktop's.
using PlainTextWriter = std::function<void(const std::string& text)>;

class CodeBlock {
 public:
  // Lengths in points; these do not follow the reading scale (the fonts do).
  static constexpr double cornerRadius = 9;
  static constexpr double headerHeight = 30;
  static constexpr double headerLeading = 12;
  static constexpr double headerTrailing = 6;
  static constexpr double codeInset = 12;
  static constexpr double headerFontSize = 11;
  static constexpr double lineSpacing = 2;
  static constexpr std::chrono::milliseconds confirmation{1400};

  // Without `scheduler` a copy shows no confirmation, since nothing could end it.
  CodeBlock(std::string code, std::optional<std::string> language, Scheduler* scheduler);

  const std::string& code() const { return code_; }
  // The code grew while its reply streams; a confirmation showing stays.
  void setCode(std::string code) { code_ = std::move(code); }
  // The label in the header: none for an absent or empty language.
  std::optional<std::string_view> label() const;
  const Observable<bool>& copied() const { return copied_; }

  // Writes the code to `target` and shows the confirmation for 1.4 s from this press.
  void copy(const PlainTextWriter& target);

  // The code as shown: without one final line feed.
  static std::string_view shown(std::string_view code);
  // The shown code and its colours; an unknown or absent language colours nothing.
  static HighlightedCode highlighted(std::string_view code,
                                     const std::optional<std::string>& language);
  static Palette::Role color(Syntax::Role role);
  // The shown code as its passage: the code font matching the reading font at 13, `ink` with the
  // syntax colours over it, and line spacing 2.
  static StyledPassage passage(std::string_view code, const std::optional<std::string>& language,
                               const Preferences& preferences);

 private:
  std::string code_;
  std::optional<std::string> language_;
  Scheduler* scheduler_;
  Observable<bool> copied_{false};
  std::vector<ScopedCancellable> confirmations_;
};

// A box that grows with its content up to `width`: the child is offered the smaller of the offered
// width and the limit (the limit when nothing is offered), and the height as offered.
struct WidthLimit {
  double width = 0;

  double offered(std::optional<double> offeredWidth) const;
};

} // namespace quorl
