/*
 * Stands in for the scroll view and for the probe that finds places in laid-out text, so that
 * scrolling logic can be tested without either. The scroller keeps an offset and writes each
 * request down as a string; the probe answers from values the test sets. Code under test reads the
 * offset back, so a scroll to an offset has an effect while a scroll to a row is only noted.
 */
#pragma once

#include "Quorl/Transcript/ReadingProbe.hpp"
#include "Quorl/Transcript/TranscriptScroller.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorl::testing {

// A scroll view that notes what it was asked: "offset 450", "offset 450 animated 0.28",
// "row bottom bottom", "row M3 top".
class RecordingScroller final : public TranscriptScroller {
 public:
  void scrollToOffset(double y, std::optional<double> animation) override {
    // The offset is held within range but the note keeps y as asked, so a test can see a request
    // that overshoots.
    offset_ = std::clamp(y, 0.0, maxOffset());
    std::ostringstream call;
    call << "offset " << y;
    if (animation) call << " animated " << *animation;
    calls.push_back(call.str());
  }
  void scrollToRow(const std::string& id, RowEdge edge, std::optional<double> animation) override {
    std::ostringstream call;
    call << "row " << id << (edge == RowEdge::top ? " top" : " bottom");
    if (animation) call << " animated " << *animation;
    calls.push_back(call.str());
  }
  double offset() const override { return offset_; }
  // An empty std::function throws when called, so it is tested first.
  double maxOffset() const override { return largest + (grows ? grows() : 0); }

  // Empties the list as it returns it, so the next check sees only later calls.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  double offset_ = 0;
  double largest = 100000;
  // Room added under the document, such as an end spacer.
  std::function<double()> grows;
  std::vector<std::string> calls;
};

class FakeProbe final : public ReadingProbe {
 public:
  std::optional<double> offsetOf(const std::string& message) const override {
    const auto found = strips.find(message);
    return found == strips.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<TranscriptBookmark::Glyph> readingGlyph() const override { return glyph; }
  std::optional<double> locate(const TranscriptBookmark::Glyph&) const override {
    // With no function set, the glyph counts as not found.
    return located ? located() : std::nullopt;
  }

  std::map<std::string, double> strips;
  std::optional<TranscriptBookmark::Glyph> glyph;
  std::function<std::optional<double>()> located;
};

} // namespace quorl::testing
