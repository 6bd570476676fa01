#include "QuorlCore/Store/RecallIndex.hpp"

#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

namespace quorl {
namespace {

constexpr std::string_view adjectiveText =
    "amber apple ash autumn bay birch blue brass bright bronze calm cedar chalk cherry clay clear "
    "cloud\n"
    "clover cobalt copper coral cotton cream crimson dawn deep drift dusk dusty elm fern flax "
    "flint "
    "fog\n"
    "frost glass gold gray green hazel honey indigo ink iron ivory jade lake leaf lemon lilac lime "
    "linen\n"
    "lunar maple marble mint mist moss navy oak olive opal pale peach pearl pine plum polar quartz "
    "quiet\n"
    "red reed rose royal ruby rust sage salt sandy silver slate snow soft solar spruce steel stone "
    "sunny\n"
    "tan teal thorn tidal timber velvet violet warm wax wheat white wild willow winter yellow zinc";

constexpr std::string_view nounText =
    "acorn anchor anvil apple arch arrow atlas badger bank barn basket bass bay beach beam bear "
    "bell\n"
    "berry birch bird bloom bluff boat bolt book bough bowl branch brick bridge brook brush "
    "bucket\n"
    "cabin cairn cape cart cave cedar chain chair charm cherry chest chime cliff clock cloud "
    "coast\n"
    "comet cone cove crane creek crest crow crown cup dale deer delta dock dove drum dune eagle "
    "elm\n"
    "fawn feather fern field finch fir flame flask flint flute ford forge fork fox frog gate "
    "glade\n"
    "glass glen globe grove gull harbor hare harp hawk hazel heath hedge heron hill hive horn "
    "horse\n"
    "isle jar jay kettle kite knoll lake lamp lark latch leaf ledge lily loom lynx maple mare\n"
    "marsh mast meadow mint mole moon moth mouse nest oak oar orb otter owl palm park path peak\n"
    "pear perch pier pine plum pond pool port post quail rail rain raven reef reed ridge ring "
    "river\n"
    "road robin rock rook root rose sail seal seed shell shore slate slope snail spark spoon "
    "spring\n"
    "sprout squid stag star stone storm stream swan swift tide toad torch tower trail trout trunk\n"
    "tulip vale vine wave well wharf wheel wick willow wind wing wolf wood wren yard yew";

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of(" \t\n", pos);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > pos) result.emplace_back(text.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return result;
}

// Every document of the index, computed from the reference tables, chats and messages. Readers
// of files without the view run this text directly.
constexpr std::string_view recallSourceQuery =
    "SELECT -r.doc AS doc, c.id AS chat, NULL AS turn, c.title AS title, '' AS prompt, '' AS "
    "reply\n"
    "FROM chat_ref r JOIN chat c ON c.id=r.chat\n"
    "UNION ALL\n"
    "SELECT r.doc, m.chat, m.id, '',\n"
    "  CASE WHEN m.role='user' THEN m.body ELSE coalesce(p.body,'') END,\n"
    "  CASE WHEN m.role='assistant' THEN quorl_answer(m.body,m.state) ELSE '' END\n"
    "FROM turn_ref r JOIN message m ON m.id=r.turn AND m.chat=r.chat\n"
    "LEFT JOIN message p ON p.id=m.parent AND p.role='user' AND p.chat=m.chat\n"
    "WHERE m.state NOT IN ('queued','streaming','awaitingTool')";

// The message's own document is selected by chat and turn, never by a document number from a
// subquery: SQLite pushes only plain terms into the arms of the view, so a subquery there would
// compute every document of the library, every reply's answer included, on each message write.
// An edited prompt reaches only the children whose document takes its prompt from the parent, as
// the view defines it: a prompt under a prompt keeps its own text.
constexpr std::string_view triggerTemplate =
    "CREATE TRIGGER recall_chat_insert AFTER INSERT ON chat BEGIN\n"
    "  INSERT INTO chat_ref(chat) VALUES(new.id) ON CONFLICT(chat) DO NOTHING;\n"
    "  INSERT INTO TARGET(rowid,chat,title) SELECT -doc,new.id,new.title FROM chat_ref WHERE "
    "chat=new.id;\n"
    "END;\n"
    "CREATE TRIGGER recall_chat_title AFTER UPDATE OF title ON chat WHEN old.title!=new.title "
    "BEGIN\n"
    "  UPDATE TARGET SET title=new.title WHERE rowid=-(SELECT doc FROM chat_ref WHERE "
    "chat=new.id);\n"
    "END;\n"
    "CREATE TRIGGER recall_chat_delete AFTER DELETE ON chat BEGIN\n"
    "  DELETE FROM TARGET WHERE rowid=-(SELECT doc FROM chat_ref WHERE chat=old.id);\n"
    "END;\n"
    "CREATE TRIGGER recall_insert AFTER INSERT ON message BEGIN\n"
    "  INSERT INTO turn_ref(chat,turn,number) VALUES(new.chat,new.id,\n"
    "    (SELECT coalesce(max(number),0)+1 FROM turn_ref WHERE chat=new.chat)) ON "
    "CONFLICT(chat,turn) DO NOTHING;\n"
    "  INSERT INTO TARGET(rowid,chat,turn,title,prompt,reply)\n"
    "    SELECT * FROM recall_source WHERE chat=new.chat AND turn=new.id;\n"
    "END;\n"
    "CREATE TRIGGER recall_change AFTER UPDATE OF body,state ON message\n"
    "  WHEN (old.body!=new.body OR old.state!=new.state)\n"
    "    AND (old.state NOT IN ('queued','streaming','awaitingTool') OR new.state NOT IN "
    "('queued','streaming','awaitingTool'))\n"
    "  BEGIN\n"
    "    DELETE FROM TARGET WHERE rowid=(SELECT doc FROM turn_ref WHERE chat=new.chat AND "
    "turn=new.id);\n"
    "    INSERT INTO TARGET(rowid,chat,turn,title,prompt,reply)\n"
    "      SELECT * FROM recall_source WHERE chat=new.chat AND turn=new.id;\n"
    "    UPDATE TARGET SET prompt=new.body WHERE new.role='user' AND rowid IN\n"
    "      (SELECT r.doc FROM message m JOIN turn_ref r ON r.chat=m.chat AND r.turn=m.id WHERE "
    "m.parent=new.id\n"
    "        AND m.role!='user' AND m.chat=new.chat);\n"
    "  END;\n"
    "CREATE TRIGGER recall_delete AFTER DELETE ON message BEGIN\n"
    "  DELETE FROM TARGET WHERE rowid=(SELECT doc FROM turn_ref WHERE chat=old.chat AND "
    "turn=old.id);\n"
    "END;";

constexpr std::string_view indexTemplate =
    "CREATE VIRTUAL TABLE NAME USING fts5(chat UNINDEXED,turn UNINDEXED,title,prompt,reply,"
    "content='recall_docs',content_rowid='doc',tokenize='TOKENIZER');\n"
    "INSERT INTO NAME(NAME) VALUES('rebuild');\n"
    "CREATE TRIGGER NAME_doc_insert AFTER INSERT ON recall_docs BEGIN\n"
    "    INSERT INTO NAME(rowid,chat,turn,title,prompt,reply)\n"
    "    VALUES(new.doc,new.chat,new.turn,new.title,new.prompt,new.reply);\n"
    "END;\n"
    "CREATE TRIGGER NAME_doc_delete AFTER DELETE ON recall_docs BEGIN\n"
    "    INSERT INTO NAME(NAME,rowid,chat,turn,title,prompt,reply)\n"
    "    VALUES('delete',old.doc,old.chat,old.turn,old.title,old.prompt,old.reply);\n"
    "END;\n"
    "CREATE TRIGGER NAME_doc_update AFTER UPDATE ON recall_docs BEGIN\n"
    "    INSERT INTO NAME(NAME,rowid,chat,turn,title,prompt,reply)\n"
    "    VALUES('delete',old.doc,old.chat,old.turn,old.title,old.prompt,old.reply);\n"
    "    INSERT INTO NAME(rowid,chat,turn,title,prompt,reply)\n"
    "    VALUES(new.doc,new.chat,new.turn,new.title,new.prompt,new.reply);\n"
    "END;";

// The template with every `placeholder` replaced; only ever fed our own constant names.
std::string replaced(std::string_view text, std::string_view placeholder,
                     std::string_view replacement) {
  std::string result;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(placeholder, pos)) != std::string_view::npos;) {
    result.append(text.substr(pos, hit - pos)).append(replacement);
    pos = hit + placeholder.size();
  }
  result.append(text.substr(pos));
  return result;
}

// The six triggers that keep the documents of `target` current.
std::string recallTriggers(std::string_view target) {
  return replaced(triggerTemplate, "TARGET", target);
}

std::string prefixIndex(std::string_view name, std::string_view tokenizer) {
  return replaced(replaced(indexTemplate, "TOKENIZER", tokenizer), "NAME", name);
}

// The temporary index of a reader whose file lacks it. It is built under a pending name and
// renamed when full, so an interrupted build (a cancelled reader, say) never leaves a half-filled
// index that later queries of the connection would take as complete.
struct TemporaryIndex {
  std::string clear;
  std::string create;
  std::string fill;
  std::string publish;
};

TemporaryIndex temporaryIndex(std::string_view name, std::string_view tokenizer) {
  const std::string pending = std::string(name) + "_pending";
  TemporaryIndex index;
  index.clear = "DROP TABLE IF EXISTS temp." + pending;
  index.create = "CREATE VIRTUAL TABLE temp." + pending +
                 " USING fts5(chat UNINDEXED,turn UNINDEXED,title,prompt,reply,tokenize='" +
                 std::string(tokenizer) + "')";
  index.fill = "INSERT INTO temp." + pending + "(rowid,chat,turn,title,prompt,reply) " +
               std::string(recallSourceQuery);
  index.publish = "ALTER TABLE temp." + pending + " RENAME TO " + std::string(name);
  return index;
}

// ---- SQL functions ----------------------------------------------------------------------------

// The text of an argument, or none for NULL.
std::optional<std::string_view> argumentText(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  const unsigned char* text = sqlite3_value_text(value);
  const int bytes = sqlite3_value_bytes(value);
  if (!text) {
    if (bytes == 0 && sqlite3_value_type(value) == SQLITE_BLOB) return std::string_view();
    throw std::bad_alloc();
  }
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

void resultText(sqlite3_context* context, std::string_view text) {
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Exceptions must not cross SQLite's C frames: they become the statement's error.
template <class F> void guarded(sqlite3_context* context, F body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
  }
}

void slugFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  guarded(context, [&] {
    const auto text = argumentText(arguments[0]);
    if (!text) return sqlite3_result_null(context);
    resultText(context, recallSlug(*text));
  });
}

void answerFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  guarded(context, [&] {
    const auto body = argumentText(arguments[0]);
    const auto stateName = argumentText(arguments[1]);
    const std::optional<RunState> state = stateName ? runStateNamed(*stateName) : std::nullopt;
    if (!body || !state) return sqlite3_result_null(context);
    // The identifier is never read; leaving it empty spares a random draw per indexed row.
    const Message reply{
        .id = {}, .role = Role::assistant, .text = repairUTF8(*body), .state = *state};
    resultText(context, transcriptContent(reply).answer);
  });
}

void containsFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  guarded(context, [&] {
    const auto text = argumentText(arguments[0]);
    const auto needle = argumentText(arguments[1]);
    if (!text || !needle) return sqlite3_result_null(context);
    sqlite3_result_int(context, recallContains(*text, *needle) ? 1 : 0);
  });
}

// quorl_matched(index, column): whether some phrase of the row's match stands in that column. It
// reads the positions the match already decoded, where a snippet would tokenize the text again.
void matchedFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                     int arguments, sqlite3_value** values) {
  if (arguments != 1) {
    sqlite3_result_error(context, "quorl_matched takes one column", -1);
    return;
  }
  const int column = sqlite3_value_int(values[0]);
  int count = 0;
  if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  for (int i = 0; i < count; ++i) {
    int phrase = 0;
    int at = 0;
    int offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &at, &offset); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    if (at == column) return sqlite3_result_int(context, 1);
  }
  sqlite3_result_int(context, 0);
}

// quorl_rank(index, weight...): the BM25 weight of FTS5's own bm25(index, weight...), the same
// sum of the same terms in the same order, so the two agree to the last bit. Only the row's size
// is read differently: bm25 runs a statement on the index's docsize table for every row it ranks,
// which is most of its cost on a common word, where this one moves a blob handle kept for the
// whole query from row to row, and inside a recall search takes sizes read by earlier searches
// from the connection's rank cache.
struct RankContext {
  sqlite3* db;
  RecallRankCache* cache;
};

struct RankQuery {
  sqlite3_blob* sizes = nullptr;
  std::string schema;
  std::string table;
  RecallRankCache::Sizes* kept = nullptr;
  int columns = 0;
  double averageSize = 0;
  std::vector<double> inverseFrequency;
  std::vector<double> weights;
  std::vector<double> frequency;

  ~RankQuery() {
    if (sizes) sqlite3_blob_close(sizes);
  }
};

// Counting walks the phrase's whole list inside one step of the statement, where the
// connection's progress handler is never asked: a search a newer one replaced stops here too.
int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  auto& rows = *static_cast<sqlite3_int64*>(count);
  if (++rows % 1024 == 0 && CancellationScope::currentIsCancelled()) return SQLITE_INTERRUPT;
  return SQLITE_OK;
}

// What the query's rows share: the average row size and each phrase's inverse document
// frequency, as bm25 works them out.
int startRankQuery(const Fts5ExtensionApi* api, Fts5Context* fts, int arguments,
                   sqlite3_value** values, RankQuery& query) {
  const auto* context = static_cast<const RankContext*>(api->xUserData(fts));
  // The docsize table beside the index, in the schema an unqualified name finds first.
  const auto* index = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  if (!index) return SQLITE_ERROR;
  query.table = std::string(index) + "_docsize";
  query.schema =
      sqlite3_table_column_metadata(context->db, "temp", query.table.c_str(), "sz", nullptr,
                                    nullptr, nullptr, nullptr, nullptr) == SQLITE_OK
          ? "temp"
          : "main";
  const std::string qualified = query.schema + "." + query.table;
  RecallRankCache* cache = context->cache;
  if (cache) query.kept = cache->sizes(qualified);

  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  query.columns = api->xColumnCount(fts);
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  query.averageSize = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  // Counting a phrase's rows reads its whole list again, the costliest step of a common prefix.
  // A later pass of the same search repeats the earlier pass's phrases in order.
  if (cache && cache->isOpen() && cache->frequencies() &&
      cache->frequencies()->index == qualified &&
      cache->frequencies()->inverse.size() == static_cast<std::size_t>(phrases)) {
    query.inverseFrequency = cache->frequencies()->inverse;
  } else {
    for (int i = 0; i < phrases; ++i) {
      sqlite3_int64 hits = 0;
      if (int rc = api->xQueryPhrase(fts, i, &hits, countRow); rc != SQLITE_OK) return rc;
      double idf =
          std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      query.inverseFrequency.push_back(idf);
    }
    if (cache && cache->isOpen()) {
      cache->frequencies() = RecallRankCache::Frequencies{qualified, query.inverseFrequency};
    }
  }
  query.frequency.assign(static_cast<std::size_t>(phrases), 0.0);
  for (int column = 0; column < query.columns; ++column) {
    query.weights.push_back(column + 1 < arguments ? sqlite3_value_double(values[column + 1])
                                                   : 1.0);
  }
  return SQLITE_OK;
}

// The row's size in tokens, all columns together, from its docsize record: one varint a column.
int rowSize(const Fts5ExtensionApi* api, Fts5Context* fts, RankQuery& query, int& size) {
  const sqlite3_int64 row = api->xRowid(fts);
  if (query.kept) {
    if (const std::optional<int> kept = query.kept->find(row)) {
      size = *kept;
      return SQLITE_OK;
    }
  }
  if (!query.sizes) {
    const auto* context = static_cast<const RankContext*>(api->xUserData(fts));
    if (int rc = sqlite3_blob_open(context->db, query.schema.c_str(), query.table.c_str(), "sz",
                                   row, 0, &query.sizes);
        rc != SQLITE_OK) {
      return rc;
    }
  } else if (int rc = sqlite3_blob_reopen(query.sizes, row); rc != SQLITE_OK) {
    return rc;
  }
  std::array<unsigned char, 64> record{};
  const int bytes = sqlite3_blob_bytes(query.sizes);
  if (bytes > static_cast<int>(record.size())) return SQLITE_CORRUPT_VTAB;
  if (int rc = sqlite3_blob_read(query.sizes, record.data(), bytes, 0); rc != SQLITE_OK) return rc;
  int at = 0;
  size = 0;
  for (int column = 0; column < query.columns; ++column) {
    std::uint64_t value = 0;
    for (int i = 0;; ++i) {
      if (at >= bytes) return SQLITE_CORRUPT_VTAB;
      const unsigned char byte = record[static_cast<std::size_t>(at++)];
      if (i == 8) {
        value = (value << 8) | byte;
        break;
      }
      value = (value << 7) | (byte & 0x7f);
      if (!(byte & 0x80)) break;
    }
    size += static_cast<int>(static_cast<std::uint32_t>(value));
  }
  if (at != bytes) return SQLITE_CORRUPT_VTAB;
  if (query.kept) query.kept->store(row, size);
  return SQLITE_OK;
}

void rankFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                  int arguments, sqlite3_value** values) {
  if (arguments < 1) {
    sqlite3_result_error(context, "quorl_rank takes the index's name", -1);
    return;
  }
  auto* query = static_cast<RankQuery*>(api->xGetAuxdata(fts, 0));
  int rc = SQLITE_OK;
  if (!query) {
    auto* fresh = new (std::nothrow) RankQuery;
    if (!fresh) return sqlite3_result_error_nomem(context);
    rc = api->xSetAuxdata(fts, fresh, [](void* p) { delete static_cast<RankQuery*>(p); });
    if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
    query = fresh;
    rc = startRankQuery(api, fts, arguments, values, *query);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
  }
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  std::fill(query->frequency.begin(), query->frequency.end(), 0.0);
  int instances = 0;
  rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) {
      query->frequency[static_cast<std::size_t>(phrase)] +=
          query->weights[static_cast<std::size_t>(column)];
    }
  }
  int size = 0;
  if (rc == SQLITE_OK) rc = rowSize(api, fts, *query, size);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
  const double d = static_cast<double>(size);
  double score = 0.0;
  for (std::size_t i = 0; i < query->frequency.size(); ++i) {
    const double f = query->frequency[i];
    score += query->inverseFrequency[i] *
             ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * d / query->averageSize)));
  }
  sqlite3_result_double(context, -1.0 * score);
}

// The FTS5 interface of the connection, through the pointer-passing query SQLite documents.
fts5_api* fts5Interface(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

// ---- Caseless matching ------------------------------------------------------------------------

// NFD(fold(NFD(text))): canonically equivalent texts that differ only in case come out equal.
icu::UnicodeString caseless(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("Text too long");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  icu::UnicodeString result = nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                                 text.data(), static_cast<int32_t>(text.size()))),
                                             status);
  result.foldCase(U_FOLD_CASE_DEFAULT);
  result = nfd->normalize(result, status);
  if (U_FAILURE(status) || result.isBogus()) throw std::runtime_error(u_errorName(status));
  return result;
}

} // namespace

const std::vector<std::string>& recallAdjectives() {
  static const std::vector<std::string> list = words(adjectiveText);
  return list;
}

const std::vector<std::string>& recallNouns() {
  static const std::vector<std::string> list = words(nounText);
  return list;
}

std::string recallSlug(std::string_view bytes) {
  const std::string digest = sha256(bytes);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(digest[i]); };
  const auto& adjectives = recallAdjectives();
  const auto& nouns = recallNouns();
  const std::size_t a = (byte(0) * 256u + byte(1)) % adjectives.size();
  const std::size_t n = (byte(2) * 256u + byte(3)) % nouns.size();
  return adjectives[a] + "-" + nouns[n];
}

bool recallContains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  const icu::UnicodeString haystack = caseless(text);
  const icu::UnicodeString wanted = caseless(needle);
  for (int32_t at = haystack.indexOf(wanted); at >= 0; at = haystack.indexOf(wanted, at + 1)) {
    // A match that stops before a combining mark would find "cafe" in a decomposed "café".
    const int32_t end = at + wanted.length();
    if (end >= haystack.length() || !isMark(static_cast<char32_t>(haystack.char32At(end)))) {
      return true;
    }
  }
  return false;
}

void RecallIndex::registerRecallFunctions(sqlite3* db, bool innocuous, RecallRankCache* cache) {
  using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
  struct Registration {
    const char* name;
    int arguments;
    Function function;
  };
  static constexpr std::array<Registration, 3> functions{{
      {"quorl_slug", 1, slugFunction},
      {"quorl_answer", 2, answerFunction},
      {"quorl_contains", 2, containsFunction},
  }};
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | (innocuous ? SQLITE_INNOCUOUS : 0);
  for (const Registration& f : functions) {
    if (sqlite3_create_function_v2(db, f.name, f.arguments, flags, nullptr, f.function, nullptr,
                                   nullptr, nullptr) != SQLITE_OK) {
      throw AppError("Couldn’t initialize library search");
    }
  }
  fts5_api* api = fts5Interface(db);
  // FTS5 frees the context with the connection, and not at all when the registration fails.
  auto context = std::make_unique<RankContext>(RankContext{db, cache});
  if (!api ||
      api->xCreateFunction(api, "quorl_matched", nullptr, matchedFunction, nullptr) != SQLITE_OK ||
      api->xCreateFunction(api, "quorl_rank", context.get(), rankFunction,
                           [](void* p) { delete static_cast<RankContext*>(p); }) != SQLITE_OK) {
    throw AppError("Couldn’t initialize library search");
  }
  context.release();
}

const std::string& RecallIndex::recallMigration() {
  static const std::string script = [] {
    std::string s;
    s += "DROP TRIGGER add_passage;\n"
         "DROP TRIGGER change_passage;\n"
         "DROP TRIGGER remove_passage;\n"
         "DROP TABLE passages;\n";
    s += "CREATE TABLE chat_ref(doc INTEGER PRIMARY KEY, chat TEXT NOT NULL UNIQUE, handle TEXT "
         "UNIQUE);\n";
    s += "CREATE TABLE turn_ref(doc INTEGER PRIMARY KEY, chat TEXT NOT NULL, turn TEXT NOT NULL,\n"
         "                      number INTEGER NOT NULL CHECK(typeof(number)='integer' AND "
         "number>0), UNIQUE(chat,number), UNIQUE(chat,turn));\n";
    // A taken slug gets -2, -3 and so on; chat_ref rows are never deleted, so neither is reused.
    s += "CREATE TRIGGER name_chat AFTER INSERT ON chat_ref WHEN new.handle IS NULL BEGIN\n"
         "  UPDATE chat_ref SET handle=(\n"
         "    WITH RECURSIVE slots(n,handle) AS (\n"
         "      SELECT 1,quorl_slug(new.chat) UNION ALL SELECT "
         "n+1,quorl_slug(new.chat)||'-'||(n+1)\n"
         "      FROM slots WHERE EXISTS(SELECT 1 FROM chat_ref WHERE handle=slots.handle)\n"
         "    ) SELECT handle FROM slots ORDER BY n DESC LIMIT 1\n"
         "  ) WHERE doc=new.doc;\n"
         "END;\n";
    s += "INSERT INTO chat_ref(chat) SELECT id FROM chat ORDER BY rowid;\n";
    s += "INSERT INTO turn_ref(chat,turn,number)\n"
         "  SELECT chat,id,row_number() OVER(PARTITION BY chat ORDER BY rowid) FROM message;\n";
    s += "CREATE VIRTUAL TABLE recall USING fts5(chat UNINDEXED,turn UNINDEXED,title,prompt,reply,"
         "tokenize='porter unicode61');\n";
    s.append("CREATE VIEW recall_source AS ").append(recallSourceQuery).append(";\n");
    s += "INSERT INTO recall(rowid,chat,turn,title,prompt,reply) SELECT * FROM recall_source;\n";
    s += "CREATE INDEX message_parent ON message(parent);\n";
    s += recallTriggers("recall");
    return s;
  }();
  return script;
}

const std::string& RecallIndex::prefixSearchMigration() {
  static const std::string script = [] {
    std::string s;
    s += "DROP TRIGGER recall_chat_insert;\n"
         "DROP TRIGGER recall_chat_title;\n"
         "DROP TRIGGER recall_chat_delete;\n"
         "DROP TRIGGER recall_insert;\n"
         "DROP TRIGGER recall_change;\n"
         "DROP TRIGGER recall_delete;\n"
         "DROP TABLE recall;\n";
    s += "CREATE TABLE recall_docs(doc INTEGER PRIMARY KEY,chat,turn,title,prompt,reply);\n";
    s += "INSERT INTO recall_docs SELECT * FROM recall_source;\n";
    s += recallTriggers("recall_docs");
    s += "\n";
    s += prefixIndex("recall", "porter unicode61");
    s += "\n";
    s += prefixIndex("picker_words", "unicode61");
    return s;
  }();
  return script;
}

std::uint64_t RecallRankCache::Sizes::slot(std::int64_t row) {
  return row < 0 ? static_cast<std::uint64_t>(-(row + 1)) : static_cast<std::uint64_t>(row);
}

std::optional<int> RecallRankCache::Sizes::find(std::int64_t row) const {
  const std::vector<std::int32_t>& sizes = row < 0 ? chats_ : turns_;
  const std::uint64_t at = slot(row);
  if (at >= sizes.size() || sizes[at] < 0) return std::nullopt;
  return sizes[at];
}

void RecallRankCache::Sizes::store(std::int64_t row, int size) {
  // Document numbers are dense from 1; one far beyond the rest is read each time instead.
  constexpr std::uint64_t most = 1u << 24;
  std::vector<std::int32_t>& sizes = row < 0 ? chats_ : turns_;
  const std::uint64_t at = slot(row);
  if (at >= most || size < 0) return;
  if (at >= sizes.size()) sizes.resize(std::max<std::size_t>(at + 1, sizes.size() * 2), -1);
  sizes[at] = size;
}

void RecallRankCache::open(const std::optional<Library::WriteStamp>& stamp) {
  if (!stamp || stamp != stamp_) sizes_.clear();
  stamp_ = stamp;
  frequencies_.reset();
  open_ = true;
}

void RecallRankCache::close() {
  frequencies_.reset();
  open_ = false;
}

RecallRankCache::Sizes* RecallRankCache::sizes(const std::string& table) {
  if (!open_ || !stamp_) return nullptr;
  return &sizes_[table];
}

RecallIndex::RankScope::RankScope(Library& library) : library_(library) {
  library_.recallRankCache().open(library_.recallIndexStamp());
}

RecallIndex::RankScope::~RankScope() {
  library_.recallRankCache().close();
}

void RecallIndex::reindex() {
  library_.transaction([&] {
    library_.query("DELETE FROM recall_docs");
    library_.query("INSERT INTO recall_docs SELECT * FROM recall_source");
  });
}

namespace {

// The triggers that write the recall documents, and through them the full-text indexes, as chats
// and messages go in.
constexpr std::string_view heldTriggers =
    "SELECT sql FROM sqlite_master WHERE type='trigger' AND name IN "
    "('recall_chat_insert','recall_insert') ORDER BY rowid";

// In their place, temporary triggers give handles and turn numbers as `recall_chat_insert` and
// `recall_insert` do, and note which documents are owed. (A trigger's INSERT names
// its table unqualified; no temporary object shadows these on a writer.)
constexpr std::string_view holdIndexing = R"sql(
CREATE TEMP TABLE held_chat(doc INTEGER PRIMARY KEY);
CREATE TEMP TABLE held_turn(doc INTEGER PRIMARY KEY);
DROP TRIGGER main.recall_chat_insert;
DROP TRIGGER main.recall_insert;
CREATE TEMP TRIGGER held_chat_insert AFTER INSERT ON main.chat BEGIN
  INSERT INTO chat_ref(chat) VALUES(new.id) ON CONFLICT(chat) DO NOTHING;
  INSERT OR IGNORE INTO held_chat(doc) SELECT doc FROM main.chat_ref WHERE chat=new.id;
END;
CREATE TEMP TRIGGER held_message_insert AFTER INSERT ON main.message BEGIN
  INSERT INTO turn_ref(chat,turn,number) VALUES(new.chat,new.id,
    (SELECT coalesce(max(number),0)+1 FROM main.turn_ref WHERE chat=new.chat))
    ON CONFLICT(chat,turn) DO NOTHING;
  INSERT OR IGNORE INTO held_turn(doc) SELECT doc FROM main.turn_ref
    WHERE chat=new.chat AND turn=new.id;
END;
)sql";

constexpr std::string_view releaseHold = R"sql(
DROP TRIGGER temp.held_chat_insert;
DROP TRIGGER temp.held_message_insert;
)sql";

// What the triggers would have written, in ascending document order so that full-text indexing
// takes the rows as one stream. A row already written (by the update triggers, which stay)
// or one gone since is passed over; the update triggers found no row to change while held, so
// each row is read as it stands now. Chat documents carry negative numbers, hence the descending
// order of their references.
constexpr std::string_view indexHeldChats = R"sql(
INSERT INTO recall_docs(doc,chat,title)
  SELECT -r.doc,c.id,c.title
  FROM temp.held_chat h JOIN main.chat_ref r ON r.doc=h.doc JOIN main.chat c ON c.id=r.chat
  WHERE NOT EXISTS(SELECT 1 FROM main.recall_docs d WHERE d.doc=-r.doc)
  ORDER BY h.doc DESC
)sql";
constexpr std::string_view indexHeldTurns = R"sql(
INSERT INTO recall_docs(doc,chat,turn,title,prompt,reply)
  SELECT r.doc,m.chat,m.id,'',
    CASE WHEN m.role='user' THEN m.body ELSE coalesce(p.body,'') END,
    CASE WHEN m.role='assistant' THEN quorl_answer(m.body,m.state) ELSE '' END
  FROM temp.held_turn h JOIN main.turn_ref r ON r.doc=h.doc
  JOIN main.message m ON m.id=r.turn AND m.chat=r.chat
  LEFT JOIN main.message p ON p.id=m.parent AND p.role='user' AND p.chat=m.chat
  WHERE m.state NOT IN ('queued','streaming','awaitingTool')
    AND NOT EXISTS(SELECT 1 FROM main.recall_docs d WHERE d.doc=r.doc)
  ORDER BY h.doc
)sql";

constexpr std::string_view dropHeldTables = "DROP TABLE temp.held_chat; DROP TABLE temp.held_turn;";

// The full-text indexes the documents feed.
constexpr std::array<std::string_view, 2> fullTextIndexes = {"recall", "picker_words"};

// The settings a bulk load changes, with FTS5's own defaults. Row by row, pending terms are written
// out as a segment every megabyte and levels of four segments merged as they fill, so a restore
// writes each term's pages several times over and spills them through a small cache. For the
// load, pending terms go out every 16 MB; into an empty index nothing merges until the end, when
// one pass makes a single segment.
struct LoadSetting {
  std::string_view key;
  std::int64_t usual;
  std::int64_t bulk;
  // Changed only when the index starts empty: merging once at the end would otherwise rewrite the
  // whole existing index, and leaving the segments would hand the next ordinary write a backlog.
  bool emptyOnly;
};
constexpr std::array<LoadSetting, 3> bulkLoad = {{
    {"hashsize", 1024 * 1024, 16 * 1024 * 1024, false},
    {"automerge", 4, 0, true},
    // Under FTS5's cap of 2,000 segments, which a load of gigabytes stays well within.
    {"crisismerge", 16, 1999, true},
}};

// Switches one index to bulk loading until `finish`. The settings live in the index's config
// table, inside the caller's transaction, so a rollback takes them back with the documents.
class BulkIndexLoad {
 public:
  BulkIndexLoad(Library& library, std::string_view index) : library_(library), index_(index) {
    // Rows above 10 are segments' pages; below are the index's averages and structure.
    empty_ = library_.query("SELECT 1 FROM main." + index_ + "_data WHERE id>10 LIMIT 1").empty();
    for (const LoadSetting& setting : bulkLoad) {
      if (setting.emptyOnly && !empty_) continue;
      SQLRows rows = library_.query("SELECT v FROM main." + index_ + "_config WHERE k=?",
                                    {std::string(setting.key)});
      changed_.push_back({setting, rows.empty() ? std::nullopt : rows.front().at(0)});
      set(setting.key, std::to_string(setting.bulk));
    }
  }
  // Puts the settings back and, into an empty index, merges the load into one segment.
  void finish() {
    for (const auto& [setting, found] : changed_) {
      set(setting.key, found.value_or(std::to_string(setting.usual)));
      // An index that had no row for the key goes on without one.
      if (!found)
        library_.query("DELETE FROM main." + index_ + "_config WHERE k=?",
                       {std::string(setting.key)});
    }
    if (empty_)
      library_.query("INSERT INTO main." + index_ + "(" + index_ + ") VALUES('optimize')");
  }

 private:
  void set(std::string_view key, const std::string& value) {
    library_.query("INSERT INTO main." + index_ + "(" + index_ + ",rank) VALUES(?,?)",
                   {std::string(key), value});
  }
  Library& library_;
  std::string index_;
  bool empty_ = false;
  std::vector<std::pair<LoadSetting, SQLValue>> changed_;
};

} // namespace

RecallIndex::HeldIndexing::HeldIndexing(Library& library) : library_(library) {
  for (const SQLRow& row : library_.query(heldTriggers))
    if (!row.empty() && row.front()) triggers_.push_back(*row.front());
  // A file without both is indexed row by row, as ever.
  if (triggers_.size() != 2) {
    triggers_.clear();
    return;
  }
  library_.script(holdIndexing);
}

void RecallIndex::HeldIndexing::finish() {
  if (triggers_.empty()) return;
  library_.script(releaseHold);
  for (const std::string& trigger : triggers_) library_.script(trigger);
  triggers_.clear();
  std::vector<BulkIndexLoad> loads;
  for (std::string_view index : fullTextIndexes)
    if (!library_
             .query("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?",
                    {std::string(index)})
             .empty())
      loads.emplace_back(library_, index);
  library_.script(indexHeldChats);
  library_.script(indexHeldTurns);
  for (BulkIndexLoad& load : loads) load.finish();
  library_.script(dropHeldTables);
}

void RecallIndex::prepareRecall(bool literalPrefixes) {
  static const TemporaryIndex stemmed = temporaryIndex("recall", "porter unicode61");
  static const TemporaryIndex literal = temporaryIndex("picker_words", "unicode61");
  const std::string name = literalPrefixes ? "picker_words" : "recall";
  const TemporaryIndex& index = literalPrefixes ? literal : stemmed;

  std::lock_guard lock(library_.connectionLock());
  if (!library_
           .query("SELECT 1 FROM sqlite_master WHERE name=? UNION ALL SELECT 1 FROM "
                  "sqlite_temp_master "
                  "WHERE name=?",
                  {name, name})
           .empty()) {
    return;
  }
  if (library_.query("SELECT 1 FROM sqlite_master WHERE name='chat_ref'").empty()) {
    // A file from before the reference tables: no handles, no turn numbers.
    library_.script(
        "CREATE TEMP VIEW IF NOT EXISTS chat_ref AS SELECT rowid AS doc,id AS chat FROM main.chat");
    library_.script(
        "CREATE TEMP VIEW IF NOT EXISTS turn_ref AS SELECT rowid AS doc,id AS turn,chat,NULL AS "
        "number FROM main.message");
  }
  library_.script(index.clear);
  library_.script(index.create);
  library_.script(index.fill);
  library_.script(index.publish);
}

} // namespace quorl
