// The recall query: a search text becomes one or two FTS5 match expressions ("passes") over the
// recall index, all terms first and any of them as a weaker second pass; the rows become hits
// grouped per chat, chats ordered by their best title and exchange scores.
//
// The text is read as plain words: quoted phrases, "tag:" filters and model words are not parsed
// here, so they search as the words they contain. Control characters separate words like white
// space: no term carries one into a match expression, where a NUL would end the text early.
//
// Snippets mark matched terms and text left out with U+0002, U+0003 and U+0004, which stored
// texts may hold too. A snippet of a field that holds one of them is therefore cut twice, the
// second time with the marks rotated: the two cuts agree on every byte of text and differ exactly
// where a mark stands (RecallSnippet). Other fields, nearly all, are cut once.

#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace quorl {
namespace {

constexpr std::size_t maxTerms = 48;
constexpr char termStart = '\x02';
constexpr char termEnd = '\x03';
constexpr char leftOut = '\x04';

const std::set<std::string>& stopWords() {
  static const std::set<std::string> words = [] {
    std::set<std::string> set;
    for (std::string_view line :
         {"a an and about are at can chat chats conversation did do does for from had have hey how "
          "i in is it me my",
          "of on or our said some talk talked talking that the there this to us was we were what "
          "when where which with you"}) {
      std::size_t pos = 0;
      while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) set.emplace(line.substr(pos, end - pos));
        pos = end + 1;
      }
    }
    return set;
  }();
  return words;
}

bool isControl(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR;
}

// The text split at every character `separates` accepts, empty pieces dropped.
template <class Separator>
std::vector<std::string> splitAt(std::string_view text, Separator separates) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decodeCodePoint(text, pos);
    if (separates(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// The text split at white space.
std::vector<std::string> wordsOf(std::string_view text) {
  return splitAt(text, isWhiteSpace);
}

bool hasLetterOrDigit(std::string_view text) {
  bool found = false;
  forEachCodePoint(text, [&](char32_t c) { found = found || isLetter(c) || isDigit(c); });
  return found;
}

// Lower case with punctuation trimmed from both ends.
std::string stopWordForm(std::string_view term) {
  std::vector<std::pair<std::size_t, std::size_t>> spans; // byte start, end of each code point
  std::vector<bool> punctuation;
  std::size_t pos = 0;
  while (pos < term.size()) {
    const std::size_t start = pos;
    const char32_t c = decodeCodePoint(term, pos);
    spans.emplace_back(start, pos);
    punctuation.push_back(u_ispunct(static_cast<UChar32>(c)) != 0);
  }
  std::size_t first = 0;
  std::size_t last = spans.size();
  while (first < last && punctuation[first]) ++first;
  while (last > first && punctuation[last - 1]) --last;
  if (first == last) return {};
  return lowercased(term.substr(spans[first].first, spans[last - 1].second - spans[first].first));
}

std::string quotedToken(std::string_view term) {
  std::string token = "\"";
  for (char c : term) {
    if (c == '"') token.push_back('"');
    token.push_back(c);
  }
  token += "\"*";
  return token;
}

struct Pass {
  std::optional<std::string> match;
  bool partial = false;
};

std::vector<Pass> passesFor(std::string_view text, bool browsing) {
  const std::vector<std::string> words =
      splitAt(text, [](char32_t c) { return isWhiteSpace(c) || isControl(c); });
  std::vector<std::string> candidates;
  for (const std::string& word : words) {
    std::size_t pos = 0;
    while (pos <= word.size()) {
      std::size_t end = word.find('|', pos);
      if (end == std::string::npos) end = word.size();
      std::string piece = word.substr(pos, end - pos);
      if (!piece.empty() && hasLetterOrDigit(piece) && uppercased(piece) != "OR") {
        candidates.push_back(std::move(piece));
      }
      pos = end + 1;
    }
  }
  std::vector<std::string> terms;
  for (const std::string& term : candidates) {
    if (!stopWords().contains(stopWordForm(term))) terms.push_back(term);
  }
  // A text of stop words alone still finds something.
  if (terms.empty()) terms = candidates;
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.size() > maxTerms) terms.resize(maxTerms);

  std::vector<Pass> passes;
  if (terms.empty()) {
    if (browsing) passes.push_back(Pass{});
    return passes;
  }
  std::vector<std::string> tokens;
  for (const std::string& term : terms) tokens.push_back(quotedToken(term));
  auto joined = [&](std::string_view separator) {
    std::string out;
    for (const std::string& token : tokens) {
      if (!out.empty()) out += separator;
      out += token;
    }
    return out;
  };
  passes.push_back(Pass{joined(" AND "), false});
  if (tokens.size() >= 2) {
    const bool alternatives = std::any_of(words.begin(), words.end(), [](const std::string& word) {
      return lowercased(word) == "or" || word.find('|') != std::string::npos;
    });
    passes.push_back(Pass{"(" + joined(" OR ") + ")", !alternatives});
  }
  return passes;
}

// A snippet as the database cuts it, with its marks told apart from its text.
class RecallSnippet {
 public:
  // Text read straight from a field: no marks.
  static RecallSnippet plain(std::string text) {
    RecallSnippet snippet;
    snippet.marked_ = std::move(text);
    snippet.rotated_ = snippet.marked_;
    return snippet;
  }
  // `rotated` is the same cut with the marks turned one place (U+0003, U+0004, U+0002); none when
  // the field holds no mark character, so that each one in the cut is a mark.
  static RecallSnippet cut(std::string marked, std::optional<std::string> rotated) {
    RecallSnippet snippet;
    snippet.marked_ = std::move(marked);
    if (rotated) {
      if (rotated->size() != snippet.marked_.size()) {
        throw AppError("Search results couldn’t be read.");
      }
      snippet.rotated_ = std::move(*rotated);
    } else {
      snippet.rotated_ = snippet.marked_;
      for (char& c : snippet.rotated_) {
        if (c == leftOut) {
          c = termStart;
        } else if (c == termStart || c == termEnd) {
          ++c;
        }
      }
    }
    return snippet;
  }

  // Whether some term of the query is marked.
  bool matched() const {
    for (std::size_t i = 0; i < marked_.size(); ++i) {
      if (mark(i) == termStart) return true;
    }
    return false;
  }

  // Marks removed, text left out shown as "…", white space runs as one blank.
  std::string clean() const {
    std::string unmarked;
    for (std::size_t i = 0; i < marked_.size(); ++i) {
      const char m = mark(i);
      if (m == leftOut) {
        unmarked += "…";
      } else if (m == 0) {
        unmarked.push_back(marked_[i]);
      }
    }
    std::string clean;
    for (const std::string& word : wordsOf(unmarked)) {
      if (!clean.empty()) clean.push_back(' ');
      clean += word;
    }
    return clean;
  }

  // The marked terms in order, repeats included.
  std::vector<std::string> matches() const {
    std::vector<std::string> matches;
    std::optional<std::string> term;
    for (std::size_t i = 0; i < marked_.size(); ++i) {
      const char m = mark(i);
      if (m == 0) {
        if (term) term->push_back(marked_[i]);
        continue;
      }
      if (m != termStart && m != termEnd) continue;
      if (term) matches.push_back(std::move(*term));
      term.reset();
      if (m == termStart) term.emplace();
    }
    if (term) matches.push_back(std::move(*term));
    return matches;
  }

  // The passage from the first marked term, for a snippet that is only part of its field: one
  // that leaves text out or is longer than 180 characters. `offsetText` is the byte offset of the
  // snippet's text inside its field.
  std::optional<PassageAnchor> anchor(const SQLValue& offsetText) const {
    bool partOfField = leavesOut();
    if (!partOfField) {
      std::size_t characters = 0;
      forEachCodePoint(marked_, [&](char32_t) { ++characters; });
      partOfField = characters > 180;
    }
    if (!partOfField || !offsetText || offsetText->empty()) return std::nullopt;
    std::string_view digits = *offsetText;
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t offset = 0;
    auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset, 10);
    if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() ||
        offset < 0) {
      return std::nullopt;
    }
    std::size_t i = 0;
    std::size_t lead = 0;
    for (; i < marked_.size() && mark(i) != termStart; ++i) lead += mark(i) == 0 ? 1 : 0;
    if (i == marked_.size()) return std::nullopt;
    std::string quote;
    for (++i; i < marked_.size() && mark(i) != leftOut; ++i) {
      if (mark(i) == 0) quote.push_back(marked_[i]);
    }
    // The first 24 Unicode scalars.
    std::size_t pos = 0;
    for (int scalars = 0; scalars < 24 && pos < quote.size(); ++scalars) {
      decodeCodePoint(quote, pos);
    }
    quote.resize(pos);
    if (lead > static_cast<std::size_t>(INT64_MAX - offset)) return std::nullopt;
    return PassageAnchor::make(offset + static_cast<std::int64_t>(lead), std::move(quote));
  }

 private:
  // The mark at byte `i`, or 0 for a byte of text.
  char mark(std::size_t i) const { return marked_[i] != rotated_[i] ? marked_[i] : 0; }

  bool leavesOut() const {
    for (std::size_t i = 0; i < marked_.size(); ++i) {
      if (mark(i) == leftOut) return true;
    }
    return false;
  }

  std::string marked_;
  std::string rotated_;
};

} // namespace

std::vector<RecalledChat> RecallSearch::recall(std::string_view text,
                                               const RecallOptions& options) {
  const std::optional<std::string>& chat = options.chat;
  const std::optional<std::string>& model = options.model;
  const std::optional<std::string>& role = options.role;
  const bool literalPrefixes = options.literalPrefixes;
  const bool inOpenChat = options.inOpenChat;
  const bool citePassages = options.citePassages;
  const std::optional<std::string> modelFilter =
      model && !model->empty() ? model : std::optional<std::string>();
  const bool browsing = role.has_value() || modelFilter.has_value();
  const std::vector<Pass> passes = passesFor(text, browsing);
  if (passes.empty()) return {};

  std::vector<std::string> conditions{"(r.turn IS NULL OR r.turn NOT IN pruned_turn)"};
  SQLArguments filterArguments;
  if (!(inOpenChat && chat)) conditions.emplace_back("c.id NOT IN (SELECT chat FROM hidden_chat)");
  if (chat) {
    conditions.emplace_back("r.chat=?");
    filterArguments.push_back(*chat);
  }
  if (modelFilter) {
    conditions.emplace_back("instr(lower(m.model),lower(?))>0");
    filterArguments.push_back(*modelFilter);
  }
  if (role) {
    conditions.emplace_back("m.role=?");
    filterArguments.push_back(*role);
  }

  const std::string table = literalPrefixes ? "picker_words" : "recall";
  std::lock_guard lock(library_.connectionLock());
  RecallIndex(library_).prepareRecall(literalPrefixes);

  std::vector<RecalledChat> chats;
  std::map<std::string, std::size_t> chatIndex;
  std::set<std::string> seen;
  for (const Pass& pass : passes) {
    std::string promptSnippet = "substr(r.prompt,1,150)";
    std::string replySnippet = "substr(r.reply,1,150)";
    std::string rotatedSnippets = "NULL,NULL";
    std::string weight = "0";
    std::string order = "c.modified DESC,r.rowid";
    std::vector<std::string> where = conditions;
    SQLArguments arguments = filterArguments;
    if (pass.match) {
      promptSnippet = "snippet(" + table + ",3,char(2),char(3),char(4),20)";
      replySnippet = "snippet(" + table + ",4,char(2),char(3),char(4),22)";
      // The second cut only where the field itself holds a mark character.
      auto rotated = [&](const std::string& field, const std::string& cut) {
        return "CASE WHEN instr(" + field + ",char(2))+instr(" + field + ",char(3))+instr(" +
               field + ",char(4))>0 THEN snippet(" + table + "," + cut + ") END";
      };
      rotatedSnippets = rotated("r.prompt", "3,char(3),char(4),char(2),20") + "," +
                        rotated("r.reply", "4,char(3),char(4),char(2),22");
      weight = "-bm25(" + table + ",0,0,4,1,1)";
      order = "weight DESC,c.modified DESC,r.rowid";
      where.push_back(table + " MATCH ?");
      arguments.push_back(role && *role == "assistant" ? "reply : (" + *pass.match + ")"
                                                       : *pass.match);
    }
    // The byte offset of the snippet's text in its field; whether it is cited is decided from
    // the snippet's marks.
    std::string offset = "NULL";
    if (citePassages && pass.match) {
      offset = "instr(CAST(CASE WHEN m.role='assistant' THEN r.reply ELSE r.prompt END AS BLOB),"
               "CAST(CASE WHEN m.role='assistant' THEN snippet(" +
               table + ",4,'','','',22) ELSE snippet(" + table + ",3,'','','',20) END AS BLOB))-1";
    }
    std::string sql = "SELECT r.rowid,r.chat,c.title,r.turn,m.role,m.model,m.parent," +
                      promptSnippet + "," + replySnippet + ",n.number," + weight + " AS weight," +
                      offset + "," + rotatedSnippets + "\nFROM " + table +
                      " r JOIN chat c ON c.id=r.chat LEFT JOIN message m ON m.id=r.turn\n"
                      "LEFT JOIN turn_ref n ON n.chat=r.chat AND n.turn=r.turn\nWHERE ";
    for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : "") + where[i];
    sql += " ORDER BY " + order;

    for (const SQLRow& row : library_.query(sql, arguments)) {
      if (CancellationScope::currentIsCancelled()) throw AppError(sqlite3_errstr(SQLITE_INTERRUPT));
      const bool assistant = row.at(4) == "assistant";
      auto snippetAt = [&](std::size_t column, std::size_t rotated) {
        std::string marked = row.at(column).value_or("");
        if (!pass.match) return RecallSnippet::plain(std::move(marked));
        return RecallSnippet::cut(std::move(marked), row.at(rotated));
      };
      const RecallSnippet prompt = snippetAt(7, 12);
      const RecallSnippet reply = snippetAt(8, 13);
      // A reply found only through its prompt is already found as the prompt's own document.
      if (assistant && pass.match && !role && !modelFilter && !reply.matched()) continue;
      const RecallSnippet& snippet = assistant ? reply : prompt;
      if (!seen.insert(row.at(0).value_or("")).second) continue;
      double score = 0;
      if (const SQLValue& w = row.at(10); w && !w->empty()) {
        double value = 0;
        auto [stop, error] = std::from_chars(w->data(), w->data() + w->size(), value);
        if (error == std::errc() && stop == w->data() + w->size()) score = value;
      }
      score *= pass.partial ? 0.8 : 1.0;

      SearchHit hit;
      hit.chat = row.at(1).value_or("");
      hit.title = row.at(2).value_or("");
      hit.message = row.at(3);
      hit.excerpt = snippet.clean();
      hit.number = hit.message ? row.at(9) : std::nullopt;
      hit.partial = pass.partial;
      if (assistant) {
        hit.speaker = row.at(5);
        if (prompt.matched()) hit.prompt = prompt.clean();
        hit.exchange = row.at(6);
      } else {
        hit.speaker = hit.message ? row.at(4) : std::nullopt;
        hit.exchange = row.at(3);
      }
      if (literalPrefixes) hit.matchedText = snippet.matches();
      hit.passage = snippet.anchor(row.at(11));

      auto [entry, added] = chatIndex.emplace(hit.chat, chats.size());
      if (added) chats.push_back(RecalledChat{hit.chat, {}, 0, 0});
      RecalledChat& found = chats[entry->second];
      double& best = hit.message ? found.bestExchange : found.bestTitle;
      best = std::max(best, score);
      found.hits.push_back(std::move(hit));
    }
  }
  std::stable_sort(chats.begin(), chats.end(), [](const RecalledChat& a, const RecalledChat& b) {
    return a.bestTitle + a.bestExchange > b.bestTitle + b.bestExchange;
  });
  return chats;
}

std::vector<SearchHit> RecallSearch::search(std::string_view text) {
  std::vector<SearchHit> hits;
  for (RecalledChat& chat : recall(text, RecallOptions{})) {
    for (SearchHit& hit : chat.hits) hits.push_back(std::move(hit));
  }
  return hits;
}

} // namespace quorl
