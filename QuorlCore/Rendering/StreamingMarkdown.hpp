#pragma once

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

using MarkdownBlocks = std::vector<MarkdownDocument::Block>;

// One snapshot of a streamed text's blocks: the kept blocks, in frozen segments that later
// snapshots of the stream share, then the blocks of the text after them. Immutable and cheap to
// copy: copies share every block, so neither taking a snapshot nor telling two apart costs the
// length of the text. Safe to read on any thread.
class StreamedBlocks {
 public:
  using Block = MarkdownDocument::Block;

  StreamedBlocks() = default;
  explicit StreamedBlocks(MarkdownBlocks blocks);
  explicit StreamedBlocks(std::shared_ptr<const MarkdownBlocks> blocks);

  std::size_t size() const { return keptCount() + tail_->size(); }
  bool empty() const { return size() == 0; }
  const Block& operator[](std::size_t i) const;
  // Throws std::out_of_range past the end.
  const Block& at(std::size_t i) const;
  const Block& back() const { return (*this)[size() - 1]; }

  // The blocks in frozen segments. A later snapshot of the stream that shares the segments never
  // differs in them; only footnote definitions (which turn references into markers) or a new
  // text make a stream give up its segments.
  std::size_t keptCount() const { return kept_ ? kept_->count() : 0; }
  // The first block in which this snapshot differs from `earlier` (a block in one and not the
  // other counts), or size() when none does. Blocks both hold in frozen segments are not looked
  // at, so a view that showed `earlier` redraws from here on at the cost of the changed part.
  std::size_t firstChange(const StreamedBlocks& earlier) const;

  // A copy of the blocks as one list.
  MarkdownBlocks blocks() const;

  bool operator==(const StreamedBlocks& other) const;
  bool operator==(const MarkdownBlocks& other) const;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Block;
    using difference_type = std::ptrdiff_t;
    using pointer = const Block*;
    using reference = const Block&;

    Iterator() = default;
    reference operator*() const { return (*of_)[index_]; }
    pointer operator->() const { return &(*of_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class StreamedBlocks;
    Iterator(const StreamedBlocks* of, std::size_t index) : of_(of), index_(index) {}
    const StreamedBlocks* of_ = nullptr;
    std::size_t index_ = 0;
  };
  using value_type = Block;
  using iterator = Iterator;
  using const_iterator = Iterator;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  friend class StreamingMarkdown;

  // A run of kept blocks and the text they came from: where it lies in the stream's text, how
  // its blocks are numbered, and the labels of the footnote references it may hold (nothing: any
  // label), so that it can be read again when footnotes change what its references mean.
  struct Segment {
    MarkdownBlocks blocks;
    std::size_t begin = 0;
    std::size_t end = 0;
    MarkdownDocument::Continuation from;
    std::optional<std::vector<std::string>> labels;
  };
  // Up to Kept::kPageSize segments, with the count of kept blocks up to each one's end.
  struct Page {
    std::vector<std::shared_ptr<const Segment>> segments;
    std::vector<std::size_t> ends;
  };
  // The frozen segments, in pages. Never changed once a snapshot holds them: a new list copies
  // the list of pages and the page it changes, so a cut costs the same however long the text.
  // Lists that only grew from one another share their lineage; one with a segment replaced
  // starts its own.
  struct Kept {
    static constexpr std::size_t kPageSize = 64;
    std::vector<std::shared_ptr<const Page>> pages;
    std::shared_ptr<const int> lineage = std::make_shared<const int>(0);

    std::size_t count() const { return pages.empty() ? 0 : pages.back()->ends.back(); }
    std::size_t segmentCount() const {
      return pages.empty() ? 0 : (pages.size() - 1) * kPageSize + pages.back()->segments.size();
    }
    const Segment& segment(std::size_t i) const {
      return *pages[i / kPageSize]->segments[i % kPageSize];
    }
    // A copy with `segment` (not empty) added at the end.
    std::shared_ptr<const Kept> adding(std::shared_ptr<const Segment> segment) const;
    // Puts `segment`, of as many blocks, in place of segment `i`, starting a lineage.
    void replace(std::size_t i, std::shared_ptr<const Segment> segment);
  };

  StreamedBlocks(std::shared_ptr<const Kept> kept, std::shared_ptr<const MarkdownBlocks> tail)
      : kept_(std::move(kept)), tail_(std::move(tail)) {}
  // How many leading blocks this snapshot and `earlier` share through their segments.
  std::size_t sharedKept(const StreamedBlocks& earlier) const;

  static const std::shared_ptr<const MarkdownBlocks>& none();

  std::shared_ptr<const Kept> kept_;
  std::shared_ptr<const MarkdownBlocks> tail_ = none();
};

// A text that only ever grows at its end, such as a streaming reply as a view holds it: its writer
// appends, and a stream following it takes only the bytes added since it last looked. Bytes once
// written never change and the object is never reassigned, so the same object handed over again is
// the earlier text grown, known without comparing the two. Belongs to the main queue.
class GrowingText {
 public:
  GrowingText() = default;
  explicit GrowingText(std::string text) : text_(std::move(text)) {}
  GrowingText(const GrowingText&) = default;
  GrowingText& operator=(const GrowingText&) = delete;

  void append(std::string_view more) { text_.append(more); }
  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

// The blocks of one growing text, such as a streaming reply, parsed off the main queue as the
// text grows. Only the text after the last cut is parsed again: a cut is a line start that nothing
// before it reaches past and nothing after it reaches back over, so the blocks before it are kept
// as they are (see StreamingMarkdown.cpp for how a cut is chosen). Texts that arrive while a
// parse runs are coalesced into the newest; unchanged blocks keep their previous values (and
// identities); `changed` fires only when a block changed. Every member belongs to the main queue.
class StreamingMarkdown : public std::enable_shared_from_this<StreamingMarkdown> {
 public:
  // `scheduler` must outlive the object and its work.
  static std::shared_ptr<StreamingMarkdown> create(Scheduler& scheduler);

  // The current blocks, or nothing before the first text and after a stop.
  const std::optional<StreamedBlocks>& blocks() const { return blocks_; }
  // Stores `blocks`, notifying only when they differ block for block from the current ones.
  void setBlocks(std::optional<StreamedBlocks> blocks);
  // The text the current blocks were parsed from; valid until the next parse is applied or the
  // stream stops.
  std::optional<std::string_view> parsedSource() const;

  // Hands over the newest text (null stops following) and, for the first text, the blocks
  // already shown for it. The text followed last, handed over again, costs only what it grew by;
  // another text is compared with the current one: one that starts with the kept part of it
  // carries on the stream, any other starts it afresh.
  void follow(std::shared_ptr<const GrowingText> text, MarkdownBlocks initially = {});
  // Adds `more` to the end of the text, starting the stream with no blocks shown when none runs.
  void append(std::string_view more);

  // Whether a background parse is under way.
  bool isParsing() const { return worker_ != nullptr; }
  // Parses run so far and the bytes they read, and the bytes of followed texts read (copied or
  // compared), for measuring the work a stream costs.
  std::size_t parseCount() const { return parseCount_; }
  std::size_t parsedBytes() const { return parsedBytes_; }
  std::size_t followedBytes() const { return followedBytes_; }

  Signal<> changed;

 private:
  struct Worker {
    bool cancelled = false;
  };
  struct Job;
  struct Parsed;
  struct Noted;

  explicit StreamingMarkdown(Scheduler& scheduler) : scheduler_(scheduler) {}
  static Parsed parseStreamed(const Job& job);
  static void cutTail(const Job& job, std::string_view text, MarkdownDocument::Segment tail,
                      Parsed& parsed);
  // What reading a text with footnote definitions after the cut came to: parsed, or read whole
  // from now on, or only until more text arrives.
  enum class Noting : std::uint8_t { parsed, whole, wholeForNow };
  static Noting parseNoted(const Job& job, std::string_view text, Parsed& parsed);
  void grow(std::string_view more);
  void textChanged();
  void restart();
  void forgetNotes();
  void work(const std::shared_ptr<Worker>& worker);
  void finish(const std::shared_ptr<Worker>& worker, const Job& job, Parsed& parsed);

  Scheduler& scheduler_;
  std::optional<StreamedBlocks> blocks_;
  std::shared_ptr<Worker> worker_;
  // The text, in a buffer that parses read while it grows: appending never moves or changes the
  // bytes already in it, and a buffer that must grow is copied into a new one.
  std::shared_ptr<std::string> text_;
  // The text last followed, and its size then: while set, `text_` is that text as it was.
  std::shared_ptr<const GrowingText> followed_;
  std::size_t followedSize_ = 0;
  // The buffer the shown blocks were parsed from, and how much of it.
  std::shared_ptr<const std::string> parsed_;
  std::size_t parsedSize_ = 0;
  bool dirty_ = false;      // the text changed since the running parse began
  std::uint64_t epoch_ = 0; // counts texts started afresh or replaced: parses of older ones
                            // are shown but move no cut
  // The kept blocks, where the text after them begins and how it is numbered.
  std::shared_ptr<const StreamedBlocks::Kept> kept_;
  std::size_t cut_ = 0;
  MarkdownDocument::Continuation from_;
  std::size_t tried_ = 0; // line starts up to here were tried as cuts
  bool whole_ = false;    // the text reaches back over its cuts: every parse reads it whole
  // The text defines footnotes: the text after the cut holds their definitions, and the kept
  // blocks that refer to them are read again with them (`noted_`). `notesChecked_`: the kept
  // text leaves nothing open for the notes' probe.
  bool notes_ = false;
  bool notesChecked_ = false;
  std::shared_ptr<const Noted> noted_;
  std::size_t parseCount_ = 0;
  std::size_t parsedBytes_ = 0;
  std::size_t followedBytes_ = 0;
};

// The blocks of a text through the process-wide document cache: a cached parse, else the blocks
// of `reusing` when it was parsed from exactly this text, else a fresh parse; the latter two are
// cached (by UTF-16 length, 8 MiB units in all). A fresh parse of 8 ms or more is recorded in
// `trace` as "markdown.parse" while it records. Called on the main queue, where the trace and any
// StreamingMarkdown passed belong; the cache itself is safe from any thread.
std::shared_ptr<const MarkdownBlocks>
documentBlocks(std::string_view text, const StreamingMarkdown* reusing = nullptr,
               PerformanceTrace& trace = PerformanceTrace::shared());
// The document cache's blocks of a text, or null when it holds none; parses nothing. Safe on
// any thread.
std::shared_ptr<const MarkdownBlocks> cachedDocumentBlocks(std::string_view text);
// A fresh parse of a text, kept in the document cache: what a worker runs for a text too long to
// parse on the main queue. Safe on any thread.
std::shared_ptr<const MarkdownBlocks> parseDocumentBlocks(std::string_view text);

} // namespace quorl
