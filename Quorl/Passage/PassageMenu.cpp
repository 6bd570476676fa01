/*
 * Chooses what a right press on a passage does, lists the menu items over selected text and builds
 * the addresses two of them open. decide works from facts the caller gathers, before any text is
 * needed; items then works from the selected text. webSearchURL and lookUpURL differ only in their
 * prefix and share queryEncoded.
 */
#include "Quorl/Passage/PassageMenu.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

namespace quorl::PassageMenu {

namespace {

constexpr std::string_view kSearchPrefix = "https://www.google.com/search?q=";
// The desktop has no system-wide definition panel; a dictionary that knows every language's
// words stands in for it.
constexpr std::string_view kLookUpPrefix = "https://en.wiktionary.org/wiki/Special:Search?search=";

// Letters, marks and digits of any script stay as they are; everything else is percent-encoded
// (the unreserved "-", ".", "_" and "~" mean the same either way and are left).
std::optional<std::string> queryEncoded(std::string_view text) {
  // Checked before decoding starts, so the caller gets a fully encoded query or none; both address
  // functions pass the none on.
  if (!isValidUTF8(text)) return std::nullopt;
  std::string encoded;
  encoded.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decodeCodePoint(text, pos);
    // decodeCodePoint moves pos past the character, so these are all its bytes and a multi-byte
    // character is kept or encoded whole.
    const std::string_view bytes = text.substr(start, pos - start);
    if (isLetter(c) || isMark(c) || isNumber(c)) {
      encoded += bytes;
    } else {
      encoded += percentEncode(bytes);
    }
  }
  return encoded;
}

bool hasNonWhiteSpace(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!isWhiteSpace(decodeCodePoint(text, pos))) return true;
  }
  return false;
}

} // namespace

Press decide(const PressFacts& facts) {
  if (!facts.hasWorkspace || !facts.hasGroup) return Press::platform;
  if (!facts.onCharacter) return Press::none;
  // Tested before the link, so a press on a link inside the selection opens the menu over the
  // selection, not the toolkit's own.
  if (facts.insideSelection) return Press::selection;
  if (facts.onLink) return Press::platform;
  if (facts.wordEmpty) return Press::none;
  return Press::word;
}

std::vector<PassageMenuItem> items(std::string_view text, bool inTrash, bool pressOutside,
                                   bool treeHoldsMessage) {
  if (text.empty()) return {};
  using Item = PassageMenuItem;
  std::vector<Item> menu{
      {Item::lookUp, "Look Up", ""},
      {Item::searchWeb, "Search with Google", ""},
      {Item::separator, "", ""},
      {Item::copy, "Copy", "c"},
  };
  // Text of white space alone still gets the look-up, search and copy items, but no Quote.
  if (!inTrash && hasNonWhiteSpace(text)) menu.push_back({Item::quote, "Quote", ""});
  if (pressOutside && treeHoldsMessage) {
    menu.push_back({Item::separator, "", ""});
    menu.push_back({Item::message, "Message", ""});
  }
  return menu;
}

std::optional<std::string> webSearchURL(std::string_view text) {
  std::optional<std::string> query = queryEncoded(text);
  if (!query) return std::nullopt;
  return std::string(kSearchPrefix) + *query;
}

std::optional<std::string> lookUpURL(std::string_view text) {
  std::optional<std::string> query = queryEncoded(text);
  if (!query) return std::nullopt;
  return std::string(kLookUpPrefix) + *query;
}

} // namespace quorl::PassageMenu
