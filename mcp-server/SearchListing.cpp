/*
 * Lays out found chats as text in two stages. The first makes one entry per chat, a head line
 * followed by its opening or its matching turns, and marks the entries that must begin a page. The
 * second feeds those entries to the page builder, closing a page at each mark. Titles, prompts,
 * speakers and excerpts are first flattened and cut to a single line, so that none of them can
 * break a block's line structure.
 */
#include "mcp-server/SearchListing.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "mcp-server/ReaderPages.hpp"

#include <algorithm>
#include <set>

namespace quorl {

namespace {

constexpr std::string_view separator = " · ";

// A title inside Markdown link text: its brackets and backslashes escaped.
std::string linkText(std::string_view title) {
  std::string result;
  // Cutting comes before escaping, so added backslashes don't use up the 120 characters and no
  // escape is split. A title a[b] becomes a\[b\].
  for (char c : searchLine(title, 120)) {
    if (c == '\\' || c == '[' || c == ']') result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

std::string headLine(const ChatListing& listing, std::string_view link) {
  std::string line;
  line.reserve(160);
  line.append("[").append(linkText(listing.title)).append("](").append(link).append(")");
  line.append(separator).append(listing.day);
  line.append(separator).append(listing.messageCount).append(" msgs");
  if (listing.hasImage) line.append(separator).append("image");
  if (listing.tags && *listing.tags != "[]")
    line.append(separator).append("tags: " + *listing.tags);
  if (!listing.models.empty()) {
    line.append(separator);
    // At most three models are named; a fourth or later one shows only as the ellipsis.
    for (std::size_t i = 0; i < listing.models.size() && i < 3; ++i) {
      if (i) line.append(", ");
      line.append(listing.models[i]);
    }
    if (listing.models.size() > 3) line.append(", …");
  }
  if (listing.sender) line.append(separator).append("Sent by: " + searchLine(*listing.sender, 180));
  return line;
}

// The link of a turn: by handle and number where the library has them, else by ids.
ChatLink hitLink(const ChatListing& listing, const SearchHit& hit) {
  if (listing.link.isShort && hit.number) {
    return ChatLink{listing.link.chat, hit.number, true, hit.passage};
  }
  // Uses the listing's id, since listing.link.chat may hold a handle here. A passage is kept only
  // along with the message it belongs to.
  return ChatLink{listing.id, hit.message, false, hit.message ? hit.passage : std::nullopt};
}

} // namespace

std::string searchLine(std::string_view text, std::size_t limit) {
  // ASCII, what most titles and prompts are, needs no decoding: its white space is the six ASCII
  // spaces, and every other ASCII character is a grapheme of its own (CR LF, the one pair that
  // makes one, is white space and collapses). The first other byte hands the whole text to the
  // rule by graphemes; a cut before it is safe, as ASCII never joins the grapheme before it.
  std::string line;
  line.reserve(std::min(text.size(), limit + 4));
  bool blank = false;
  bool ascii = true;
  for (const char c : text) {
    if ((c & 0x80) != 0) {
      ascii = false;
      break;
    }
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      // A space is only noted here and written once another character follows, which drops white
      // space at both ends.
      blank = !line.empty();
      continue;
    }
    if (blank) line.push_back(' ');
    blank = false;
    line.push_back(c);
    if (line.size() > limit) {
      // Text of exactly the limit is returned whole. With a limit of 3, "ab cd" reaches four
      // characters at the c and is cut to "ab " plus the ellipsis.
      line.resize(limit);
      return line + "…";
    }
  }
  if (ascii) return line;
  // Starts again from the full text, discarding the ASCII part gathered so far, because the limit
  // now counts graphemes and not bytes.
  line = collapsedWhiteSpace(text);
  if (graphemeCount(line) <= limit) return line;
  return graphemePrefix(line, limit) + "…";
}

namespace {

std::string chatBlock(const ChatListing& listing, std::string_view link,
                      const RecalledChat* recalled, bool chatFilter) {
  const std::vector<SearchHit> turns = recalled ? recalled->turns() : std::vector<SearchHit>{};
  std::string block = headLine(listing, link);
  // The opening also stands in for a recalled chat that has no turns to show.
  if (turns.empty() && listing.opening && !listing.opening->empty()) {
    block.append("\n> ").append(searchLine(*listing.opening, 120));
  }
  const bool partialChat = recalled && recalled->partial();
  if (partialChat) block.append("\nPartial word match");

  std::set<std::string> shownExchanges;
  std::size_t shown = 0;
  for (const SearchHit& hit : turns) {
    if (!chatFilter) {
      if (shown == 2) break;
      const std::optional<std::string>& exchange = hit.exchange ? hit.exchange : hit.message;
      // Outside a single-chat search, each exchange shows its first hit only, and at most two
      // exchanges appear. Hits in exchanges A, A, B, C, C show the first A and B, and the last
      // line then counts 3 more. A hit with neither exchange nor message is passed over but still
      // counted.
      if (!exchange || !shownExchanges.insert(*exchange).second) continue;
    }
    ++shown;
    if (hit.prompt) block.append("\n  user · ").append(searchLine(*hit.prompt, 180));
    block.append("\n- <").append(hitLink(listing, hit).string()).append("> ");
    block.append(searchLine(hit.speaker.value_or("turn"), 80));
    // A chat already labelled as a partial match doesn't repeat that on its turns.
    if (hit.partial && !partialChat) block.append(" (partial)");
    block.append(separator).append(searchLine(hit.excerpt, 180));
  }
  if (shown < turns.size()) {
    block.append("\n+" + std::to_string(turns.size() - shown) + " more matching turns");
  }
  return block;
}

} // namespace

std::string chatBlock(const ChatListing& listing, const RecalledChat* recalled, bool chatFilter) {
  return chatBlock(listing, listing.link.string(), recalled, chatFilter);
}

std::vector<SearchEntry> searchEntries(const std::vector<ChatListing>& listings,
                                       const RecallTable& recall, const SearchLayout& layout) {
  std::vector<SearchEntry> entries;
  entries.reserve(listings.size() + 1);
  // Advice isn't counted in onPage, so it shares the first page with a full set of chats.
  if (layout.advice) entries.push_back(SearchEntry{*layout.advice, std::nullopt, false});
  std::size_t onPage = 0;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const ChatListing& listing = listings[i];
    const auto found = recall.find(listing.id);
    const RecalledChat* recalled = found == recall.end() ? nullptr : &found->second.second;
    // Either cause restarts the count. With a limit of 5 and a break at index 3, pages start at
    // indexes 3 and 8.
    const bool startsPage = onPage == layout.limit || layout.partialBreak == i;
    if (startsPage) onPage = 0;
    std::string link = listing.link.string();
    std::string block = chatBlock(listing, link, recalled, layout.chatFilter);
    // The link is moved only after the block was built from it; it then labels the continued
    // pieces of a long block.
    entries.push_back(SearchEntry{std::move(block), std::move(link), startsPage});
    ++onPage;
  }
  return entries;
}

std::vector<std::string> pagesOf(const std::vector<SearchEntry>& entries) {
  ReaderPages pages;
  for (const SearchEntry& entry : entries) {
    // The page has to be closed before the entry is added, or the entry would land on the previous
    // one.
    if (entry.startsPage) pages.finish();
    pages.add(entry.text,
              entry.continued ? std::optional<std::string_view>(*entry.continued) : std::nullopt);
  }
  return pages.take();
}

} // namespace quorl
