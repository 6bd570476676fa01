// The Markdown parse on any bytes. A text handed over as the beginning of a longer buffer, as a
// stream hands over its text so far, parses within its own bytes: its blocks and runs are those of
// an exact-length copy. Every parse keeps the invariants its readers rely on: runs and positions
// inside the text, no NUL anywhere (CommonMark reads U+0000 as U+FFFD), well-formed UTF-8 in when
// well-formed UTF-8 out, formulas no longer than the formula limit, and the block fields' rules.

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/Formula.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"
#include "fuzz/FuzzCheck.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using quorl::MarkdownDocument;
using quorl::MarkdownRuns;
using quorl::StyledText;

using quorl::fuzzing::check;

// What follows the text in the longer buffer: bytes that would close a link, a code span, an
// emphasis or a formula left open at the text's end, were they read.
constexpr std::string_view kAfter = ")\0)](<x>) `*_~$$\\)\n\n[^1]: n\n"sv;

// A lifted formula's content is fewer than 6000 characters; an environment adds its name and its
// closing command.
constexpr std::size_t kLongestFormula = 6000 + 64;

bool holdsNUL(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

void checkText(const StyledText& text, bool wellFormed) {
  check(!holdsNUL(text.text()));
  if (wellFormed) check(quorl::isValidUTF8(text.text()));
  // Runs cover the text without gaps, none empty, no two neighbours alike.
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.runs().size(); ++i) {
    const StyledText::Run& run = text.runs()[i];
    check(run.begin == at && run.end > run.begin);
    if (i > 0) check(!(run.attributes == text.runs()[i - 1].attributes));
    if (wellFormed) check(quorl::isValidUTF8(text.text(run)));
    if (run.attributes.link) check(!holdsNUL(*run.attributes.link));
    if (const auto& formula = run.attributes.formula) {
      check(!holdsNUL(formula->source) && !holdsNUL(formula->latex));
      check(quorl::graphemeCount(formula->latex) < kLongestFormula);
    }
    at = run.end;
  }
  check(at == text.size());
}

// Returns the number of text bytes the blocks hold, a table's cells counted once.
std::size_t checkBlocks(const std::vector<MarkdownDocument::Block>& blocks, bool wellFormed) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const MarkdownDocument::Block& block = blocks[i];
    if (i > 0) check(block.id > blocks[i - 1].id);
    check(block.hasIdentity() && block.fingerprint() == quorl::Fingerprint::of(block.value()));
    checkText(block.value(), wellFormed);
    check(!block.formula || !block.language);
    if (block.formula) check(quorl::graphemeCount(block.formula->latex) < kLongestFormula);
    if (block.language) check(!holdsNUL(*block.language));
    if (!block.prefix.empty() || block.continues || block.listID) check(block.nesting > 0);
    if (block.startsNotes) check(block.startsNote);
    if (block.startsNote) check(block.noteNumber.has_value());
    check(block.heading >= 0 && block.heading <= 6);
    if (block.table) {
      const auto& table = *block.table;
      check(table.firstRow == 0 && !table.columns.empty());
      for (const auto& row : table.rows) {
        check(row.size() == table.columns.size());
        for (const StyledText& cell : row) {
          checkText(cell, wellFormed);
          bytes += cell.size();
        }
      }
    } else {
      bytes += block.value().size();
    }
  }
  return bytes;
}

void checkRuns(const MarkdownRuns& runs, std::size_t size) {
  for (const auto& piece : runs.pieces()) {
    check(piece.begin < piece.end && piece.end <= runs.text().size());
    if (piece.sourceBegin != MarkdownRuns::kNoSource) {
      check(piece.sourceBegin < size && piece.sourceEnd != MarkdownRuns::kNoSource &&
            piece.sourceEnd <= size);
    }
  }
  std::size_t next = 0;
  for (const auto& run : runs.intentRuns()) {
    check(run.element >= 0 && static_cast<std::size_t>(run.element) < runs.elements().size());
    check(run.firstPiece == next && run.endPiece >= run.firstPiece);
    next = run.endPiece;
  }
  check(next == runs.pieces().size());
}

bool sameRuns(const MarkdownRuns& a, const MarkdownRuns& b) {
  if (a.text() != b.text() || a.links() != b.links() || a.pieces().size() != b.pieces().size() ||
      a.intentRuns().size() != b.intentRuns().size() ||
      a.elements().size() != b.elements().size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.pieces().size(); ++i) {
    const auto& p = a.pieces()[i];
    const auto& q = b.pieces()[i];
    if (p.begin != q.begin || p.end != q.end || p.sourceBegin != q.sourceBegin ||
        p.sourceEnd != q.sourceEnd || p.link != q.link || !(p.intents == q.intents) ||
        a.position(i) != b.position(i)) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the input's bytes: a read past them shows under AddressSanitizer.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string longer(text);
  longer += kAfter;
  const std::string_view prefix = std::string_view(longer).substr(0, size);
  const bool wellFormed = quorl::isValidUTF8(text);

  const auto blocks = MarkdownDocument::parse(text);
  const std::size_t bytes = checkBlocks(blocks, wellFormed);
  // A NUL grows to three bytes and a tab of indentation to four spaces; nothing grows more.
  check(bytes <= 4 * size + 64);
  check(MarkdownDocument::parse(prefix) == blocks);

  const auto runs = MarkdownRuns::parse(text, true);
  const auto prefixRuns = MarkdownRuns::parse(prefix, true);
  check(runs.has_value() && prefixRuns.has_value());
  checkRuns(*runs, size);
  check(sameRuns(*runs, *prefixRuns));
  return 0;
}
