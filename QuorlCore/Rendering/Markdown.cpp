#include "QuorlCore/Rendering/Markdown.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <array>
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

namespace {

// Fingerprint::of for every block, four texts at a time. Each step of FNV-1a waits for the
// multiplication before it, so hashing one text leaves the processor idle most of the time;
// hashing four side by side overlaps their chains. They go in step over the bytes all four have
// left while those are ASCII (a scalar per byte); a lane that stops decodes its longer character
// alone, or hands its print to `hand(index, print)` and takes the next text.
template <class Hand>
void fingerprintAll(const std::vector<MarkdownDocument::Block>& blocks, Hand handOver) {
  struct Lane {
    std::string_view text;
    std::size_t at = 0;
    std::size_t block = 0;
    Fingerprint print;
    bool busy = false;
  };
  constexpr std::size_t kLanes = 4;
  std::array<Lane, kLanes> lanes;
  std::size_t next = 0;
  const auto take = [&](Lane& lane) {
    lane = Lane{blocks[next].value().text(), 0, next, {0, 0, kFNVOffset}, true};
    ++next;
  };
  const auto step = [](Lane& lane) {
    ++lane.print.utf8Count;
    lane.print.hash ^= static_cast<std::uint32_t>(decodeCodePoint(lane.text, lane.at));
    lane.print.hash *= kFNVPrime;
  };
  const auto hand = [&](Lane& lane) {
    lane.print.runCount = blocks[lane.block].value().runs().size();
    handOver(lane.block, lane.print);
  };
  if (blocks.size() >= kLanes) {
    for (Lane& lane : lanes) take(lane);
    for (bool full = true; full;) {
      std::size_t steps = lanes[0].text.size() - lanes[0].at;
      for (const Lane& lane : lanes) steps = std::min(steps, lane.text.size() - lane.at);
      // Named, not indexed, so that the four chains stay in registers.
      std::uint64_t h0 = lanes[0].print.hash, h1 = lanes[1].print.hash, h2 = lanes[2].print.hash,
                    h3 = lanes[3].print.hash;
      const auto bytes = [&](std::size_t l) {
        return reinterpret_cast<const unsigned char*>(lanes[l].text.data() + lanes[l].at);
      };
      const unsigned char *b0 = bytes(0), *b1 = bytes(1), *b2 = bytes(2), *b3 = bytes(3);
      std::size_t s = 0;
      for (; s < steps && (b0[s] | b1[s] | b2[s] | b3[s]) < 0x80; ++s) {
        h0 = (h0 ^ b0[s]) * kFNVPrime;
        h1 = (h1 ^ b1[s]) * kFNVPrime;
        h2 = (h2 ^ b2[s]) * kFNVPrime;
        h3 = (h3 ^ b3[s]) * kFNVPrime;
      }
      const std::array<std::uint64_t, kLanes> hash{h0, h1, h2, h3};
      for (std::size_t l = 0; l < kLanes; ++l) {
        Lane& lane = lanes[l];
        lane.print.hash = hash[l];
        lane.print.utf8Count += s;
        lane.at += s;
        if (lane.at < lane.text.size()) {
          if (static_cast<unsigned char>(lane.text[lane.at]) >= 0x80) step(lane);
          continue;
        }
        hand(lane);
        if (next < blocks.size()) {
          take(lane);
        } else {
          lane.busy = false; // the lanes still busy finish alone below
          full = false;
        }
      }
    }
  }
  // The texts still in a lane, then those that never had one, one at a time.
  const auto alone = [&](Lane& lane) {
    hashScalars(lane.text.substr(lane.at), lane.print);
    hand(lane);
  };
  for (Lane& lane : lanes) {
    if (lane.busy) alone(lane);
  }
  while (next < blocks.size()) {
    Lane lane;
    take(lane);
    alone(lane);
  }
}

} // namespace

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
  ink_.fingerprint = Fingerprint::of(ink_.value);
}

void MarkdownDocument::Block::finishParsing(std::vector<Block>& blocks) {
  if (blocks.empty()) return;
  // Each block points at its own element of one shared array: distinct identities, each kept
  // alive by any copy of any block that holds one. Set as each fingerprint comes, so that every
  // block is visited once.
  const std::shared_ptr<TextIdentity[]> identities =
      std::make_shared<TextIdentity[]>(blocks.size());
  fingerprintAll(blocks, [&](std::size_t i, const Fingerprint& print) {
    Ink& ink = blocks[i].ink_;
    ink.identity = std::shared_ptr<const TextIdentity>(identities, &identities[i]);
    ink.fingerprint = print;
  });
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
