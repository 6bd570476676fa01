#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include "QuorlCore/Rendering/MarkdownLines.hpp"

#include "QuorlCore/Platform/Cache.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/Footnotes.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

// Invariants kept here:
//
// - The blocks shown are always those MarkdownDocument::parse gives some text the stream held: the
//   kept blocks (frozen segments) followed by the parse of the text after the cut, numbered on from
//   the kept part (MarkdownDocument::parseSegment). A cut is only taken where that decomposition is
//   exact for every text that may follow, so the kept blocks stay as they are while the text
//   grows. `parseStreamed` chooses cuts; `finish` takes them.
// - A cut C is a line start where:
//   1. the line before is blank and C's first bytes start a fresh block after a blank line
//      whatever follows (`startsFresh`): no list marker, quote, indentation, fence or HTML, so
//      every container, paragraph, table and indented code block before C ends there;
//   2. the parse of the kept part alone [previous cut, C) gives exactly the first blocks the parse
//      of the whole tail gives, and the next block begins where its numbering ends: this rejects
//      a C inside a fenced code block or an HTML block that stays open across blank lines;
//   3. the formula scan of that part alone leaves no opener searching into its end ($$, \[,
//      \begin, fences), so no later closer can reach back over C;
//   4. no part of the text holds a link reference definition or a written-out formula token
//      (`Segment::reachesBack`), which change blocks before them: a text that does is parsed whole
//      from then on (`whole_`), costing the square of its length, as every parse did before.
//   The parser's own guards (over-wide tables, crowded links) reckon per stretch between blank
//   lines, and the text's preparation (NULs, quote depth, task lines, lazy quote lines) works line
//   by line, so neither sees across C.
// - Footnote definitions after the cut (`parseNoted`) turn references before it into markers. The
//   cut then stays where it is; the kept segments that may refer to a note whose meaning changed
//   are read again with the notes (`noted_`, kept segments with a lineage of their own), and the
//   rest is read as `parse` reads a text with notes. That decomposition needs the kept text to
//   leave nothing open for the probe that finds definitions (it reads formulas as written), no
//   carriage returns (the body joins lines with line feeds), and the body's first line with text
//   after the cut to start afresh, since blanked definitions no longer end what came before.
// - Nothing a published StreamedBlocks can reach is ever changed: a cut copies the list of segment
//   pointers, and the text buffer a parse reads only grows past the bytes it reads (`grow`).
// - While `followed_` is set, the text is that text as it was at `followedSize_`: `append`, which
//   makes it something else, forgets it.

namespace quorl {

namespace {

using Block = MarkdownDocument::Block;

// Whether the line before the line start `at` holds only spaces and tabs.
bool followsBlankLine(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t i = at - 1;
  if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') --i;
  if (text[i] != '\n' && text[i] != '\r') return false;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  return i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r';
}

// The line start after `from` (a line break ends at it), or npos when none has arrived. A final
// carriage return may yet turn out to be the first half of a CR LF.
std::size_t nextLineStart(std::string_view text, std::size_t from) {
  const std::size_t br = markdownLineBreak(text, from);
  if (br == std::string_view::npos) return br;
  if (text[br] == '\r') {
    if (br + 1 == text.size()) return std::string_view::npos;
    if (text[br + 1] == '\n') return br + 2;
  }
  return br + 1;
}

enum class Start : std::uint8_t { fresh, other, unknown };

// Whether the line at `at`, after a blank line, starts a block of its own at the top whatever
// follows: a paragraph, a heading, a thematic break or a table. Unknown until enough has arrived.
Start startsFresh(std::string_view text, std::size_t at) {
  if (at >= text.size()) return Start::unknown;
  const auto c = static_cast<unsigned char>(text[at]);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Start::fresh;
  // A character beyond ASCII is only ever text.
  if (c >= 0xC2 && c <= 0xF4) return Start::fresh;
  if (std::string_view("#_(\"'![$\\@&/?%^{},.;:").find(static_cast<char>(c)) !=
      std::string_view::npos) {
    return Start::fresh;
  }
  if (c == '*') { // "* " is a list item, "**" emphasis or a rule
    if (at + 1 >= text.size()) return Start::unknown;
    const char next = text[at + 1];
    return next == ' ' || next == '\t' || next == '\n' || next == '\r' ? Start::other
                                                                       : Start::fresh;
  }
  if (c == '|') {
    // A table's delimiter row cannot start after a blank line, but the guard against over-wide
    // tables would count the blank line into a delimiter row's table: wait for a byte that no
    // delimiter row holds.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      const char b = text[i];
      if (b == '\n' || b == '\r') return Start::other;
      if (std::string_view(" \t-|:").find(b) == std::string_view::npos) return Start::fresh;
    }
    return Start::unknown;
  }
  if (c >= '0' && c <= '9') { // "1." and "1)" start ordered list items
    std::size_t i = at;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i >= text.size()) return Start::unknown;
    return text[i] == '.' || text[i] == ')' ? Start::other : Start::fresh;
  }
  return Start::other;
}

// Parts that fail as cuts are tried once each; a parse tries at most this many, so text that stays
// open (a long code block with blank lines) costs a bounded number of extra parts per chunk.
constexpr std::size_t kMostFailedCuts = 2;

} // namespace

// The kept blocks read with the text's footnotes (null: as they are, no reference being to a
// note), and what each note label led to when they were: the note's index and its label as its
// definition writes it.
struct StreamingMarkdown::Noted {
  std::shared_ptr<const StreamedBlocks::Kept> kept;
  std::map<std::string, std::pair<std::size_t, std::string>> labels;
};

// What a background parse reads: the text's buffer up to `end`, the stream's cut and numbering,
// and the blocks shown, whose unchanged blocks it keeps.
struct StreamingMarkdown::Job {
  std::shared_ptr<const std::string> text;
  std::size_t end = 0;
  std::size_t cut = 0;
  MarkdownDocument::Continuation from;
  std::size_t tried = 0;
  bool whole = false;
  bool notes = false;
  bool notesChecked = false;
  std::shared_ptr<const StreamedBlocks::Kept> kept;
  std::shared_ptr<const Noted> noted;
  StreamedBlocks shown;
  std::size_t shownKept = 0; // blocks of `shown` before the cut
  std::uint64_t epoch = 0;
};

// What it gives: blocks newly kept from the front of the text after the cut, the blocks after
// them, and where the text after the kept blocks now begins.
struct StreamingMarkdown::Parsed {
  std::shared_ptr<const StreamedBlocks::Segment> kept;
  MarkdownBlocks tail;
  std::size_t cut = 0;
  MarkdownDocument::Continuation from;
  std::size_t tried = 0;
  bool whole = false;
  bool provisional = false; // read whole this once: the cut may hold when more text arrives
  bool notes = false;
  bool notesChecked = false;
  std::shared_ptr<const Noted> noted;
  std::size_t bytes = 0;
};

namespace {

// Gives each fresh block the value of the shown block in its place when the two are equal, so
// unchanged blocks keep their identities.
template <class Shown>
void keepUnchanged(MarkdownBlocks& fresh, const Shown& shown, std::size_t first) {
  const std::size_t count = std::min(fresh.size(), shown.size() - std::min(first, shown.size()));
  for (std::size_t i = 0; i < count; ++i) {
    const Block& before = shown[first + i];
    if (before == fresh[i]) fresh[i] = before;
  }
}

// Whether the first line with text in `body` (if any) starts afresh after a blank line, so that
// blank lines left where definitions stood let nothing before `body` carry on into it.
Start startsAfresh(std::string_view body) {
  for (std::size_t at = 0; at != std::string_view::npos; at = nextLineStart(body, at)) {
    std::size_t end = markdownLineBreak(body, at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(at, end - at);
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      if (end == body.size()) break;
      continue;
    }
    return startsFresh(body, at);
  }
  return Start::fresh;
}

} // namespace

// Parses the text after the cut and moves the cut as far as it soundly goes. Footnote definitions
// after the cut keep the cut where it is and read the kept blocks that refer to them again
// (`parseNoted`); anything else that reaches back makes it read the text whole.
StreamingMarkdown::Parsed StreamingMarkdown::parseStreamed(const Job& job) {
  const std::string_view text = std::string_view(*job.text).substr(0, job.end);
  Parsed parsed;
  parsed.cut = job.cut;
  parsed.from = job.from;
  parsed.tried = std::max(job.tried, job.cut);
  if (!job.whole) {
    if (!job.notes) {
      auto tail = MarkdownDocument::parseSegment(text.substr(job.cut), job.from);
      parsed.bytes += text.size() - job.cut;
      if (!tail.reachesBack && !tail.definesNotes) {
        cutTail(job, text, std::move(tail), parsed);
        return parsed;
      }
    }
    switch (parseNoted(job, text, parsed)) {
    case Noting::parsed:
      return parsed;
    case Noting::wholeForNow:
      parsed = Parsed{.whole = true, .provisional = true, .bytes = parsed.bytes + text.size()};
      parsed.tail = MarkdownDocument::parse(text);
      keepUnchanged(parsed.tail, job.shown, 0);
      return parsed;
    case Noting::whole:
      break;
    }
  }
  parsed = Parsed{.whole = true, .bytes = parsed.bytes + text.size()};
  parsed.tail = MarkdownDocument::parse(text);
  keepUnchanged(parsed.tail, job.shown, 0);
  return parsed;
}

// Tries the line starts after the cut as cuts, in order, and keeps the blocks before the last
// that holds.
void StreamingMarkdown::cutTail(const Job& job, std::string_view text,
                                MarkdownDocument::Segment tail, Parsed& parsed) {
  std::size_t keptBlocks = 0, failed = 0;
  for (std::size_t at = nextLineStart(text, parsed.tried);
       at != std::string_view::npos && failed < kMostFailedCuts; at = nextLineStart(text, at)) {
    if (!followsBlankLine(text, at)) continue;
    const Start start = startsFresh(text, at);
    if (start == Start::unknown) break;
    if (start == Start::other) continue;
    parsed.tried = at;
    auto part =
        MarkdownDocument::parseSegment(text.substr(parsed.cut, at - parsed.cut), parsed.from, true);
    parsed.bytes += at - parsed.cut;
    const std::size_t count = part.blocks.size();
    const bool sound = !part.leavesOpen && !part.reachesBack && !part.definesNotes &&
                       keptBlocks + count < tail.blocks.size() &&
                       std::equal(part.blocks.begin(), part.blocks.end(),
                                  tail.blocks.begin() + static_cast<std::ptrdiff_t>(keptBlocks)) &&
                       tail.blocks[keptBlocks + count].id == part.next.blockID;
    if (!sound) {
      ++failed;
      continue;
    }
    keptBlocks += count;
    parsed.cut = at;
    parsed.from = part.next;
  }
  keepUnchanged(tail.blocks, job.shown, job.shownKept);
  const auto split = tail.blocks.begin() + static_cast<std::ptrdiff_t>(keptBlocks);
  if (keptBlocks > 0) {
    const std::string_view source = text.substr(job.cut, parsed.cut - job.cut);
    auto kept = std::make_shared<StreamedBlocks::Segment>(StreamedBlocks::Segment{
        .blocks = MarkdownBlocks(std::make_move_iterator(tail.blocks.begin()),
                                 std::make_move_iterator(split)),
        .begin = job.cut,
        .end = parsed.cut,
        .from = job.from});
    // A NUL inside a label reads as another character: such a segment may refer to any note.
    if (source.find('\0') == std::string_view::npos) {
      kept->labels = Footnotes::referencedLabels(source);
    }
    parsed.kept = std::move(kept);
  }
  tail.blocks.erase(tail.blocks.begin(), split);
  parsed.tail = std::move(tail.blocks);
}

// The text after the cut holds footnote definitions. When they define notes, the text is read
// as `parse` reads it (the body, then the notes) in parts: the kept blocks as they were, but
// those whose references now lead to a note (or lead elsewhere) read again with the notes; the
// body after the cut; the notes. This holds while the kept text leaves nothing open for the
// probe that finds definitions (it reads formulas as written), no line break is a carriage
// return (the body joins lines with line feeds), and the first line with text after the cut in
// the body starts afresh.
StreamingMarkdown::Noting StreamingMarkdown::parseNoted(const Job& job, std::string_view text,
                                                        Parsed& parsed) {
  const std::string_view rest = text.substr(job.cut);
  if (rest.find('\r') != std::string_view::npos) return Noting::whole;
  parsed.notesChecked = job.notesChecked;
  if (!parsed.notesChecked && job.cut > 0) {
    const std::string_view kept = text.substr(0, job.cut);
    parsed.bytes += kept.size();
    if (kept.find('\r') != std::string_view::npos || MarkdownDocument::leavesBlockOpen(kept)) {
      return Noting::whole;
    }
  }
  parsed.notesChecked = true;
  const Footnotes notes = MarkdownDocument::readNotes(rest);
  parsed.bytes += rest.size();
  auto noted = std::make_shared<Noted>();
  for (std::size_t i = 0; i < notes.notes().size(); ++i) {
    // A later definition of a label wins, as Footnotes reads them.
    noted->labels[lowercased(notes.notes()[i].label)] = {i, notes.notes()[i].label};
  }
  const std::string_view body = notes.notes().empty() ? rest : std::string_view(notes.body());
  switch (job.cut > 0 ? startsAfresh(body) : Start::fresh) {
  case Start::fresh:
    break;
  case Start::unknown:
    return Noting::wholeForNow;
  case Start::other:
    return Noting::whole;
  }
  auto tail = MarkdownDocument::parseSegment(body, job.from, false,
                                             notes.notes().empty() ? nullptr : &notes);
  parsed.bytes += body.size();
  if (tail.reachesBack) return Noting::whole;

  // The kept segments whose references lead somewhere new, read again.
  static const Noted none;
  const Noted& before = job.noted ? *job.noted : none;
  std::vector<std::string> changed;
  for (const auto& [label, note] : noted->labels) {
    const auto was = before.labels.find(label);
    if (was == before.labels.end() || was->second != note) changed.push_back(label);
  }
  for (const auto& [label, note] : before.labels) {
    if (!noted->labels.contains(label)) changed.push_back(label);
  }
  std::sort(changed.begin(), changed.end());
  const auto& shownKept = before.kept ? before.kept : job.kept;
  noted->kept = before.kept;
  if (!changed.empty() && job.kept && !noted->labels.empty()) {
    std::shared_ptr<StreamedBlocks::Kept> kept;
    for (std::size_t i = 0; i < job.kept->segmentCount(); ++i) {
      const StreamedBlocks::Segment& was = shownKept->segment(i);
      const bool affected =
          !was.labels ||
          std::any_of(was.labels->begin(), was.labels->end(), [&](const std::string& label) {
            return std::binary_search(changed.begin(), changed.end(), label);
          });
      if (!affected) continue;
      auto again = MarkdownDocument::parseSegment(text.substr(was.begin, was.end - was.begin),
                                                  was.from, false, &notes);
      parsed.bytes += was.end - was.begin;
      if (again.blocks.size() != was.blocks.size()) return Noting::whole;
      keepUnchanged(again.blocks, was.blocks, 0);
      if (!kept) kept = std::make_shared<StreamedBlocks::Kept>(*shownKept);
      auto segment = std::make_shared<StreamedBlocks::Segment>(was);
      segment->blocks = std::move(again.blocks);
      kept->replace(i, std::move(segment));
    }
    if (kept) noted->kept = std::move(kept);
  }
  if (noted->labels.empty()) noted->kept.reset();

  parsed.tail = std::move(tail.blocks);
  if (!notes.notes().empty()) {
    const auto& keptSoFar = noted->kept ? noted->kept : job.kept;
    std::int64_t next = 0;
    if (!parsed.tail.empty()) {
      next = parsed.tail.back().id + 1;
    } else if (keptSoFar) {
      next = keptSoFar->segment(keptSoFar->segmentCount() - 1).blocks.back().id + 1;
    }
    MarkdownBlocks noteBlocks = MarkdownDocument::parseNotes(notes, next);
    Block::finishParsing(noteBlocks);
    parsed.tail.insert(parsed.tail.end(), std::make_move_iterator(noteBlocks.begin()),
                       std::make_move_iterator(noteBlocks.end()));
  }
  keepUnchanged(parsed.tail, job.shown, job.shownKept);
  parsed.notes = true;
  parsed.noted = std::move(noted);
  return Noting::parsed;
}

// StreamedBlocks

StreamedBlocks::StreamedBlocks(MarkdownBlocks blocks)
    : tail_(std::make_shared<const MarkdownBlocks>(std::move(blocks))) {}

StreamedBlocks::StreamedBlocks(std::shared_ptr<const MarkdownBlocks> blocks)
    : tail_(blocks ? std::move(blocks) : none()) {}

const std::shared_ptr<const MarkdownBlocks>& StreamedBlocks::none() {
  static const auto empty = std::make_shared<const MarkdownBlocks>();
  return empty;
}

const StreamedBlocks::Block& StreamedBlocks::operator[](std::size_t i) const {
  const std::size_t kept = keptCount();
  if (i >= kept) return (*tail_)[i - kept];
  const auto& pages = kept_->pages;
  const auto page = std::partition_point(pages.begin(), pages.end(),
                                         [&](const auto& p) { return p->ends.back() <= i; });
  const auto& ends = (*page)->ends;
  const auto segment =
      static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), i) - ends.begin());
  const std::size_t first = segment > 0             ? ends[segment - 1]
                            : page != pages.begin() ? (*std::prev(page))->ends.back()
                                                    : 0;
  return (*page)->segments[segment]->blocks[i - first];
}

std::shared_ptr<const StreamedBlocks::Kept>
StreamedBlocks::Kept::adding(std::shared_ptr<const Segment> segment) const {
  auto grown = std::make_shared<Kept>(*this);
  const std::size_t end = count() + segment->blocks.size();
  auto page = pages.empty() || pages.back()->segments.size() == kPageSize
                  ? std::make_shared<Page>()
                  : std::make_shared<Page>(*pages.back());
  page->segments.push_back(std::move(segment));
  page->ends.push_back(end);
  if (pages.empty() || pages.back()->segments.size() == kPageSize) {
    grown->pages.push_back(std::move(page));
  } else {
    grown->pages.back() = std::move(page);
  }
  return grown;
}

void StreamedBlocks::Kept::replace(std::size_t i, std::shared_ptr<const Segment> segment) {
  auto& page = pages[i / kPageSize];
  auto copy = std::make_shared<Page>(*page);
  copy->segments[i % kPageSize] = std::move(segment);
  page = std::move(copy);
  lineage = std::make_shared<const int>(0);
}

const StreamedBlocks::Block& StreamedBlocks::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("StreamedBlocks::at");
  return (*this)[i];
}

std::size_t StreamedBlocks::sharedKept(const StreamedBlocks& earlier) const {
  if (!kept_ || !earlier.kept_ || kept_->lineage != earlier.kept_->lineage) return 0;
  // One grew from the other, so the shorter list's segments are the longer one's first.
  return std::min(keptCount(), earlier.keptCount());
}

std::size_t StreamedBlocks::firstChange(const StreamedBlocks& earlier) const {
  const std::size_t common = std::min(size(), earlier.size());
  for (std::size_t i = sharedKept(earlier); i < common; ++i) {
    if (!((*this)[i] == earlier[i])) return i;
  }
  return common;
}

MarkdownBlocks StreamedBlocks::blocks() const {
  MarkdownBlocks all;
  all.reserve(size());
  if (kept_) {
    for (const auto& page : kept_->pages) {
      for (const auto& segment : page->segments) {
        all.insert(all.end(), segment->blocks.begin(), segment->blocks.end());
      }
    }
  }
  all.insert(all.end(), tail_->begin(), tail_->end());
  return all;
}

bool StreamedBlocks::operator==(const StreamedBlocks& other) const {
  return size() == other.size() && firstChange(other) == size();
}

bool StreamedBlocks::operator==(const MarkdownBlocks& other) const {
  return size() == other.size() && std::equal(begin(), end(), other.begin());
}

// StreamingMarkdown

std::shared_ptr<StreamingMarkdown> StreamingMarkdown::create(Scheduler& scheduler) {
  return std::shared_ptr<StreamingMarkdown>(new StreamingMarkdown(scheduler));
}

void StreamingMarkdown::setBlocks(std::optional<StreamedBlocks> blocks) {
  const bool same = blocks_ && blocks ? *blocks_ == *blocks : !blocks_ && !blocks;
  blocks_ = std::move(blocks);
  if (!same) changed.emit();
}

std::optional<std::string_view> StreamingMarkdown::parsedSource() const {
  if (!parsed_) return std::nullopt;
  return std::string_view(*parsed_).substr(0, parsedSize_);
}

void StreamingMarkdown::follow(std::shared_ptr<const GrowingText> text, MarkdownBlocks initially) {
  if (!text) {
    if (worker_) worker_->cancelled = true;
    worker_.reset();
    dirty_ = false;
    text_.reset();
    followed_.reset();
    followedSize_ = 0;
    parsed_.reset();
    parsedSize_ = 0;
    restart();
    if (blocks_) {
      blocks_.reset();
      changed.emit();
    }
    return;
  }
  const std::string_view incoming = text->view();
  if (!blocks_) {
    text_ = std::make_shared<std::string>(incoming);
    followedBytes_ += incoming.size();
    followed_ = std::move(text);
    followedSize_ = incoming.size();
    parsed_ = text_;
    parsedSize_ = text_->size();
    restart();
    setBlocks(StreamedBlocks(std::move(initially)));
    return;
  }
  if (text == followed_) {
    // The text followed last only grew: its new end is all there is to read.
    const std::size_t seen = followedSize_;
    if (incoming.size() == seen) {
      if (worker_) textChanged(); // the same text again, while a parse runs: parse it once more
      return;
    }
    followedSize_ = incoming.size();
    followedBytes_ += incoming.size() - seen;
    grow(incoming.substr(seen));
    return;
  }
  followedBytes_ += incoming.size();
  followed_ = std::move(text);
  followedSize_ = incoming.size();
  const std::string_view current = *text_;
  if (!worker_ && incoming == current) return;
  if (incoming.starts_with(current)) {
    if (incoming.size() == current.size()) {
      textChanged();
    } else {
      grow(incoming.substr(current.size()));
    }
    return;
  }
  const bool keepsCut = cut_ > 0 && incoming.starts_with(current.substr(0, cut_));
  // Parses under way read the old buffer, which stays as it is.
  text_ = std::make_shared<std::string>(incoming);
  ++epoch_;
  if (keepsCut) {
    // The definitions lay after the cut, in the text replaced.
    tried_ = cut_;
    forgetNotes();
  } else {
    restart();
  }
  textChanged();
}

void StreamingMarkdown::append(std::string_view more) {
  if (!blocks_) follow(std::make_shared<const GrowingText>(), {});
  // The text no longer is the one followed, so that one handed over again is compared.
  followed_.reset();
  followedSize_ = 0;
  grow(more);
}

void StreamingMarkdown::grow(std::string_view more) {
  if (more.empty()) return;
  if (text_->size() + more.size() > text_->capacity()) {
    // A parse may be reading the buffer: grow into a new one and leave the old to its readers.
    auto grown = std::make_shared<std::string>();
    grown->reserve(std::max(2 * text_->capacity(), text_->size() + more.size()));
    grown->append(*text_);
    text_ = std::move(grown);
  }
  // Within the capacity the bytes a parse reads stay where they are; only bytes past them change.
  text_->append(more);
  textChanged();
}

void StreamingMarkdown::textChanged() {
  if (worker_) {
    dirty_ = true;
    return;
  }
  worker_ = std::make_shared<Worker>();
  work(worker_);
}

void StreamingMarkdown::restart() {
  ++epoch_;
  cut_ = 0;
  from_ = {};
  tried_ = 0;
  whole_ = false;
  kept_.reset();
  forgetNotes();
  notesChecked_ = false;
}

void StreamingMarkdown::forgetNotes() {
  notes_ = false;
  noted_.reset();
}

void StreamingMarkdown::work(const std::shared_ptr<Worker>& worker) {
  dirty_ = false;
  auto job = std::make_shared<Job>();
  job->text = text_;
  job->end = text_->size();
  job->cut = cut_;
  job->from = from_;
  job->tried = tried_;
  job->whole = whole_;
  job->notes = notes_;
  job->notesChecked = notesChecked_;
  job->kept = kept_;
  job->noted = noted_;
  job->shown = *blocks_;
  job->shownKept = kept_ ? kept_->count() : 0;
  job->epoch = epoch_;
  ++parseCount_;
  // The background job holds this object and hands its result back through the main queue; a
  // cancelled worker drops the result there.
  scheduler_.background([self = shared_from_this(), worker, job] {
    auto parsed = std::make_shared<Parsed>(parseStreamed(*job));
    self->scheduler_.post([self, worker, job, parsed] { self->finish(worker, *job, *parsed); });
  });
}

void StreamingMarkdown::finish(const std::shared_ptr<Worker>& worker, const Job& job,
                               Parsed& parsed) {
  if (worker->cancelled) return;
  parsedBytes_ += parsed.bytes;
  // The kept blocks as shown: read again with the notes when there are any.
  const auto shown = [&](const std::shared_ptr<const StreamedBlocks::Kept>& kept) {
    if (parsed.whole) return std::shared_ptr<const StreamedBlocks::Kept>();
    return parsed.noted && parsed.noted->kept ? parsed.noted->kept : kept;
  };
  std::shared_ptr<const StreamedBlocks::Kept> kept;
  if (job.epoch == epoch_ && !parsed.provisional) {
    whole_ = parsed.whole;
    notes_ = parsed.notes;
    notesChecked_ = parsed.notesChecked;
    noted_ = parsed.noted;
    if (parsed.whole) kept_.reset();
    if (parsed.kept) kept_ = (kept_ ? *kept_ : StreamedBlocks::Kept()).adding(parsed.kept);
    cut_ = parsed.cut;
    from_ = parsed.from;
    tried_ = parsed.tried;
    kept = shown(kept_);
  } else {
    // A parse of a text replaced since, or one that could not tell yet: its blocks are shown,
    // but nothing it found about cuts is taken.
    kept = shown(job.kept);
    if (parsed.kept) {
      parsed.tail.insert(parsed.tail.begin(), parsed.kept->blocks.begin(),
                         parsed.kept->blocks.end());
    }
  }
  parsed_ = job.text;
  parsedSize_ = job.end;
  setBlocks(StreamedBlocks(std::move(kept),
                           std::make_shared<const MarkdownBlocks>(std::move(parsed.tail))));
  if (dirty_) {
    work(worker);
  } else {
    worker_.reset();
  }
}

namespace {

// Looks texts up as views: a reply of megabytes is not copied to ask whether it was parsed.
struct DocumentTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

using DocumentCache =
    Cache<std::string, std::shared_ptr<const MarkdownBlocks>, DocumentTextHash, std::equal_to<>>;

// Parses of whole texts, by text, weighed by UTF-16 length: 8 MiB units in all.
DocumentCache& documentCache() {
  static DocumentCache parsed(8'388'608);
  return parsed;
}

void rememberDocument(std::string_view text, const std::shared_ptr<const MarkdownBlocks>& blocks) {
  documentCache().insert(std::string(text), blocks, utf16Length(text));
}

} // namespace

std::shared_ptr<const MarkdownBlocks>
documentBlocks(std::string_view text, const StreamingMarkdown* reusing, PerformanceTrace& trace) {
  if (auto hit = documentCache().find(text)) return *hit;
  std::shared_ptr<const MarkdownBlocks> blocks;
  if (reusing && reusing->parsedSource() == text && reusing->blocks()) {
    blocks = std::make_shared<const MarkdownBlocks>(reusing->blocks()->blocks());
  } else {
    // A parse slow enough to notice is traced for diagnosis; timed only while recording.
    const std::optional<double> since = trace.start();
    blocks = std::make_shared<const MarkdownBlocks>(MarkdownDocument::parse(text));
    trace.recordSlow("markdown.parse", since, {}, [&] {
      return PerformanceTrace::Values{{"utf8Bytes", static_cast<double>(text.size())},
                                      {"blocks", static_cast<double>(blocks->size())}};
    });
  }
  rememberDocument(text, blocks);
  return blocks;
}

std::shared_ptr<const MarkdownBlocks> cachedDocumentBlocks(std::string_view text) {
  return documentCache().find(text).value_or(nullptr);
}

std::shared_ptr<const MarkdownBlocks> parseDocumentBlocks(std::string_view text) {
  auto blocks = std::make_shared<const MarkdownBlocks>(MarkdownDocument::parse(text));
  rememberDocument(text, blocks);
  return blocks;
}

} // namespace quorl
