#include "QuorlCore/Rendering/Markdown.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <cassert>

namespace quorl {

namespace {

constexpr std::uint64_t kFNVOffset = 0xcbf29ce484222325u;
constexpr std::uint64_t kFNVPrime = 0x100000001b3u;

// Carries the scalar count and the FNV-1a hash of `print` on over `text`.
void hashScalars(std::string_view text, Fingerprint& print) {
  std::size_t count = print.utf8Count;
  std::uint64_t hash = print.hash;
  forEachCodePoint(text, [&](char32_t scalar) {
    ++count;
    hash ^= static_cast<std::uint32_t>(scalar);
    hash *= kFNVPrime;
  });
  print.utf8Count = count;
  print.hash = hash;
}

} // namespace

Fingerprint Fingerprint::of(const StyledText& text) {
  Fingerprint print{0, 0, kFNVOffset};
  hashScalars(text.text(), print);
  print.runCount = text.runs().size();
  return print;
}

Fingerprint TextIdentity::learn(const StyledText& text) const {
  const Fingerprint print = Fingerprint::of(text);
  std::uint8_t unknown = kUnknown;
  if (state_.compare_exchange_strong(unknown, kWriting, std::memory_order_acquire)) {
    print_ = print;
    state_.store(kKept, std::memory_order_release);
  }
  return print;
}

StyledText& MarkdownDocument::Table::cell(std::size_t row, std::size_t column) {
  assert(column < columns.size() && row >= firstRow);
  while (row >= endRow()) rows.emplace_back(columns.size());
  return rows[row - firstRow][column];
}

bool MarkdownDocument::Table::operator==(const Table& other) const {
  return columns == other.columns && firstRowIsHeader == other.firstRowIsHeader &&
         rows == other.rows;
}

void MarkdownDocument::Block::finishParsing() {
  ink_.identity = std::make_shared<const TextIdentity>();
}

void MarkdownDocument::Block::finishParsing(std::vector<Block>& blocks) {
  if (blocks.empty()) return;
  // Each block points at its own element of one shared array: distinct identities, each kept
  // alive by any copy of any block that holds one.
  // The array is allocated apart from its count, not with make_shared, whose array form destroys
  // the tokens one by one when the last copy goes: a parse has thousands.
  const std::shared_ptr<TextIdentity[]> identities(new TextIdentity[blocks.size()]);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].ink_.identity = std::shared_ptr<const TextIdentity>(identities, &identities[i]);
  }
}

bool MarkdownDocument::Block::Ink::operator==(const Ink& other) const {
  if (identity && identity == other.identity) return true;
  if (identity && other.identity &&
      identity->fingerprint(value) != other.identity->fingerprint(other.value)) {
    return false;
  }
  return value == other.value;
}

bool MarkdownDocument::Block::operator==(const Block& other) const {
  return id == other.id && ink_ == other.ink_ && heading == other.heading &&
         language == other.language && nesting == other.nesting && listID == other.listID &&
         typicalItemLength == other.typicalItemLength && quotes == other.quotes &&
         noteNumber == other.noteNumber && startsNote == other.startsNote &&
         startsNotes == other.startsNotes && table == other.table && prefix == other.prefix &&
         formula == other.formula && continues == other.continues && isRule == other.isRule;
}

} // namespace quorl
