#include "QuorlCore/Rendering/Markdown.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <cassert>

namespace quorl {

Fingerprint Fingerprint::of(const StyledText& text) {
  Fingerprint print;
  std::uint64_t hash = 0xcbf29ce484222325u;
  forEachCodePoint(text.text(), [&](char32_t scalar) {
    ++print.utf8Count;
    hash ^= static_cast<std::uint32_t>(scalar);
    hash *= 0x100000001b3u;
  });
  print.hash = hash;
  print.runCount = text.runs().size();
  return print;
}

void MarkdownDocument::Table::put(StyledText cell, std::size_t row, std::size_t column) {
  assert(column < columns.size() && row >= firstRow);
  while (row >= endRow()) rows.emplace_back(columns.size());
  rows[row - firstRow][column] = std::move(cell);
}

bool MarkdownDocument::Table::operator==(const Table& other) const {
  return columns == other.columns && firstRowIsHeader == other.firstRowIsHeader &&
         rows == other.rows;
}

void MarkdownDocument::Block::finishParsing() {
  ink_.identity = std::make_shared<const TextIdentity>();
  ink_.fingerprint = Fingerprint::of(ink_.value);
}

void MarkdownDocument::Block::finishParsing(std::vector<Block>& blocks) {
  if (blocks.empty()) return;
  // Each block points at its own element of one shared array: distinct identities, each kept
  // alive by any copy of any block that holds one.
  const std::shared_ptr<TextIdentity[]> identities =
      std::make_shared<TextIdentity[]>(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Ink& ink = blocks[i].ink_;
    ink.identity = std::shared_ptr<const TextIdentity>(identities, &identities[i]);
    ink.fingerprint = Fingerprint::of(ink.value);
  }
}

bool MarkdownDocument::Block::Ink::operator==(const Ink& other) const {
  if (identity && identity == other.identity) return true;
  if (fingerprint && other.fingerprint && *fingerprint != *other.fingerprint) return false;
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
