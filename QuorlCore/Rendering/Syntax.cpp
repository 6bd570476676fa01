/*
 * Colours source text by simple lexical rules: a table maps language names to word lists and
 * delimiters, and a scanner turns each line into spans of comments, strings, numbers and words.
 * `language` looks up the rules, `spans` handles one range, and `highlight` splits a whole text
 * into lines. A comment or long string left open at a line's end is recorded in the `State` with
 * its closer, and the next line resumes from there. Lines must therefore be scanned in order with
 * the same state. Diffs skip the scanner and are judged by how each line begins.
 */
#include "QuorlCore/Rendering/Syntax.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <unordered_map>

namespace quorl::Syntax {

namespace {

// Splits at single spaces and skips empty pieces, so doubled or trailing spaces add no empty word.
// An empty list gives an empty set.
WordSet words(std::string_view list) {
  WordSet result;
  while (!list.empty()) {
    std::size_t space = list.find(' ');
    std::string_view word = list.substr(0, space);
    if (!word.empty()) result.emplace(word);
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return result;
}

// Delimiters are ASCII or UTF-8 texts; held as UTF-16 so lines compare unit by unit.
std::vector<std::u16string> units(const std::vector<std::string_view>& delimiters) {
  // The order of the list is kept, because `firstMatch` takes the first delimiter that fits.
  std::vector<std::u16string> result;
  result.reserve(delimiters.size());
  for (std::string_view delimiter : delimiters) result.push_back(utf16(delimiter));
  return result;
}

bool isASCIILetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

} // namespace

Language::Language(std::string_view keywordList, std::string_view values,
                   std::vector<std::string_view> line,
                   std::optional<std::pair<std::string_view, std::string_view>> block,
                   std::vector<std::string_view> quoteList,
                   std::vector<std::string_view> longQuoteList, std::string_view extras, bool colon,
                   bool caseless)
    : keywords(words(keywordList)), constants(words(values)), lineComments(units(line)),
      quotes(units(quoteList)), longQuotes(units(longQuoteList)), wordExtras(utf16(extras)),
      colonWords(colon), anyCase(caseless) {
  if (block) blockComment.emplace(utf16(block->first), utf16(block->second));
  // Digits may continue a word but not start one, so `x1` is one word while `1x` is scanned as a
  // number. Only units below 128 get an entry here.
  for (char16_t c = 0; c < 128; ++c) {
    if (isASCIILetter(c) || c == u'_') wordClass_[c] = wordStart | wordPart;
    if (isDigit(c)) wordClass_[c] = wordPart;
  }
  // Extras both start and continue words: with "?" among them, `empty?` is looked up as a single
  // word.
  for (char16_t c : wordExtras) {
    if (c < 128) wordClass_[c] = wordStart | wordPart;
  }
}

namespace {

// The languages and the names that lead to them. Names map to indices, not pointers, because
// `languages` may move its elements while it grows.
struct Table {
  std::vector<Language> languages;
  std::unordered_map<std::string, std::size_t> byName;

  void add(std::string_view names, Language language) {
    languages.push_back(std::move(language));
    // The index is that of the language just added. `emplace` leaves an existing entry alone, so a
    // name listed twice keeps its first language.
    for (const std::string& name : words(names)) byName.emplace(name, languages.size() - 1);
  }
};

// Built once, on the first call, and const from then on, so the pointers that `language` hands out
// into it stay valid while the program runs.
const Table& known() {
  static const Table table = [] {
    Table t;
    using L = Language;
    const std::vector<std::string_view> none;
    const std::pair<std::string_view, std::string_view> cBlock{"/*", "*/"};
    t.add("c h cpp c++ cc hpp cxx objc objective-c m mm",
          L("if else for while do switch case default break continue return goto struct union "
            "enum typedef static const extern inline void int char short long float double "
            "unsigned signed sizeof volatile register class public private protected virtual "
            "template typename namespace using new delete try catch throw auto bool nullptr this "
            "operator friend override final constexpr noexcept include define ifdef ifndef endif",
            "true false NULL nullptr nil YES NO", {"//"}, cBlock, {"\"", "'"}));
    // The backtick is a long quote, so a template string may run over several lines.
    t.add("js javascript jsx mjs cjs ts typescript tsx",
          L("var let const function return if else for while do switch case default break "
            "continue new delete typeof instanceof in of class extends super this import export "
            "from as async await yield try catch finally throw static get set void interface type "
            "enum implements namespace declare readonly public private protected abstract keyof "
            "satisfies",
            "true false null undefined NaN", {"//"}, cBlock, {"\"", "'"}, {"`"}, "$"));
    t.add("json jsonc json5", L("", "true false null", {"//"}, cBlock, {"\""}));
    t.add("py python",
          L("def class return if elif else for while in not and or is import from as with try "
            "except finally raise pass break continue lambda yield global nonlocal assert del "
            "async await match case",
            "True False None self", {"#"}, std::nullopt, {"\"", "'"}, {"\"\"\"", "'''"}));
    // The final `true` turns on colon words, so `:name` gets a colour without being in any list.
    t.add("rb ruby",
          L("def class module end if elsif else unless while until for in do return yield begin "
            "rescue ensure raise then case when and or not require require_relative include "
            "extend attr_accessor attr_reader attr_writer private protected public super self "
            "next break lambda proc",
            "true false nil", {"#"}, std::nullopt, {"\"", "'"}, none, "?!", true));
    t.add("swift",
          L("func let var if else guard for while repeat in switch case default break continue "
            "return struct class enum protocol extension import init deinit self Self super "
            "static private fileprivate internal public open final override mutating throws "
            "rethrows throw try catch do defer async await actor some any where as is inout "
            "typealias associatedtype lazy weak unowned indirect nonisolated",
            "true false nil", {"//"}, cBlock, {"\""}, {"\"\"\""}));
    t.add("rs rust",
          L("fn let mut const static if else match for while loop in break continue return "
            "struct enum trait impl mod use pub crate self Self super as where unsafe async "
            "await move dyn ref type extern macro_rules",
            "true false None Some Ok Err", {"//"}, cBlock, {"\""}, none, "!"));
    t.add("go golang",
          L("func var const type struct interface map chan if else for range switch case "
            "default break continue return go defer select package import fallthrough goto",
            "true false nil iota", {"//"}, cBlock, {"\"", "'"}, {"`"}));
    t.add("java kotlin kt kts scala cs csharp c# dart",
          L("class interface enum extends implements public private protected static final "
            "abstract void new return if else for while do switch case default break continue "
            "try catch finally throw throws import package this super instanceof fun val var "
            "when is in object companion data sealed override open suspend namespace using async "
            "await get set readonly virtual def trait match yield lazy late int long double float "
            "boolean char byte short string bool",
            "true false null", {"//"}, cBlock, {"\"", "'"}, {"\"\"\""}));
    t.add("clj clojure cljs cljc edn lisp elisp emacs-lisp scheme scm racket",
          L("def defn defn- defmacro defmulti defmethod defonce defprotocol defrecord deftype fn "
            "let letfn if if-let if-not when when-let when-not cond condp case do loop recur for "
            "doseq dotimes while try catch finally throw ns require import use quote and or not "
            "defun defvar setq lambda define progn let* -> ->> some-> some->> cond-> cond->> as-> "
            "binding with-open declare",
            "true false nil t", {";"}, std::nullopt, {"\""}, none, "-?!*+<>=/.'", true));
    // With "-" as a word unit, `test-case` is looked up whole and the `test` in it is not taken
    // for a keyword.
    t.add("sh bash zsh shell fish console",
          L("if then else elif fi for while until do done case esac in function return exit "
            "local export readonly set unset source alias echo cd test select break continue end "
            "begin",
            "true false", {"#"}, std::nullopt, {"\"", "'"}, none, "-"));
    // The last argument makes words caseless. The lists must stay in lower case, because
    // `wordRole` lowers the scanned word before looking it up: `SELECT` is found as `select`.
    t.add("sql sqlite postgres postgresql mysql plsql",
          L("select from where and or not insert into values update set delete create table drop "
            "alter add column index view join inner left right outer full on as group by order "
            "having limit offset union all distinct primary key foreign references default "
            "unique check constraint begin commit rollback with case when then else end in is "
            "like between exists returning asc desc if",
            "null true false", {"--"}, cBlock, {"'"}, none, {}, false, true));
    t.add("yaml yml toml ini conf",
          L("", "true false null yes no on off", {"#"}, std::nullopt, {"\"", "'"}));
    t.add("lua", L("and break do else elseif end for function goto if in local not or repeat "
                   "return then until while",
                   "true false nil", {"--"},
                   std::pair<std::string_view, std::string_view>{"--[[", "]]"}, {"\"", "'"}));
    t.add("hs haskell elm",
          L("module import where let in if then else case of data type newtype class instance "
            "deriving do qualified as hiding infix infixl infixr forall",
            "True False Nothing Just", {"--"},
            std::pair<std::string_view, std::string_view>{"{-", "-}"}, {"\""}, none, "'"));
    t.add("ex exs elixir",
          L("def defp defmodule defmacro defstruct defprotocol defimpl do end if else unless case "
            "cond when fn with for import alias require use in and or not try rescue catch after "
            "raise receive",
            "true false nil", {"#"}, std::nullopt, {"\"", "'"}, {"\"\"\""}, "?!", true));
    t.add("php",
          L("function class interface trait extends implements public private protected static "
            "final abstract new return if else elseif for foreach while do switch case default "
            "break continue try catch finally throw namespace use echo print require include as "
            "fn match",
            "true false null", {"//", "#"}, cBlock, {"\"", "'"}, none, "$"));
    t.add("zig",
          L("const var fn pub return if else for while switch break continue struct enum union "
            "error try catch defer errdefer comptime inline extern export test usingnamespace and "
            "or orelse unreachable",
            "true false null undefined", {"//"}, cBlock, {"\""}));
    t.add("css scss less", L("important", "", none, cBlock, {"\"", "'"}, none, "-"));
    t.add(
        "html xml svg vue",
        L("", "", none, std::pair<std::string_view, std::string_view>{"<!--", "-->"}, {"\"", "'"}));
    // No words or delimiters are needed, as `unifiedDiff` makes `appendSpans` return before any
    // scanner is made.
    Language diff("");
    diff.unifiedDiff = true;
    t.add("diff patch", std::move(diff));
    return t;
  }();
  return table;
}

bool isCutter(char c) {
  return c == ' ' || c == '\t' || c == '{' || c == ',';
}

// Whether `delimiter` stands at `at` and ends at or before `end`.
bool matches(std::u16string_view text, std::size_t at, std::size_t end,
             const std::u16string& delimiter) {
  // `at` must not exceed `end`, since the unsigned subtraction would wrap round. Refusing an empty
  // delimiter matters too: it would match everywhere, and a scan that found it would not move
  // forward.
  return !delimiter.empty() && delimiter.size() <= end - at &&
         text.compare(at, delimiter.size(), delimiter) == 0;
}

// The end of a string that opened before `from`: after its closer, or none at the line's end.
// A backslash hides the unit after it.
std::optional<std::size_t> stringEnd(std::u16string_view text, std::size_t from, std::size_t end,
                                     const std::u16string& closer) {
  // In `"a\"b"` the search starts at 1, jumps from the backslash at 2 to 4, and finds the closer
  // at 5, so the result is 6. A backslash as the last unit carries `p` past `end`, which just ends
  // the loop.
  std::size_t p = from;
  while (p < end) {
    if (matches(text, p, end, closer)) return p + closer.size();
    p += text[p] == u'\\' ? 2 : 1;
  }
  return std::nullopt;
}

// Unlike `stringEnd`, gives a backslash no meaning. The first closer ends the comment, so comments
// do not nest, and the result lies just after that closer.
std::optional<std::size_t> commentEnd(std::u16string_view text, std::size_t from, std::size_t end,
                                      const std::u16string& closer) {
  for (std::size_t p = from; p < end; ++p) {
    if (matches(text, p, end, closer)) return p + closer.size();
  }
  return std::nullopt;
}

// Scans code on one line from left to right. Each step of `code` either moves forward or returns,
// so the spans come out in order and do not overlap. The text, language and output are only
// borrowed and must outlive the scanner.
class LineScanner {
 public:
  LineScanner(std::u16string_view text, const Language& language, std::vector<Span>& out)
      : text_(text), language_(language), out_(out) {}

  void emit(std::size_t from, std::size_t to, Role role) {
    if (to > from) out_.push_back(Span{Range{from, to - from}, role});
  }

  // Scans code from `i` to the line's end `e`.
  void code(std::size_t i, std::size_t start, std::size_t e, State& state) {
    const Language& l = language_;
    while (i < e) {
      const char16_t c = text_[i];
      if (c == u' ' || c == u'\t') {
        ++i;
        continue;
      }
      // Block comments are tried before line comments because one opener can begin with the other:
      // Lua's `--[[` would otherwise be taken for a `--` comment.
      if (l.blockComment && matches(text_, i, e, l.blockComment->first)) {
        const auto& [open, close] = *l.blockComment;
        if (auto x = commentEnd(text_, i + open.size(), e, close)) {
          emit(i, *x, Role::comment);
          i = *x;
          continue;
        }
        emit(i, e, Role::comment);
        // The closer travels with the state, so the next line can look for it without knowing
        // which opener was used.
        state = State{State::Kind::comment, close};
        return;
      }
      if (lineComment(i, start, e)) {
        emit(i, e, Role::comment);
        return;
      }
      // Long quotes go before short ones: in Python, `"""` would otherwise read as an empty string
      // followed by a newly opened one.
      if (const std::u16string* quote = firstMatch(l.longQuotes, i, e)) {
        if (auto q = stringEnd(text_, i + quote->size(), e, *quote)) {
          emit(i, *q, Role::string);
          i = *q;
          continue;
        }
        emit(i, e, Role::string);
        state = State{State::Kind::string, *quote};
        return;
      }
      if (const std::u16string* quote = firstMatch(l.quotes, i, e)) {
        // A short string left open ends with the line and leaves `state` alone, so a stray
        // apostrophe colours no more than the rest of its own line.
        std::size_t q = stringEnd(text_, i + quote->size(), e, *quote).value_or(e);
        emit(i, q, Role::string);
        i = q;
        continue;
      }
      // Letters, dots and underscores count as part of the number, so `0xFF`, `1.5` and `10px` are
      // each one span.
      if (isDigit(c)) {
        std::size_t j = i + 1;
        while (j < e && numberPart(text_[j])) ++j;
        emit(i, j, Role::number);
        i = j;
        continue;
      }
      // A letter, underscore or non-ASCII unit must follow the colon, so the one in `a: 1` stays
      // plain. Checking `i + 1 < e` first keeps the look ahead within the line.
      const bool colonWord =
          l.colonWords && c == u':' && i + 1 < e &&
          (isASCIILetter(text_[i + 1]) || text_[i + 1] == u'_' || text_[i + 1] > 127);
      if (colonWord || l.startsWord(c)) {
        std::size_t j = i + 1;
        while (j < e && l.continuesWord(text_[j])) ++j;
        if (colonWord) {
          // Colon words share the number role with the listed constants, such as `true`.
          emit(i, j, Role::number);
        } else if (auto role = wordRole(text_.substr(i, j - i))) {
          emit(i, j, *role);
        }
        // A word without a role is still skipped whole, so the `for` in `format` is not found.
        i = j;
        continue;
      }
      ++i;
    }
  }

 private:
  static bool numberPart(char16_t c) {
    return isDigit(c) || isASCIILetter(c) || c == u'.' || c == u'_' || c > 127;
  }

  // Returns a pointer into the language's own list, or null if nothing fits at `i`. On success the
  // caller steps over the delimiter by its size.
  const std::u16string* firstMatch(const std::vector<std::u16string>& delimiters, std::size_t i,
                                   std::size_t e) const {
    for (const std::u16string& d : delimiters) {
      if (matches(text_, i, e, d)) return &d;
    }
    return nullptr;
  }

  // A one-unit delimiter ("#", ";") comments only at the line's start or after a blank, so
  // "a#b" and "$#" stay code; longer ones comment anywhere.
  bool lineComment(std::size_t i, std::size_t start, std::size_t e) const {
    for (const std::u16string& d : language_.lineComments) {
      if (!matches(text_, i, e, d)) continue;
      // `i == start` is tested before `text_[i - 1]` is read, so the look back never leaves the
      // line, nor the text when the line is its first. A delimiter refused here does not end the
      // loop, as another in the list may still fit.
      if (d.size() >= 2 || i == start || text_[i - 1] == u' ' || text_[i - 1] == u'\t') {
        return true;
      }
    }
    return false;
  }

  // Gives the role of a whole word, or none if it is in neither list. Keywords are looked up
  // first, so they win over constants. `word_` is a member so that its storage serves one word
  // after another.
  std::optional<Role> wordRole(std::u16string_view word) {
    word_.clear();
    bool ascii = true;
    for (char16_t c : word) {
      if (c > 127) {
        ascii = false;
        break;
      }
      // Adding 32 turns `A` (65) into `a` (97); the range test leaves digits and signs as they
      // are.
      word_.push_back(static_cast<char>(language_.anyCase && c >= u'A' && c <= u'Z' ? c + 32 : c));
    }
    // The loop stopped at the first non-ASCII unit with `word_` half filled, so the whole word is
    // converted afresh.
    if (!ascii) {
      word_ = utf8(word);
      if (language_.anyCase) word_ = lowercased(word_);
    }
    if (language_.keywords.contains(std::string_view(word_))) return Role::keyword;
    if (language_.constants.contains(std::string_view(word_))) return Role::number;
    return std::nullopt;
  }

  std::u16string_view text_;
  const Language& language_;
  std::vector<Span>& out_;
  std::string word_;
};

bool startsWith(std::u16string_view line, std::u16string_view prefix) {
  // `substr` stops at the line's end, so a line shorter than the prefix compares unequal instead
  // of being read past.
  return line.substr(0, prefix.size()) == prefix;
}

} // namespace

// Takes the first name in the info string, ignoring case: `Rust,ignore` gives `rust`, and `cpp
// {x}` gives `cpp`. Returns null when there is no name or it is unknown. The result belongs to the
// shared table, so the caller must not free it.
const Language* language(std::string_view info) {
  std::size_t start = 0;
  while (start < info.size() && isCutter(info[start])) ++start;
  std::size_t end = start;
  while (end < info.size() && !isCutter(info[end])) ++end;
  if (end == start) return nullptr;
  const Table& table = known();
  auto found = table.byName.find(lowercased(info.substr(start, end - start)));
  return found == table.byName.end() ? nullptr : &table.languages[found->second];
}

namespace {

// The spans of one line, appended to `out`, so a whole text fills one list.
void appendSpans(std::vector<Span>& out, std::u16string_view text, Range range,
                 const Language& language, State& state) {
  // Both ends are clamped, so a range reaching past the text is cut short and one starting beyond
  // it is empty.
  const std::size_t s = std::min(range.location, text.size());
  const std::size_t e = std::min(range.end(), text.size());
  if (language.unifiedDiff) {
    std::u16string_view line = text.substr(s, e - s);
    std::optional<Role> role;
    // The longer marks come first because they also begin with `+` or `-`: `+++ b` is a header,
    // while `+b` is an addition. The blank is part of the mark, so `+++b` counts as an addition.
    if (startsWith(line, u"@@") || startsWith(line, u"+++ ") || startsWith(line, u"--- ")) {
      role = Role::keyword;
    } else if (startsWith(line, u"+")) {
      role = Role::addition;
    } else if (startsWith(line, u"-")) {
      role = Role::deletion;
    }
    if (role && e > s) out.push_back(Span{Range{s, e - s}, *role});
    return;
  }
  // An empty range leaves `state` as it was, so an open comment or string carries on past it.
  if (e <= s) return;

  LineScanner scanner(text, language, out);
  std::size_t i = s;
  // An earlier line left a comment or string open, so its closer is sought from the very start of
  // this one. If it is missing, the whole line gets that role and the state stays for the next
  // line.
  if (state.kind != State::Kind::code) {
    const bool comment = state.kind == State::Kind::comment;
    auto closed =
        comment ? commentEnd(text, s, e, state.closer) : stringEnd(text, s, e, state.closer);
    const Role role = comment ? Role::comment : Role::string;
    if (!closed) {
      scanner.emit(s, e, role);
      return;
    }
    scanner.emit(s, *closed, role);
    // Cleared before the rest is scanned, since `code` sets it again only if something else stays
    // open on this line.
    state = State{};
    i = *closed;
  }
  // The line's start is passed apart from `i`, so a `#` directly after the closed part does not
  // count as standing at the line's start.
  scanner.code(i, s, e, state);
}

} // namespace

// `range` should be a single line, as short strings and line comments run to its end. The spans
// count from the start of `text`, not of the range. `state` is read and updated, so pass the same
// one for the following line.
std::vector<Span> spans(std::u16string_view text, Range range, const Language& language,
                        State& state) {
  std::vector<Span> out;
  appendSpans(out, text, range, language, state);
  return out;
}

std::vector<Span> highlight(std::u16string_view text, const Language& language) {
  std::vector<Span> result;
  State state;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    // Each line keeps its terminator, and CR LF counts as one: `a\r\nb` gives ranges of length 3
    // and 1. At least one unit is taken each time, so the outer loop moves on even over blank
    // lines.
    while (end < text.size()) {
      const char16_t c = text[end++];
      if (c == u'\r') {
        if (end < text.size() && text[end] == u'\n') ++end;
        break;
      }
      if (c == u'\n' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029') break;
    }
    appendSpans(result, text, Range{start, end - start}, language, state);
    start = end;
  }
  return result;
}

} // namespace quorl::Syntax
