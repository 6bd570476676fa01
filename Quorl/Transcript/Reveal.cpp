#include "Quorl/Transcript/Reveal.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

namespace {

// The step thresholds: a long text advances on every second or third tick only, as each step
// costs a layout of the whole text.
double stepThreshold(std::int64_t total) {
  if (total <= 4000) return 1.0 / 30 - 0.01;
  if (total <= 12000) return 2.0 / 30 - 0.01;
  return 3.0 / 30 - 0.01;
}

} // namespace

std::shared_ptr<Reveal> Reveal::make(Scheduler& scheduler) {
  return std::make_shared<Reveal>(Passkey{}, scheduler);
}

Reveal::Reveal(Passkey, Scheduler& scheduler) : scheduler_(scheduler) {}

double Reveal::now() const {
  return seconds(scheduler_.now());
}

void Reveal::stopTimer() {
  timer_.cancel();
  timer_ = ScopedCancellable();
}

void Reveal::stop() {
  stopTimer();
  shown_.set(std::nullopt);
}

void Reveal::arm() {
  timer_ = scheduler_.after(interval, [weak = weak_from_this()] {
    const std::shared_ptr<Reveal> self = weak.lock();
    if (!self) return;
    // Re-armed before the step, so that a step that ends the reveal cancels the next firing.
    self->arm();
    self->tick();
  });
}

void Reveal::update(std::int64_t total, bool writing, bool instant) {
  writing_ = writing;
  if (!shown_.get() || instant) {
    stopTimer();
    if (writing) total_ = total;
    // One announcement, not none and then the count.
    shown_.set(writing ? std::optional<std::int64_t>(total) : std::nullopt);
    return;
  }
  const std::int64_t s = *shown_.get();
  const double time = now();
  if (total != total_) {
    if (lastPiece_) {
      const double dt = time - *lastPiece_;
      gap_ = (dt >= 0.09 ? std::min(dt, 1.0) * 0.5 : 0.045) + gap_ * 0.5;
    }
    lastPiece_ = time;
    total_ = total;
  }
  if (s < total) {
    const double d = writing_ ? gap_ * 1.1 : std::min(gap_, 0.35);
    rate_ = std::max(static_cast<double>(total - s) / d, 30.0);
    if (!timer_.isPending()) {
      lastTick_ = time;
      arm();
    }
  } else if (!writing_) {
    stop();
  } else {
    shown_.set(total);
  }
}

void Reveal::tick() {
  if (!shown_.get()) {
    stop();
    return;
  }
  const double time = now();
  // A stalled loop accrues at most a tenth of a second's worth.
  owed_ += rate_ * std::min(time - lastTick_, 0.1);
  lastTick_ = time;
  const auto k = static_cast<std::int64_t>(owed_);
  if (k < 1) return;
  if (!(time - lastShown_ > stepThreshold(total_))) return;
  lastShown_ = time;
  owed_ -= static_cast<double>(k);
  const std::int64_t t = *shown_.get() + k;
  shown_.set(std::min(t, total_));
  if (t < total_) return;
  owed_ = 0;
  if (writing_) {
    // The next growth of the text starts the timer again.
    stopTimer();
  } else {
    stop();
  }
}

std::size_t RevealedText::set(std::string text) {
  const auto mismatch = std::mismatch(text_.begin(), text_.end(), text.begin(), text.end());
  const auto common = static_cast<std::size_t>(mismatch.first - text_.begin());
  text_ = std::move(text);
  GraphemeCursor cursor(text_);
  // Boundaries before a kept boundary depend only on the shared bytes before it.
  const auto kept = [&](const Mark& mark) {
    return mark.offset <= common && cursor.isBoundary(mark.offset);
  };
  if (!kept(cut_)) cut_ = {};
  if (!kept(last_)) last_ = {};
  count_ = last_.index;
  counted_ = false;
  return common;
}

void RevealedText::countRest() {
  if (counted_) return;
  counted_ = true;
  const Mark from = last_;
  forEachGrapheme(std::string_view(text_).substr(from.offset), [&](std::size_t start, std::size_t) {
    last_ = {count_, from.offset + start};
    ++count_;
    return true;
  });
}

std::int64_t RevealedText::count() {
  countRest();
  return count_;
}

std::size_t RevealedText::offsetOf(std::int64_t index) {
  countRest();
  if (index >= count_) return text_.size();
  if (index <= 0) return 0;
  GraphemeCursor cursor(text_);
  // Walk from the nearest known character: the start, the last cut or the last character.
  Mark from{};
  if (cut_.index <= index && cut_.index > from.index) from = cut_;
  if (last_.index >= index && last_.index - index < index - from.index) {
    std::size_t at = last_.offset;
    for (std::int64_t i = last_.index; i > index; --i) at = cursor.previous(at);
    return at;
  }
  std::size_t at = from.offset;
  for (std::int64_t i = from.index; i < index; ++i) at = cursor.next(at);
  return at;
}

std::string_view RevealedText::visible(std::int64_t shown) {
  const std::string_view text(text_);
  if (shown >= count()) return text;
  if (shown <= 0) return text.substr(0, 0);
  const std::size_t end = offsetOf(shown);
  cut_ = {shown, end};
  GraphemeCursor cursor(text_);
  if (isWhiteSpaceCharacter(text.substr(end, cursor.next(end) - end))) return text.substr(0, end);
  std::size_t at = end;
  for (int i = 0; i < 24 && at > 0; ++i) {
    const std::size_t before = cursor.previous(at);
    if (isWhiteSpaceCharacter(text.substr(before, at - before))) return text.substr(0, at);
    at = before;
  }
  return text.substr(0, end);
}

std::string revealedPrefix(std::string_view text, std::int64_t shown) {
  RevealedText revealed;
  revealed.set(std::string(text));
  return std::string(revealed.visible(shown));
}

} // namespace quorl
