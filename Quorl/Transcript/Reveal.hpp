#pragma once

// The pacer of a growing text: the visible part catches up with the real text at a smoothed,
// steady rate of characters (grapheme clusters) per second, so that a reply arriving in bursts
// reads as a steady flow.
//
// Invariants kept here (`Reveal::update`, `Reveal::tick`, `Reveal::stop`):
// - `shown` is none exactly while no reveal runs (the whole text shows); it changes at most once
//   per update or tick, and only a real change is announced.
// - A timer is scheduled only while `shown` lags behind `total`; it holds the reveal weakly and
//   is cancelled by `stop` and by the reveal's end, so no work outlives the reveal.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class Reveal : public std::enable_shared_from_this<Reveal> {
  struct Passkey {};

 public:
  // The timer's period.
  static constexpr Duration interval = Duration(1'000'000'000 / 30);

  // Reveals are shared so that the timer can hold them weakly; `scheduler` must outlive them.
  static std::shared_ptr<Reveal> make(Scheduler& scheduler);
  Reveal(Passkey, Scheduler& scheduler);
  Reveal(const Reveal&) = delete;
  Reveal& operator=(const Reveal&) = delete;

  // How many characters show; none: the whole text, no reveal running.
  const Observable<std::optional<std::int64_t>>& shown() const { return shown_; }
  std::int64_t total() const { return total_; }
  bool writing() const { return writing_; }
  // Characters per second.
  double rate() const { return rate_; }
  double owed() const { return owed_; }
  // The smoothed interval between pieces of text, in seconds.
  double gap() const { return gap_; }
  bool timerRunning() const { return timer_.isPending(); }

  // The text now has `total` characters and is (or is no longer) being written; `instant` shows
  // everything at once (Reduce Motion).
  void update(std::int64_t total, bool writing, bool instant);
  // One timer step.
  void tick();
  // Drops the timer and shows the whole text.
  void stop();

 private:
  double now() const;
  void stopTimer();
  void arm();

  Scheduler& scheduler_;
  Observable<std::optional<std::int64_t>> shown_;
  std::int64_t total_ = 0;
  bool writing_ = false;
  double rate_ = 0;
  double owed_ = 0;
  double gap_ = 0.3;
  // None: the text's length never changed.
  std::optional<double> lastPiece_;
  double lastTick_ = 0;
  double lastShown_ = 0;
  ScopedCancellable timer_;
};

// A text being revealed, with its characters counted as it grows: appending costs the new part,
// and cutting after the last cut costs the characters between the two, so a long reply streams
// without a walk over its whole length on every tick. Characters are counted only when a count is
// asked for: a finished reply shown whole is never walked.
class RevealedText {
 public:
  const std::string& text() const { return text_; }
  std::int64_t count();

  // Replaces the text; returns how many leading bytes it shares with the previous one.
  std::size_t set(std::string text);
  // The visible prefix for `shown` characters, cut at a word boundary: the whole text when it has
  // at most that many; else the prefix when whitespace follows it; else the prefix up to and
  // including the last whitespace among its last 24 characters; else the prefix as it is.
  std::string_view visible(std::int64_t shown);

 private:
  // A character index and the byte offset where that character starts.
  struct Mark {
    std::int64_t index = 0;
    std::size_t offset = 0;
  };
  std::size_t offsetOf(std::int64_t index);
  // Counts the characters from the last one counted to the end, when the text changed since.
  void countRest();

  std::string text_;
  std::int64_t count_ = 0;
  bool counted_ = true;
  // The start of the text's last character, recounted on append since a joiner may extend it.
  Mark last_;
  // The last cut.
  Mark cut_;
};

// The visible prefix of `text` for `shown` characters (`RevealedText::visible`).
std::string revealedPrefix(std::string_view text, std::int64_t shown);

} // namespace quorl
