// Any text as a search query, with and without tag filters: parsing never fails, and every match
// expression it builds is one FTS5 accepts, made only of quoted tokens joined by the operators the
// query writes itself (AND, OR, parentheses, the prefix star). The user's text never reaches the
// query syntax unquoted. The find drawer's side too: the same text matched against loaded
// messages (the text itself among them) cuts excerpts of whole characters, never longer than its
// limit.

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Recall/SearchQuery.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What is left of an expression once every quoted token is taken out; none when a quote is open.
bool onlyOperatorsOutsideQuotes(std::string_view expression) {
  std::string rest;
  bool quoted = false;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '"') {
      if (quoted && i + 1 < expression.size() && expression[i + 1] == '"') {
        ++i; // a doubled quote inside a token
        continue;
      }
      quoted = !quoted;
      if (!quoted) rest += 'T';
      continue;
    }
    if (!quoted) rest += c;
    // No control character inside a token: a NUL would end the expression early.
    if (quoted && static_cast<unsigned char>(c) < 0x20) return false;
  }
  if (quoted) return false;
  // Tokens, stars, parentheses, and " AND " / " OR " between them.
  std::string_view r = rest;
  while (!r.empty()) {
    if (r.starts_with("T*"))
      r.remove_prefix(2);
    else if (r.starts_with("T") || r.starts_with("(") || r.starts_with(")"))
      r.remove_prefix(1);
    else if (r.starts_with(" AND "))
      r.remove_prefix(5);
    else if (r.starts_with(" OR "))
      r.remove_prefix(4);
    else
      return false;
  }
  return true;
}

sqlite3* index() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open(":memory:", &opened) != SQLITE_OK) std::abort();
    if (sqlite3_exec(opened,
                     "CREATE VIRTUAL TABLE t USING fts5(title,prompt,reply,tokenize='porter "
                     "unicode61');INSERT INTO t VALUES('fox','red fox','東京 café');",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return opened;
  }();
  return db;
}

// Find over loaded messages, as the drawer searches the open chat: stored texts are valid UTF-8.
void findInMessages(std::string_view text) {
  const quorl::SearchQuery query(text, false);
  std::vector<std::string> bodies{"red fox in the 東京 café", quorl::repairUTF8(text),
                                  std::string(300, 'x') + quorl::repairUTF8(text) + "🦊"};
  for (std::string& body : bodies) {
    quorl::Message message;
    message.id = "m";
    message.text = std::move(body);
    const auto hit = query.hit(message, "chat", "title");
    if (!hit) continue;
    if (!quorl::isValidUTF8(hit->excerpt) || quorl::graphemeCount(hit->excerpt) > 125) std::abort();
    if (!query.accepts(std::string_view(message.text))) std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  findInMessages(text);
  for (const bool tags : {false, true}) {
    const quorl::SearchQuery query(text, tags);
    for (const bool browsing : {false, true}) {
      for (const auto& pass : query.recallPasses(browsing)) {
        if (!pass.match) {
          if (!browsing) std::abort();
          continue;
        }
        if (!onlyOperatorsOutsideQuotes(*pass.match)) std::abort();
        for (const std::string& expression : {*pass.match, "reply : (" + *pass.match + ")"}) {
          sqlite3_stmt* statement = nullptr;
          if (sqlite3_prepare_v2(index(), "SELECT rowid FROM t WHERE t MATCH ?", -1, &statement,
                                 nullptr) != SQLITE_OK) {
            std::abort();
          }
          sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()),
                            SQLITE_TRANSIENT);
          int rc;
          while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
          }
          sqlite3_finalize(statement);
          if (rc != SQLITE_DONE) std::abort();
        }
      }
    }
  }
  return 0;
}
