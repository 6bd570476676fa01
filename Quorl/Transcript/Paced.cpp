#include "Quorl/Transcript/Paced.hpp"

#include <utility>

namespace quorl {

Paced::Paced(Scheduler& scheduler, Show show)
    : show_(std::move(show)), reveal_(Reveal::make(scheduler)) {
  shown_ = reveal_->shown().changed.connect([this](const auto&) {
    if (!updating_) publish(false);
  });
}

void Paced::set(std::string text, bool writing) {
  const bool writingChanged = writing != writing_ || !set_;
  const bool textChanged = text != text_.text() || !set_;
  const std::size_t common = text_.set(std::move(text));
  writing_ = writing;
  set_ = true;
  // Text the view was given changed under it: show it again even when the counts agree.
  const bool stale = common < shownBytes_ || (textChanged && !reveal_->shown().get());
  if (writingChanged || (textChanged && (writing_ || reveal_->shown().get()))) updateReveal();
  publish(stale);
}

void Paced::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  if (set_) {
    updateReveal();
    publish(true);
  }
}

void Paced::updateReveal() {
  // Announced once, by the caller's publish.
  updating_ = true;
  // A finished text that is not being revealed is shown whole: its characters need no count.
  const bool counts = writing_ || reveal_->shown().get().has_value();
  reveal_->update(counts ? text_.count() : 0, writing_, reduceMotion_);
  updating_ = false;
}

std::string_view Paced::visibleText() {
  const auto& shown = reveal_->shown().get();
  if (reduceMotion_ || !shown) return text_.text();
  return text_.visible(*shown);
}

bool Paced::stillWriting() const {
  return writing_ || reveal_->shown().get().has_value();
}

void Paced::refresh() {
  publish(true);
}

void Paced::publish(bool force) {
  if (!set_) return;
  const std::string_view visible = visibleText();
  const bool writing = stillWriting();
  if (!force && shownOnce_ && visible.size() == shownBytes_ && writing == shownWriting_) return;
  shownBytes_ = visible.size();
  shownWriting_ = writing;
  shownOnce_ = true;
  if (show_) show_(visible, writing);
}

} // namespace quorl
