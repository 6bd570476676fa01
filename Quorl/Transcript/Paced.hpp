#pragma once

// A growing text shown through its own reveal: what a text view is handed while a reply streams.
// The view that shows the text is the caller's; `Paced` tells it the visible text and whether the
// text still changes (writing, or the reveal still catching up after writing ended).
//
// Invariants kept here (`Paced::set`, `Paced::publish`):
// - A finished text that no reveal is running for shows whole, and starts no reveal.
// - `show` is called only when the visible text or the still-writing flag changed.

#include "Quorl/Transcript/Reveal.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorl {

class Scheduler;

class Paced {
 public:
  // The visible text and the still-writing flag.
  using Show = std::function<void(std::string_view visible, bool writing)>;

  // `scheduler` runs the reveal's timer and must outlive this.
  Paced(Scheduler& scheduler, Show show);
  Paced(const Paced&) = delete;
  Paced& operator=(const Paced&) = delete;

  // The full text as it stands and whether the message is being written (for a reply body: its
  // run state is streaming). The first call is the text's first appearance.
  void set(std::string text, bool writing);
  // Reduce Motion: everything shows at once.
  void setReduceMotion(bool reduce);

  const std::string& text() const { return text_.text(); }
  bool writing() const { return writing_; }
  bool reduceMotion() const { return reduceMotion_; }
  std::string_view visibleText();
  bool stillWriting() const;
  const Reveal& reveal() const { return *reveal_; }
  // Hands the current visible text to `show` again, as after a change of the view's width.
  void refresh();

 private:
  void updateReveal();
  void publish(bool force);

  Show show_;
  RevealedText text_;
  bool writing_ = false;
  bool reduceMotion_ = false;
  bool set_ = false;
  bool updating_ = false;
  std::shared_ptr<Reveal> reveal_;
  ScopedConnection shown_;
  // What `show` was last given: the visible length in bytes (a prefix of the text) and the flag.
  std::size_t shownBytes_ = 0;
  bool shownWriting_ = false;
  bool shownOnce_ = false;
};

} // namespace quorl
