#pragma once

#include "QuorlCore/Rendering/Formula.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

// Inline presentation intents of a stretch of text, as bits that combine.
enum class InlineIntent : std::uint16_t {
  emphasized = 1 << 0,
  stronglyEmphasized = 1 << 1,
  code = 1 << 2,
  strikethrough = 1 << 3,
  softBreak = 1 << 4,
  lineBreak = 1 << 5,
  inlineHTML = 1 << 6,
};

class InlineIntents {
 public:
  constexpr InlineIntents() = default;
  constexpr InlineIntents(InlineIntent intent) : bits_(static_cast<std::uint16_t>(intent)) {}

  constexpr bool contains(InlineIntent intent) const {
    return (bits_ & static_cast<std::uint16_t>(intent)) != 0;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr InlineIntents& insert(InlineIntent intent) {
    bits_ |= static_cast<std::uint16_t>(intent);
    return *this;
  }
  constexpr InlineIntents& remove(InlineIntent intent) {
    bits_ &= static_cast<std::uint16_t>(~static_cast<std::uint16_t>(intent));
    return *this;
  }
  constexpr InlineIntents operator|(InlineIntents other) const {
    InlineIntents both;
    both.bits_ = bits_ | other.bits_;
    return both;
  }
  constexpr std::uint16_t bits() const { return bits_; }
  constexpr bool operator==(const InlineIntents&) const = default;

 private:
  std::uint16_t bits_ = 0;
};

constexpr InlineIntents operator|(InlineIntent a, InlineIntent b) {
  return InlineIntents(a) | InlineIntents(b);
}

// An optional text shared, not copied, by the copies that carry it: attribute runs copy their
// links and labels far more often than anything reads them, and a shared text keeps a run small.
// One pointer to the text and its count, where a shared_ptr takes two: every run holds two of
// these, and a parse makes thousands of runs. Copies may live on different threads.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::nullopt_t) {}
  SharedText(std::string text) : node_(new Node{std::move(text)}) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(const SharedText& other) noexcept : node_(other.node_) {
    if (node_) node_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText(other).swap(*this);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedText() { release(); }

  bool has_value() const { return node_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return node_->text; }
  const std::string* operator->() const { return &node_->text; }
  void reset() {
    release();
    node_ = nullptr;
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.node_ == b.node_ || (a.node_ && b.node_ && a.node_->text == b.node_->text);
  }
  friend bool operator==(const SharedText& a, const std::string& b) {
    return a.node_ && a.node_->text == b;
  }
  friend bool operator==(const SharedText& a, std::string_view b) {
    return a.node_ && a.node_->text == b;
  }
  friend bool operator==(const SharedText& a, const char* b) {
    return a.node_ && a.node_->text == b;
  }
  friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.node_; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return text ? out << '"' << *text << '"' : out << "(none)";
  }

 private:
  struct Node {
    const std::string text;
    std::atomic<std::size_t> count{1};
  };

  void swap(SharedText& other) noexcept { std::swap(node_, other.node_); }
  void release() noexcept {
    if (node_ && node_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }

  Node* node_ = nullptr;
};

// The inline attributes of one stretch of styled text. Links, labels and formulas are shared, not
// copied, by the runs and copies that carry them.
struct TextAttributes {
  InlineIntents intents;
  SharedText link;
  SharedText footnoteReference; // the note's label, as its definition writes it
  std::shared_ptr<const Formula> formula;

  bool empty() const { return intents.empty() && plain(); }
  // Whether the intents are all there is: most runs carry nothing else.
  bool plain() const { return !link && !footnoteReference && !formula; }
  bool operator==(const TextAttributes& other) const {
    // Settle the runs that carry intents alone without the out-of-line comparison.
    if (intents != other.intents) return false;
    if (plain() || other.plain()) return plain() && other.plain();
    return equalBeyondIntents(other);
  }

 private:
  bool equalBeyondIntents(const TextAttributes& other) const;
};

// UTF-8 text with attribute runs covering it without gaps. Adjacent runs with equal attributes are
// always merged and no run is empty, so two texts with the same characters and styling compare
// equal whatever edits produced them, and the run count is a property of the styling alone.
// Positions are UTF-8 byte offsets; callers keep them on code-point boundaries.
class StyledText {
 public:
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    TextAttributes attributes;

    std::size_t length() const { return end - begin; }
    bool operator==(const Run&) const = default;
  };

  // The runs of one text, in order. Most texts (a heading, a list item, a table cell) have a
  // single run: it is kept in place, and storage is allocated only once a second run comes.
  class Runs {
   public:
    using value_type = Run;
    using const_iterator = const Run*;
    using iterator = const Run*;

    Runs() = default;
    Runs(const Runs&) = default;
    Runs(Runs&& other) noexcept
        : one_(std::move(other.one_)), many_(std::move(other.many_)),
          single_(std::exchange(other.single_, false)), wanted_(other.wanted_) {
      other.many_.clear();
    }
    Runs& operator=(const Runs&) = default;
    Runs& operator=(Runs&& other) noexcept {
      one_ = std::move(other.one_);
      many_ = std::move(other.many_);
      other.many_.clear();
      single_ = std::exchange(other.single_, false);
      wanted_ = other.wanted_;
      return *this;
    }

    std::size_t size() const { return many_.empty() ? (single_ ? 1 : 0) : many_.size(); }
    bool empty() const { return size() == 0; }
    const Run* begin() const { return many_.empty() ? &one_ : many_.data(); }
    const Run* end() const { return begin() + size(); }
    const Run& operator[](std::size_t i) const { return begin()[i]; }
    const Run& front() const { return *begin(); }
    const Run& back() const { return end()[-1]; }

    bool operator==(const Runs& other) const {
      return size() == other.size() && std::equal(begin(), end(), other.begin());
    }

   private:
    friend class StyledText;

    Run& back() { return many_.empty() ? one_ : many_.back(); }
    Run* data() { return many_.empty() ? &one_ : many_.data(); }
    void push_back(Run run);
    void emplace_back(std::size_t begin, std::size_t end, const TextAttributes& attributes) {
      Run& run = added(begin, end);
      // For intents alone nothing shared is counted up and down.
      if (attributes.plain()) {
        run.attributes.intents = attributes.intents;
      } else {
        run.attributes = attributes;
      }
    }
    void emplace_back(std::size_t begin, std::size_t end, InlineIntents intents,
                      const SharedText& link) {
      Run& run = added(begin, end);
      run.attributes.intents = intents;
      if (link) run.attributes.link = link;
    }
    // A new last run over [begin, end) whose attributes hold nothing but, maybe, intents; built
    // where it lands, so no run is made, moved and destroyed.
    Run& added(std::size_t begin, std::size_t end) {
      Run* run;
      if (!many_.empty()) {
        run = &many_.emplace_back();
      } else if (!single_) {
        run = &one_;
        if (!one_.attributes.plain()) one_.attributes = TextAttributes();
        single_ = true;
      } else {
        run = &spilled();
      }
      run->begin = begin;
      run->end = end;
      return *run;
    }
    // A second run: both move to storage of their own, and the new one is returned. Out of line,
    // so that adding to a text, which mostly does not come here, stays small enough to inline.
    Run& spilled();
    // Keeps the first `count` runs (no more than there are).
    void truncate(std::size_t count);
    void clear() { truncate(0); }
    // Room for `count` runs, taken when a second run comes: texts whose pieces merge into one run
    // never allocate.
    void reserve(std::size_t count) {
      if (!many_.empty()) {
        many_.reserve(count);
      } else {
        wanted_ = static_cast<std::uint32_t>(
            std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
      }
    }

    Run one_;               // the only run, while `many_` is empty
    std::vector<Run> many_; // every run, once there were two
    bool single_ = false;   // whether `one_` holds a run
    std::uint32_t wanted_ = 0;
  };

  // Provided, not defaulted, so that an empty text (a table fills rows of them) is not first
  // cleared byte by byte.
  StyledText() {} // NOLINT(modernize-use-equals-default)
  explicit StyledText(std::string text, TextAttributes attributes = {});

  const std::string& text() const { return text_; }
  const Runs& runs() const { return runs_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  // The run holding byte `position` (position < size()).
  const Run& runAt(std::size_t position) const;
  std::string_view text(const Run& run) const {
    return std::string_view(text_).substr(run.begin, run.length());
  }

  // Room for `bytes` of text in `runs` runs, so appending piece by piece moves nothing.
  void reserve(std::size_t bytes, std::size_t runs) {
    text_.reserve(bytes);
    runs_.reserve(runs);
  }
  void append(std::string_view text, const TextAttributes& attributes = {}) {
    text_.append(text);
    pushRun(text.size(), attributes);
  }
  // append() for the attributes most text carries, intents and a link, without building them.
  void append(std::string_view text, InlineIntents intents, const SharedText& link) {
    if (text.empty()) return;
    const std::size_t begin = text_.size();
    text_.append(text);
    styleTail(begin, intents, link);
  }
  // Appends `text` at once and styles it piece by piece: `pieces(add)` calls
  // add(length, intents, link, fill) for consecutive pieces that cover `text` in order, where a
  // piece whose bytes all read as `fill` (0 for none) has them written so. Many short pieces of
  // one stretch of text cost one copy.
  template <class Pieces> void appendPieces(std::string_view text, Pieces pieces) {
    std::size_t at = text_.size();
    [[maybe_unused]] const std::size_t end = at + text.size();
    text_.append(text);
    pieces([&](std::size_t length, InlineIntents intents, const SharedText& link, char fill) {
      assert(at + length <= end);
      if (length == 0) return;
      if (fill != 0) std::fill_n(text_.begin() + static_cast<std::ptrdiff_t>(at), length, fill);
      at += length;
      styleTail(at - length, intents, link, at);
    });
    assert(at == end);
  }
  void append(const StyledText& other);
  // Appends [begin, end) of `other` with its styling, without a slice in between.
  void appendRange(const StyledText& other, std::size_t begin, std::size_t end);
  // Replaces [begin, end) with `replacement`.
  void replace(std::size_t begin, std::size_t end, const StyledText& replacement);
  void erase(std::size_t begin, std::size_t end);
  StyledText slice(std::size_t begin, std::size_t end) const;
  // Rewrites the attributes over [begin, end) run by run.
  void updateAttributes(std::size_t begin, std::size_t end,
                        const std::function<void(TextAttributes&)>& update);

  bool operator==(const StyledText& other) const {
    return text_ == other.text_ && runs_ == other.runs_;
  }

 private:
  // Inline: texts are built piece by piece, and most pieces extend the last run or start the first.
  void pushRun(std::size_t length, const TextAttributes& attributes) {
    if (length == 0) return;
    if (runs_.empty()) {
      runs_.emplace_back(0, length, attributes);
      return;
    }
    Run& last = runs_.back();
    if (last.attributes == attributes) {
      last.end += length;
      return;
    }
    const std::size_t begin = last.end;
    runs_.emplace_back(begin, begin + length, attributes);
  }
  void mergeAround(std::size_t index);
  // Gives [begin, end) (the end of the text unless given) the intents and link alone, extending
  // the last run when it carries just those.
  void styleTail(std::size_t begin, InlineIntents intents, const SharedText& link,
                 std::size_t end = std::string::npos) {
    if (end == std::string::npos) end = text_.size();
    if (!runs_.empty()) {
      Run& last = runs_.back();
      if (last.attributes.intents == intents && !last.attributes.footnoteReference &&
          !last.attributes.formula && last.attributes.link == link) {
        last.end = end;
        return;
      }
    }
    runs_.emplace_back(begin, end, intents, link);
  }

  std::string text_;
  Runs runs_;
};

} // namespace quorl
