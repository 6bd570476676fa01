// The recall query: a search text becomes one or two FTS5 match expressions ("passes") over the
// recall index, all terms first and any of them as a weaker second pass; the rows become hits
// grouped per chat, chats ordered by their best title and exchange scores.
//
// Cost: a pass asks FTS5 for its rows in rank order (`rank MATCH` with the column weights) and
// stops at the limit, so the joins, the filters and above all the snippets (which tokenize their
// field again) are worked out for the rows shown and the few filtered out before them, never for
// every match. Ranking itself still weighs every match, which is what a common word costs: the
// weight is bm25's, worked out by quorl_rank (RecallIndex), which reads each row's size through
// one blob handle where bm25 runs a statement per row, and keeps the sizes on the connection for
// the next search while the index is unchanged. The weaker pass runs only when the first one
// found fewer hits than the limit, and takes the phrases' inverse frequencies the first worked
// out. A search inside one chat reaches its documents through
// the reference tables instead of ranking the whole library, and a search without terms (a role
// or model alone) walks the chats newest first through the chat list's index.
//
// Every filter, the caller's conditions on the chat included, stands in the statement before its
// limit: a filter applied to the limited rows afterwards would lose the chats that pass it but
// rank below the limit. A filter few chats pass therefore makes a pass read further down the
// ranking; only the rows kept are cut into snippets. Counting what a filter hides
// (`wholeMatches`) reads every match once, without rank or snippets.
//
// Snippets mark matched terms and text left out with U+0002, U+0003 and U+0004, which stored
// texts may hold too. A snippet of a field that holds one of them is therefore cut twice, the
// second time with the marks rotated: the two cuts agree on every byte of text and differ exactly
// where a mark stands (RecallSnippet). Other fields, nearly all, are cut once.

#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/SearchQuery.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace quorl {
namespace {

constexpr char termStart = '\x02';
constexpr char termEnd = '\x03';
constexpr char leftOut = '\x04';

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

  // The text without any mark: where the snippet stands in its field.
  std::string text() const {
    std::string text;
    for (std::size_t i = 0; i < marked_.size(); ++i) {
      if (mark(i) == 0) text.push_back(marked_[i]);
    }
    return text;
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
    return collapsedWhiteSpace(unmarked);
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

// No turn of a pruned branch: the row's chat's own deleted branches, walked from their marks
// through the index of the chats they name, for each row reached. The library-wide view would be
// built whole for every statement, every chat's deleted branches included. It names the chat's
// row `c`, and stands after the conditions on the chat, so SQLite tests it only for rows whose
// chat passed them.
const std::string& notPruned() {
  static const std::string sql =
      "(r.turn IS NULL OR " + PrunedBranches::outsidePrunedBranches("c.id", "r.turn") + ")";
  return sql;
}

// The statement of one pass and its arguments.
struct PassStatement {
  std::string sql;
  SQLArguments arguments;
};

// What every statement of one search shares.
struct RecallPlan {
  std::vector<SearchQuery::Pass> passes;
  // "recall", or "picker_words" for literal prefixes.
  std::string table;
  std::vector<std::string> conditions;
  SQLArguments arguments;
  // The same conditions apart: those on the chat `c` alone, and those on the row `r` and its
  // message `m` (the pruned-branch test left out), each with its arguments.
  std::vector<std::string> chatConditions;
  SQLArguments chatArguments;
  std::vector<std::string> rowConditions;
  SQLArguments rowArguments;
  // A role or model filter is given, apart or in the text.
  bool filtered = false;
  // The chats that carry every tag the text names, when it names any: a query over them, with its
  // arguments.
  std::optional<ChatCondition> tagged;
  // The conditions among `rowConditions` that read nothing but the document number `r.rowid`,
  // with their arguments: what the ranking's first look (`bestScores`) can test too.
  std::vector<std::string> documentConditions;
  SQLArguments documentArguments;
};

// The chats carrying every one of the (folded) tag names.
ChatCondition chatsTagged(const std::vector<std::string>& names) {
  ChatCondition tagged;
  for (const std::string& name : names) {
    if (!tagged.sql.empty()) tagged.sql += " INTERSECT ";
    tagged.sql += "SELECT m.chat FROM chat_tag m JOIN tag t ON t.id=m.tag WHERE t.folded=?";
    tagged.arguments.push_back(ChatTag::fold(name));
  }
  return tagged;
}

RecallPlan planOf(std::string_view text, const RecallOptions& options) {
  const SearchQuery query(text, options.tagFilters);
  std::vector<std::string> models = query.models;
  if (options.model && !options.model->empty()) models.push_back(*options.model);
  RecallPlan plan;
  plan.filtered = options.role.has_value() || !models.empty();
  plan.passes = query.recallPasses(plan.filtered);
  plan.table = options.literalPrefixes ? "picker_words" : "recall";
  auto onDocument = [&](const std::string& condition, const SQLArguments& arguments) {
    plan.documentConditions.push_back(condition);
    plan.documentArguments.insert(plan.documentArguments.end(), arguments.begin(), arguments.end());
  };
  auto add = [&](bool onChat, std::string condition, const SQLArguments& arguments) {
    plan.conditions.push_back(condition);
    plan.arguments.insert(plan.arguments.end(), arguments.begin(), arguments.end());
    (onChat ? plan.chatConditions : plan.rowConditions).push_back(std::move(condition));
    SQLArguments& kept = onChat ? plan.chatArguments : plan.rowArguments;
    kept.insert(kept.end(), arguments.begin(), arguments.end());
  };
  if (!(options.inOpenChat && options.chat)) {
    TagStore::SQLCondition scope = TagStore::tagScope(query.tags);
    add(true, std::move(scope.sql), scope.arguments);
    if (!query.tags.empty()) {
      // The documents of the tagged chats, tested on the document number before anything else
      // is read of a row: most of a common word's matches lie in other chats, and the full test
      // above reads each row's chat and its tags. The unary plus keeps the index from taking the
      // list as numbers to look up one by one.
      plan.tagged = chatsTagged(query.tags);
      SQLArguments arguments = plan.tagged->arguments;
      arguments.insert(arguments.end(), plan.tagged->arguments.begin(),
                       plan.tagged->arguments.end());
      const std::string documents =
          "+r.rowid IN (SELECT doc FROM turn_ref WHERE chat IN (" + plan.tagged->sql +
          ") UNION ALL SELECT -doc FROM chat_ref WHERE chat IN (" + plan.tagged->sql + "))";
      onDocument(documents, arguments);
      add(false, documents, arguments);
    }
  }
  if (options.readableOnly) {
    // Correlated, so only the rows reached are looked up, by the chat's key.
    add(true, "EXISTS(SELECT 1 FROM (" + std::string(TagStore::readableChats) + ") WHERE id=c.id)",
        {});
  }
  for (const ChatCondition& condition : options.chatConditions) {
    // Tested on each row reached, at the chat's row, so a search reads no more chats than it
    // reaches. Listing the chats that pass once instead would read every chat of the library for
    // each search: a picture test that way reads every message's details.
    add(true, "(" + condition.sql + ")", condition.arguments);
  }
  plan.conditions.push_back(notPruned());
  if (options.chat) {
    // The stretch of document numbers the chat's turns hold, so the index ranks that stretch
    // alone in one scan (a list of numbers would run the whole match again for each). Searching
    // the open chat finds its turns; its title is not a place in it.
    const std::string stretch = "r.rowid BETWEEN (SELECT min(doc) FROM turn_ref WHERE chat=?) AND "
                                "(SELECT max(doc) FROM turn_ref WHERE chat=?)";
    onDocument(stretch, {*options.chat, *options.chat});
    add(false, stretch, {*options.chat, *options.chat});
    add(false, "r.chat=?", {*options.chat});
  }
  for (const std::string& model : models) add(false, "instr(lower(m.model),lower(?))>0", {model});
  if (options.role) add(false, "m.role=?", {*options.role});
  std::vector<std::string> columns{"title", "prompt", "reply"};
  if (options.role == "assistant") columns = {"reply"};
  if (options.role == "user") columns = {"prompt"};
  for (const std::string& phrase : query.phrases) {
    if (phrase.empty()) continue;
    std::string test;
    SQLArguments arguments;
    for (const std::string& column : columns) {
      test += (test.empty() ? "(" : " OR ") + ("quorl_contains(r." + column + ",?)");
      arguments.push_back(phrase);
    }
    add(false, test + ")", arguments);
  }
  return plan;
}

// What a statement lists: the hits, best first and cut into snippets, or only the chats they
// fall in.
enum class Listing { hits, chats };

// The rank function's call on a row of `table`, with the column weights: bm25's weights.
std::string rankCall(const std::string& table) {
  return "quorl_rank(" + table + ",'" + table + "',0,0,4,1,1)";
}

// The text of the match a pass hands the index.
std::string matchArgument(const SearchQuery::Pass& pass, const RecallOptions& options) {
  return options.role == "assistant" ? "reply : (" + *pass.match + ")" : *pass.match;
}

// The document numbers an earlier pass returned, as a JSON array.
std::string seenList(const std::set<std::string>& seen) {
  std::string numbers;
  for (const std::string& row : seen) numbers += (numbers.empty() ? "[" : ",") + row;
  return numbers + "]";
}

// `cut`, when given, is a score no better than the best ranked rows a pass may return: rows
// ranked worse are turned away as the index yields them, and the few left are sorted here.
PassStatement passStatement(const SearchQuery::Pass& pass, const RecallPlan& plan,
                            const RecallOptions& options, Listing listing,
                            const std::set<std::string>& seen, std::size_t limit,
                            const std::optional<std::string>& cut = std::nullopt) {
  const std::string& table = plan.table;
  std::vector<std::string> where = plan.conditions;
  PassStatement statement{{}, plan.arguments};
  auto joinWhere = [&] {
    for (std::size_t i = 0; i < where.size(); ++i) statement.sql += (i ? " AND " : "") + where[i];
  };
  if (!pass.match) {
    // Listing without terms: the chats newest first through the chat list's index, each chat's
    // documents through its reference rows, the role and model read before the document. Only
    // turns pass a role or model filter. CROSS JOIN holds that order: left to itself, the planner
    // reads every document of the index and sorts them.
    statement.sql = listing == Listing::chats
                        ? "SELECT DISTINCT c.id,r.turn"
                        : "SELECT r.rowid,r.chat,c.title,r.turn,m.role,m.model,m.parent,"
                          "substr(r.prompt,1,150),substr(r.reply,1,150),n.number,0 AS weight,"
                          "NULL,NULL,NULL";
    statement.sql +=
        "\nFROM chat c CROSS JOIN turn_ref n ON n.chat=c.id CROSS JOIN message m ON m.id=n.turn "
        "CROSS JOIN " +
        table + " r ON r.rowid=n.doc\nWHERE ";
    joinWhere();
    if (listing == Listing::chats) return statement;
    statement.sql += " ORDER BY c.modified DESC,n.doc LIMIT ?";
    statement.arguments.push_back(std::to_string(limit));
    return statement;
  }
  const std::string promptSnippet = "snippet(" + table + ",3,char(2),char(3),char(4),20)";
  const std::string replySnippet = "snippet(" + table + ",4,char(2),char(3),char(4),22)";
  // The second cut only where the field itself holds a mark character.
  auto rotated = [&](const std::string& field, const std::string& marks) {
    return "CASE WHEN instr(" + field + ",char(2))+instr(" + field + ",char(3))+instr(" + field +
           ",char(4))>0 THEN snippet(" + table + "," + marks + ") END";
  };
  const std::string rotatedSnippets = rotated("r.prompt", "3,char(3),char(4),char(2),20") + "," +
                                      rotated("r.reply", "4,char(3),char(4),char(2),22");
  // The cited field itself; the snippet's place in it is found here rather than by cutting the
  // snippet once more without marks.
  const std::string offset =
      options.citePassages ? "CASE WHEN m.role='assistant' THEN r.reply ELSE r.prompt END" : "NULL";
  // A reply that matched only through its prompt is already found as the prompt's own document,
  // unless a role or model filter (given apart or in the text) may have left that prompt out.
  if (!plan.filtered) {
    where.push_back("(m.role IS NOT 'assistant' OR quorl_matched(" + table + ",4))");
  }
  // Rows an earlier pass returned are left out before their snippets are cut again.
  if (!seen.empty()) {
    where.push_back("r.rowid NOT IN (SELECT value FROM json_each(?))");
    statement.arguments.push_back(seenList(seen));
  }
  where.push_back(table + " MATCH ?");
  statement.arguments.push_back(matchArgument(pass, options));
  if (listing == Listing::chats) {
    // Every match counts: no rank, no order, no snippet.
    statement.sql = "SELECT DISTINCT r.chat,r.turn FROM " + table +
                    " r JOIN chat c ON c.id=r.chat LEFT JOIN message m ON m.id=r.turn\nWHERE ";
    joinWhere();
    return statement;
  }
  // bm25 with the column weights, worked out by quorl_rank: the same weights, found faster.
  // Ranked in the index, every match is sorted with its positions; under a cut, each is weighed
  // once as it comes and only those at or above the cut go on.
  if (cut) {
    where.insert(where.begin(), rankCall(table) + "<=CAST(? AS REAL)");
    statement.arguments.insert(statement.arguments.begin(), *cut);
  } else {
    where.push_back("r.rank MATCH 'quorl_rank(''" + table + "'',0,0,4,1,1)'");
  }
  const std::string weight = cut ? "-" + rankCall(table) : "-r.rank";
  // Each snippet tokenizes its field again, so only the ones a hit shows are cut: a reply's own,
  // and its prompt's only when the prompt matched too. A document's chat and turn come from its
  // small row of turn references (a title's, which has none, from its stored row): a row the
  // filters turn away is then never read whole, its texts included.
  statement.sql = "SELECT r.rowid,r.chat,c.title,r.turn,m.role,m.model,m.parent,"
                  "CASE WHEN m.role IS NOT 'assistant' OR quorl_matched(" +
                  table + ",3) THEN " + promptSnippet + " END,CASE WHEN m.role='assistant' THEN " +
                  replySnippet + " END,r.number," + weight + " AS weight," + offset + "," +
                  rotatedSnippets + "\nFROM (SELECT x.rowid AS rowid,x." + table + " AS " + table +
                  ",x.rank AS rank,x.title AS title,x.prompt AS prompt,x.reply AS reply,\n"
                  "    coalesce(n.chat,(SELECT chat FROM recall_docs WHERE doc=x.rowid)) AS chat,\n"
                  "    CASE WHEN n.doc IS NULL THEN (SELECT turn FROM recall_docs WHERE "
                  "doc=x.rowid) ELSE n.turn END AS turn,n.number AS number\n"
                  "  FROM " +
                  table +
                  " x LEFT JOIN turn_ref n ON n.doc=x.rowid) r\n"
                  "JOIN chat c ON c.id=r.chat LEFT JOIN message m ON m.id=r.turn\nWHERE ";
  joinWhere();
  statement.sql += cut ? " ORDER BY weight DESC LIMIT ?" : " ORDER BY r.rank LIMIT ?";
  statement.arguments.push_back(std::to_string(limit));
  return statement;
}

// The ranking's first look at a pass: of the `count` best scores of the documents that meet the
// conditions on their numbers alone, how many there are and the worst of them. It reads no row
// and cuts no snippet.
struct BestScores {
  std::size_t rows = 0;
  std::string worst;
};

BestScores bestScores(Library& library, const SearchQuery::Pass& pass, const RecallPlan& plan,
                      const RecallOptions& options, const std::set<std::string>& seen,
                      std::size_t count) {
  const std::string& table = plan.table;
  std::string sql = "SELECT count(*),printf('%!.17g',max(s)) FROM (SELECT " + rankCall(table) +
                    " AS s FROM " + table + " r WHERE " + table + " MATCH ?";
  SQLArguments arguments{matchArgument(pass, options)};
  for (const std::string& condition : plan.documentConditions) sql += " AND " + condition;
  arguments.insert(arguments.end(), plan.documentArguments.begin(), plan.documentArguments.end());
  if (!seen.empty()) {
    sql += " AND r.rowid NOT IN (SELECT value FROM json_each(?))";
    arguments.push_back(seenList(seen));
  }
  sql += " ORDER BY s LIMIT ?)";
  arguments.push_back(std::to_string(count));
  const SQLRows rows = library.query(sql, arguments);
  BestScores best;
  if (rows.empty() || !rows.front().at(0)) return best;
  best.rows = static_cast<std::size_t>(sqlNumber(rows.front()[0]).value_or(0));
  const std::optional<double> worst = sqlNumber(rows.front().at(1));
  if (best.rows == 0 || !worst || !std::isfinite(*worst)) {
    best.rows = 0;
    return best;
  }
  // A little worse still, so that no printing or reading of the number leaves out a row that
  // scored exactly the worst: a row more only costs its weighing.
  const double slack = std::abs(*worst) * 1e-9 + 1e-300;
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%.17g", *worst + slack);
  best.worst = text.data();
  return best;
}

// The rows of a ranked pass, best first, as the statement without a cut returns them. Ranking in
// the index sorts every match whole, positions and all, which for a common word costs more than
// weighing it; so the best scores are picked first, and the statement then takes only rows that
// rank at least as well as the worst of them, a few more than it needs for the filters to turn
// away. Ties at that score all stay in. When the filters leave too few rows and more lay beyond
// the cut, a wider cut is tried, then the ranking in the index.
SQLRows rankedRows(Library& library, const SearchQuery::Pass& pass, const RecallPlan& plan,
                   const RecallOptions& options, const std::set<std::string>& seen,
                   std::size_t limit) {
  std::size_t count = limit + limit / 4 + 8;
  for (int round = 0; round < 2; ++round, count *= 8) {
    const BestScores best = bestScores(library, pass, plan, options, seen, count);
    if (best.rows == 0) return {};
    const PassStatement statement =
        passStatement(pass, plan, options, Listing::hits, seen, limit, best.worst);
    SQLRows rows = library.query(statement.sql, statement.arguments);
    // Every match stood above the cut, or enough of them passed the filters.
    if (best.rows < count || rows.size() >= limit) return rows;
  }
  const PassStatement statement = passStatement(pass, plan, options, Listing::hits, seen, limit);
  return library.query(statement.sql, statement.arguments);
}

} // namespace

std::vector<RecalledChat> RecallSearch::recall(std::string_view text,
                                               const RecallOptions& options) {
  const RecallPlan plan = planOf(text, options);
  if (plan.passes.empty() || options.limit == 0) return {};

  std::lock_guard lock(library_.connectionLock());
  // No chat carries every tag named: nothing to rank.
  if (plan.tagged &&
      library_.query("SELECT 1 FROM (" + plan.tagged->sql + ") LIMIT 1", plan.tagged->arguments)
          .empty()) {
    return {};
  }
  RecallIndex(library_).prepareRecall(options.literalPrefixes);
  const RecallIndex::RankScope ranking(library_);

  std::vector<RecalledChat> chats;
  std::map<std::string, std::size_t> chatIndex;
  std::set<std::string> seen;
  std::size_t found = 0;
  for (const SearchQuery::Pass& pass : plan.passes) {
    if (found >= options.limit) break;
    const std::size_t wanted = options.limit - found;
    SQLRows rows;
    if (pass.match) {
      rows = rankedRows(library_, pass, plan, options, seen, wanted);
    } else {
      const PassStatement statement =
          passStatement(pass, plan, options, Listing::hits, seen, wanted);
      rows = library_.query(statement.sql, statement.arguments);
    }
    for (const SQLRow& row : rows) {
      if (CancellationScope::currentIsCancelled()) throw AppError(sqlite3_errstr(SQLITE_INTERRUPT));
      if (found >= options.limit) break;
      if (!seen.insert(row.at(0).value_or("")).second) continue;
      const bool assistant = row.at(4) == "assistant";
      auto snippetAt = [&](std::size_t column, std::size_t rotated) {
        std::string marked = row.at(column).value_or("");
        // A snippet left uncut has no second cut to compare with either.
        if (!pass.match || !row.at(column)) return RecallSnippet::plain(std::move(marked));
        return RecallSnippet::cut(std::move(marked), row.at(rotated));
      };
      const RecallSnippet prompt = snippetAt(7, 12);
      const RecallSnippet reply = snippetAt(8, 13);
      const RecallSnippet& snippet = assistant ? reply : prompt;
      double score = sqlNumber(row.at(10)).value_or(0);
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
      if (options.literalPrefixes) hit.matchedText = snippet.matches();
      if (const SQLValue& field = row.at(11)) {
        const std::size_t at = field->find(snippet.text());
        hit.passage = snippet.anchor(at == std::string::npos ? SQLValue() : std::to_string(at));
      }

      auto [entry, added] = chatIndex.emplace(hit.chat, chats.size());
      if (added) chats.push_back(RecalledChat{hit.chat, {}, 0, 0});
      RecalledChat& chat = chats[entry->second];
      double& best = hit.message ? chat.bestExchange : chat.bestTitle;
      best = std::max(best, score);
      chat.hits.push_back(std::move(hit));
      ++found;
    }
  }
  std::stable_sort(chats.begin(), chats.end(), [](const RecalledChat& a, const RecalledChat& b) {
    return a.bestTitle + a.bestExchange > b.bestTitle + b.bestExchange;
  });
  return chats;
}

// Every match of a pass as (chat, turn) rows, without the pruned-branch test. A common word matches
// tens of thousands of documents, so each is reached through the index's document numbers alone:
// its chat and turn come from the small rows of turn references (the documents' own rows, texts
// and all, only for titles, which have none), the conditions on a chat are tested once for each
// chat matched rather than for each document, and its texts are read only by a phrase test.
namespace {

PassStatement wholeMatchStatement(const SearchQuery::Pass& pass, const RecallPlan& plan,
                                  const RecallOptions& options) {
  std::vector<std::string> rows = plan.rowConditions;
  // Without a role or model filter no condition reads the message, whose row holds its whole
  // text: whether it is a reply is asked of the small index of roles, and only for a document that
  // did not match in its reply.
  if (!plan.filtered) {
    rows.emplace_back("(quorl_matched(r.recall,4) OR NOT EXISTS(SELECT 1 FROM message a INDEXED "
                      "BY message_roles WHERE a.role='assistant' AND a.chat=r.chat AND "
                      "a.id=r.turn))");
  }
  std::string rowWhere;
  for (const std::string& condition : rows) rowWhere += condition + " AND ";
  PassStatement statement;
  statement.sql =
      "WITH hits AS MATERIALIZED (SELECT DISTINCT r.chat,r.turn FROM (\n"
      "    SELECT x.rowid AS rowid,x.recall AS recall,\n"
      "      coalesce(n.chat,(SELECT chat FROM recall_docs WHERE doc=x.rowid)) AS chat,\n"
      "      CASE WHEN n.doc IS NULL THEN (SELECT turn FROM recall_docs WHERE doc=x.rowid) ELSE "
      "n.turn END AS turn,\n"
      "      (SELECT title FROM recall_docs WHERE doc=x.rowid) AS title,\n"
      "      (SELECT prompt FROM recall_docs WHERE doc=x.rowid) AS prompt,\n"
      "      (SELECT reply FROM recall_docs WHERE doc=x.rowid) AS reply\n"
      "    FROM recall x LEFT JOIN turn_ref n ON n.doc=x.rowid) r\n" +
      std::string(plan.filtered ? "  LEFT JOIN message m ON m.id=r.turn\n" : "") + "  WHERE " +
      rowWhere +
      "r.recall MATCH ?),\n"
      "chats AS MATERIALIZED (SELECT DISTINCT chat FROM hits)\n"
      "SELECT h.chat,h.turn FROM hits h WHERE h.chat IN (SELECT c.id FROM chats k JOIN chat c ON "
      "c.id=k.chat";
  for (std::size_t i = 0; i < plan.chatConditions.size(); ++i) {
    statement.sql += (i ? " AND " : " WHERE ") + plan.chatConditions[i];
  }
  statement.sql += ")";
  statement.arguments = plan.rowArguments;
  statement.arguments.push_back(options.role == "assistant" ? "reply : (" + *pass.match + ")"
                                                            : *pass.match);
  statement.arguments.insert(statement.arguments.end(), plan.chatArguments.begin(),
                             plan.chatArguments.end());
  return statement;
}

} // namespace

// Testing each match against its chat's deleted branches costs seconds for a common word, so the
// matches are read without that test, and the deleted branches of the chats whose every match is
// a turn are worked out once, in one statement.
std::vector<std::string> RecallSearch::wholeMatches(std::string_view text,
                                                    const RecallOptions& options) {
  RecallPlan plan = planOf(text, options);
  const auto test = std::find(plan.conditions.begin(), plan.conditions.end(), notPruned());
  if (test == plan.conditions.end()) throw AppError("The recall plan lost its pruned-branch test");
  plan.conditions.erase(test);
  std::lock_guard lock(library_.connectionLock());
  if (!plan.passes.empty()) RecallIndex(library_).prepareRecall(options.literalPrefixes);
  // Each chat matched, with its matched turns; none once a title (no turn) matched.
  std::map<std::string, std::optional<std::set<std::string>>> turns;
  std::vector<std::string> chats;
  for (const SearchQuery::Pass& pass : plan.passes) {
    if (pass.partial) continue;
    const PassStatement statement = pass.match && plan.table == "recall"
                                        ? wholeMatchStatement(pass, plan, options)
                                        : passStatement(pass, plan, options, Listing::chats, {}, 0);
    for (const SQLRow& row : library_.query(statement.sql, statement.arguments)) {
      if (CancellationScope::currentIsCancelled()) throw AppError(sqlite3_errstr(SQLITE_INTERRUPT));
      if (!row.at(0)) continue;
      auto [found, added] = turns.try_emplace(*row[0], std::set<std::string>());
      if (added) chats.push_back(*row[0]);
      if (!row.at(1)) {
        found->second.reset();
      } else if (found->second) {
        found->second->insert(*row[1]);
      }
    }
  }
  JSONArray tested;
  for (const auto& [chat, matched] : turns) {
    if (matched) tested.emplace_back(chat);
  }
  std::set<std::pair<std::string, std::string>> pruned;
  if (!tested.empty()) {
    static const std::string sql =
        "WITH RECURSIVE " + PrunedBranches::prunedSetOfChats() + "SELECT chat,id FROM pruned";
    for (const SQLRow& row : library_.query(sql, {encodeJSON(JSONValue(std::move(tested)))})) {
      if (row.at(0) && row.at(1)) pruned.emplace(*row[0], *row[1]);
    }
  }
  std::erase_if(chats, [&](const std::string& chat) {
    const std::optional<std::set<std::string>>& matched = turns.at(chat);
    if (!matched) return false;
    return std::all_of(matched->begin(), matched->end(), [&](const std::string& turn) {
      return pruned.contains({chat, turn});
    });
  });
  return chats;
}

std::string RecallSearch::firstPassStatement(std::string_view text, const RecallOptions& options,
                                             bool cut) {
  const RecallPlan plan = planOf(text, options);
  if (plan.passes.empty()) return {};
  return passStatement(plan.passes.front(), plan, options, Listing::hits, {}, options.limit,
                       cut ? std::optional<std::string>("0") : std::nullopt)
      .sql;
}

std::vector<SearchHit> RecallSearch::search(std::string_view text) {
  std::vector<SearchHit> hits;
  for (RecalledChat& chat : recall(text, RecallOptions{})) {
    for (SearchHit& hit : chat.hits) hits.push_back(std::move(hit));
  }
  return hits;
}

} // namespace quorl
