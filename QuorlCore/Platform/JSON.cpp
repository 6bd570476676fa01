/*
 * Reads JSON text into JSONValue trees or a stream of events, and writes trees back in stored
 * order, sorted, canonical or indented. parseJSON() drives Boost.JSON's parser through
 * JSONBuilder, which keeps a stack of open containers; readJSONEvents() drives the same parser
 * through EventRelay and builds no tree. Numbers travel as Decimal, which holds the literal's text
 * and works out its value on demand, so 1.50 survives a round trip. The readJSON() and writeJSON()
 * overloads convert between trees and basic types, and a failed read throws JSONError. Lone
 * surrogate halves can be carried as three-byte sequences, which the functions at the end join or
 * replace.
 */
#include "QuorlCore/Platform/JSON.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/JSONEvents.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <boost/json/basic_parser_impl.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

namespace quorl {

// ---- Errors ----------------------------------------------------------------------------------

namespace {

// The role of `detail` depends on the reason: parser wording for malformed, a noun phrase after
// “isn’t” for mismatch, a clause for invalid, and the entire message for stated. An empty path
// leaves out the “at” part, so a failure at the root still reads as a sentence.
std::string errorMessage(JSONError::Reason reason, const std::string& detail,
                         const std::string& path) {
  std::string where = path.empty() ? std::string() : " at “" + path + "”";
  switch (reason) {
  case JSONError::Reason::malformed:
    return "The data isn’t valid JSON (" + detail + ").";
  case JSONError::Reason::missing:
    return "The JSON has no value for “" + path + "”.";
  case JSONError::Reason::mismatch:
    return "The JSON value" + where + " isn’t " + detail + ".";
  case JSONError::Reason::invalid:
    return "The JSON value" + where + " can’t be read: " + detail + ".";
  case JSONError::Reason::notFinite:
    return "A number that isn’t finite can’t be written as JSON.";
  case JSONError::Reason::stated:
    return detail;
  }
  return "The JSON can’t be read.";
}

} // namespace

// The base class is initialized first, so errorMessage() reads `detail` and `path` before the
// member initializers move them away.
JSONError::JSONError(Reason reason, std::string detail, std::string path)
    : AppError(errorMessage(reason, detail, path)), reason_(reason), detail_(std::move(detail)),
      path_(std::move(path)) {}

// Puts one more level in front of the path as an error travels outwards, and builds a new error so
// the message is worded afresh. With key “a”, a path “b” becomes “a.b”, while “[0]” becomes “a[0]”
// because an index takes no dot.
JSONError JSONError::nested(std::string_view key) const {
  std::string path(key);
  if (!path_.empty()) {
    if (path_.front() != '[') path.push_back('.');
    path += path_;
  }
  return JSONError(reason_, detail_, std::move(path));
}

// The readers below dereference their pointer or optional right after calling this, so it must not
// return.
void throwJSONMismatch(const JSONValue&, std::string_view expected) {
  throw JSONError(JSONError::Reason::mismatch, std::string(expected));
}

// ---- Decimal ---------------------------------------------------------------------------------

namespace {

// A decimal as sign × digits × 10^exponent with no leading or trailing zeros in `digits`;
// zero has no digits.
struct Normal {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;
};

// Limits exponents while they are read. A literal may spell an exponent of any length; at this
// cap, one more step of times ten plus a digit still fits in 64 bits, and so do the later sums
// with digit counts.
constexpr std::int64_t exponentCap = std::int64_t(1) << 50;

// `text` is a valid JSON number literal.
Normal normalize(std::string_view text) {
  Normal n;
  std::size_t i = 0;
  if (text[i] == '-') {
    n.negative = true;
    ++i;
  }
  std::int64_t fractionDigits = 0;
  bool fraction = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      fraction = true;
    } else if (c >= '0' && c <= '9') {
      // Leading zeros are dropped but still counted below when they follow the point. For 0.05 the
      // digits become “5” with two fraction digits, which gives the exponent -2.
      if (!(n.digits.empty() && c == '0')) n.digits.push_back(c);
      if (fraction) ++fractionDigits;
    } else {
      break; // 'e' or 'E'
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Stops growing at the cap instead of overflowing, however many exponent digits follow.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), exponentCap);
    }
    if (negative) exponent = -exponent;
  }
  // A fresh Normal drops the sign and the exponent, so -0, 0.00 and 0e5 all become the same zero.
  if (n.digits.empty()) return Normal{};
  std::size_t trailing = 0;
  while (trailing < n.digits.size() && n.digits[n.digits.size() - 1 - trailing] == '0') ++trailing;
  n.digits.resize(n.digits.size() - trailing);
  // Each removed zero moves into the exponent. 1200 becomes “12” with exponent 2, and 1.50 becomes
  // “15” with exponent 0 - 2 + 1 = -1.
  n.exponent = exponent - fractionDigits + static_cast<std::int64_t>(trailing);
  return n;
}

// Follows the JSON number grammar to the last character. “01” fails because scanning stops after
// the zero with input left over; “+1”, “.5”, “1.” and “1e” fail too, as does the empty text.
// normalize() indexes without checks and depends on exactly this form.
bool isJSONNumber(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (s[i] == '0') {
    ++i;
  } else if (digit(i)) {
    while (digit(i)) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// and chooses the scientific form when it is shorter. 100000.0 becomes “1e+05”, which is still a
// JSON number. Infinities and NaN have no JSON spelling, so they throw first.
std::string shortestDouble(double value) {
  if (!std::isfinite(value)) throw JSONError(JSONError::Reason::notFinite, {});
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

} // namespace

Decimal::Decimal(std::int64_t value) : text_(std::to_string(value)) {}
Decimal::Decimal(std::uint64_t value) : text_(std::to_string(value)) {}
Decimal::Decimal(double value) : text_(shortestDouble(value)) {}

// Keeps the caller's spelling unchanged once it passes the grammar check. The other methods parse
// `text_` without testing it again, so text that skips this check must be known to be a JSON
// number already.
std::optional<Decimal> Decimal::fromText(std::string_view text) {
  if (!isJSONNumber(text)) return std::nullopt;
  return Decimal(Trusted{}, std::string(text));
}

// Judges the value and not the spelling: 1.0, 10e-1 and 1 all give 1, while 1.5 has no result.
// Digits and then exponent zeros are fed through one overflow-checked step.
std::optional<std::int64_t> Decimal::int64() const {
  Normal n = normalize(text_);
  if (n.digits.empty()) return 0;
  // Trailing zeros are already gone, so a negative exponent means a real fraction remains.
  if (n.exponent < 0) return std::nullopt;
  // An int64 has at most 19 digits. Besides refusing early, this bounds the zero-appending loop
  // below, which would otherwise run up to the exponent cap for a literal such as 1e999999999999.
  if (static_cast<std::int64_t>(n.digits.size()) + n.exponent > 19) return std::nullopt;
  // Accumulate as a negative number so INT64_MIN fits.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  auto step = [&](int digit) {
    // Both tests come before the arithmetic they guard, since signed overflow is undefined
    // behaviour.
    if (value < lowest / 10) return false;
    value *= 10;
    if (value < lowest + digit) return false;
    value -= digit;
    return true;
  };
  for (char c : n.digits) {
    if (!step(c - '0')) return std::nullopt;
  }
  for (std::int64_t k = 0; k < n.exponent; ++k) {
    if (!step(0)) return std::nullopt;
  }
  if (n.negative) return value;
  // The lowest value has no positive counterpart: 9223372036854775808 gets this far and is
  // refused, while the same digits with a minus sign were returned above.
  if (value == lowest) return std::nullopt;
  return -value;
}

// std::from_chars reports overflow and underflow with the same error, so the size of the number
// has to tell them apart.
std::optional<double> Decimal::toDouble() const {
  double value = 0;
  const char* first = text_.data();
  const char* last = first + text_.size();
  auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    Normal n = normalize(text_);
    // This is the power of ten of the first digit. It is 400 for 1e400, which has no result, and
    // -400 for 1e-400, which becomes zero with its sign kept.
    std::int64_t adjusted = static_cast<std::int64_t>(n.digits.size()) - 1 + n.exponent;
    if (adjusted < 0) return n.negative ? -0.0 : 0.0; // underflow rounds to zero
    return std::nullopt;
  }
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

// Gives numerically equal literals one spelling by formatting the normalized digits. 1.0, 1 and
// 10e-1 all come out as “1”, and a negative zero as “0”.
std::string Decimal::canonicalText() const {
  Normal n = normalize(text_);
  if (n.digits.empty()) return "0";
  std::string out = n.negative ? "-" : "";
  auto count = static_cast<std::int64_t>(n.digits.size());
  std::int64_t adjusted = count - 1 + n.exponent;
  // `adjusted` is the power of ten of the first digit; from -6 to 20 the plain form is used. 1e20
  // is written out with its zeros, 1e21 becomes “1e+21”, 0.000001 stays as it is and 0.000000125
  // becomes “1.25e-7”.
  if (adjusted >= -6 && adjusted < 21) {
    if (n.exponent >= 0) {
      out += n.digits;
      out.append(static_cast<std::size_t>(n.exponent), '0');
    } else if (adjusted >= 0) {
      // The point falls inside the digits here. 12.5 has the digits “125” and adjusted 1, so two
      // digits go before it and the rest after.
      out.append(n.digits, 0, static_cast<std::size_t>(adjusted + 1));
      out.push_back('.');
      out.append(n.digits, static_cast<std::size_t>(adjusted + 1));
    } else {
      out += "0.";
      // The zeros between the point and the first digit. 0.05 has adjusted -2, so one zero is
      // added before the “5”.
      out.append(static_cast<std::size_t>(-adjusted - 1), '0');
      out += n.digits;
    }
  } else {
    out.push_back(n.digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(n.digits, 1);
    }
    out += adjusted < 0 ? "e-" : "e+";
    out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
  }
  return out;
}

bool operator==(const Decimal& a, const Decimal& b) {
  if (a.text_ == b.text_) return true;
  Normal x = normalize(a.text_), y = normalize(b.text_);
  if (x.digits.empty() || y.digits.empty()) return x.digits.empty() && y.digits.empty();
  return x.negative == y.negative && x.exponent == y.exponent && x.digits == y.digits;
}

// ---- Objects ---------------------------------------------------------------------------------

JSONObject::JSONObject(std::initializer_list<JSONMember> members) {
  members_.reserve(members.size());
  // Goes through set(), so a key listed twice keeps its first position and takes the later value.
  for (const auto& m : members) set(m.key, m.value);
}

const JSONValue* JSONObject::find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

JSONValue* JSONObject::find(std::string_view key) {
  for (auto& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// A missing key is added at the end with a default value. Adding may reallocate the vector, so
// pointers and references taken earlier into this object's members don't survive it.
JSONValue& JSONObject::operator[](std::string_view key) {
  if (JSONValue* value = find(key)) return *value;
  members_.push_back(JSONMember{std::string(key), JSONValue()});
  return members_.back().value;
}

// The search compares every key in turn, which keeps keys unique and insertion order intact, at a
// cost that grows with the number of members. `key` is moved only after the search is done with
// it.
void JSONObject::set(std::string key, JSONValue value) {
  if (JSONValue* existing = find(key)) {
    *existing = std::move(value);
  } else {
    members_.push_back(JSONMember{std::move(key), std::move(value)});
  }
}

bool JSONObject::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const JSONMember& m) { return m.key == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

// Member order doesn't matter. Equal sizes plus a match for each member of `a` are enough because
// keys are unique, and they also keep the same-position lookup in `b` within range.
bool operator==(const JSONObject& a, const JSONObject& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.members_.size(); ++i) {
    const JSONMember& m = a.members_[i];
    // Objects usually share their order; look at the same position first.
    const JSONValue* other = b.members_[i].key == m.key ? &b.members_[i].value : b.find(m.key);
    if (!other || !(*other == m.value)) return false;
  }
  return true;
}

// ---- Parsing ---------------------------------------------------------------------------------

// What every handler of the parser declares alike: no limits of its own beyond the parser's, and
// nothing to do at the ends of the document or for comments (which the parser refuses).
struct JSONParserHandler {
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

// Builds JSONValue trees from the parser's events, keeping every number's exact text.
class JSONBuilder : public JSONParserHandler {
 public:
  JSONValue root;

  bool on_array_begin(error_code&) {
    // place() returns where the value is stored in the tree, and that address goes on the stack so
    // later events fill the stored container and not a temporary.
    stack_.push_back(&place(JSONValue(JSONArray())));
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    stack_.pop_back();
    return true;
  }
  bool on_object_begin(error_code&) {
    stack_.push_back(&place(JSONValue(JSONObject())));
    // Room for a few members at once: growing one by one allocates three times for an object of
    // three, and a library's opening decodes thousands of such small objects.
    stack_.back()->object()->members_.reserve(4);
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    // Runs once the object is complete. No child is open any more, so no pointer on the stack
    // refers to the members that are moved or removed here.
    deduplicate(stack_.back()->object()->members_);
    stack_.pop_back();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    buffer_.append(s.data(), s.size());
    // The moved-from buffer holds an unspecified value, so it is cleared afterwards; the next
    // string or number appends to it and needs it empty.
    place(JSONValue(std::move(buffer_)));
    buffer_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    // Joins the last piece to those from on_key_part(). Keys have a buffer of their own because
    // the name has to wait here until place() stores the value that follows it.
    key_.append(s.data(), s.size());
    hasKey_ = true;
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, string_view s, error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return number(s); }
  bool on_double(double, string_view s, error_code&) { return number(s); }
  bool on_bool(bool b, error_code&) {
    place(JSONValue(b));
    return true;
  }
  bool on_null(error_code&) {
    place(JSONValue());
    return true;
  }

 private:
  bool number(string_view s) {
    buffer_.append(s.data(), s.size());
    // The parser has already matched the number against the grammar, so isJSONNumber() isn't run
    // again. The converted value that came with the event is ignored in favour of the text, which
    // keeps digits a double would lose.
    place(JSONValue(Decimal(Decimal::Trusted{}, std::move(buffer_))));
    buffer_.clear();
    return true;
  }

  // Puts a finished or newly opened value where the parse stands. Containers on the stack never
  // move while they are open: only the innermost one grows.
  JSONValue& place(JSONValue value) {
    // With nothing open, the value is the document itself.
    if (stack_.empty()) {
      root = std::move(value);
      return root;
    }
    JSONValue* top = stack_.back();
    if (JSONArray* array = top->array()) return array->emplace_back(std::move(value));
    auto& members = top->object()->members_;
    // Uses up the pending key. When the value is a container, this happens before its own members
    // arrive, so their keys start from an empty buffer.
    members.push_back(JSONMember{std::move(key_), std::move(value)});
    key_.clear();
    hasKey_ = false;
    return members.back().value;
  }

  // A repeated key keeps its last value, at the position of its first appearance.
  static void deduplicate(std::vector<JSONMember>& members) {
    std::size_t n = members.size();
    if (n < 2) return;
    if (n <= 16) {
      // Small objects are most of a document's (one per stored message detail): their dropped
      // members are marked in a word, so the common case of no repeats allocates nothing.
      std::uint32_t dropped = 0;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          if (!(dropped >> j & 1u) && members[i].key == members[j].key) {
            // `j` rises, so the last repeat is the one that stays. For a:1, b:2, a:3 the first
            // member takes 3, bit 2 is set, and the result is a:3, b:2.
            members[i].value = std::move(members[j].value);
            dropped |= 1u << j;
          }
        }
      }
      if (dropped != 0) keep(members, [&](std::size_t i) { return !(dropped >> i & 1u); });
      return;
    }
    std::vector<bool> drop(n, false);
    bool any = false;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Larger objects sort indices rather than compare each pair. The sort must be stable: among
    // equal keys the indices stay in document order, so a group's first index is the position to
    // keep and its last holds the value to keep.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    for (std::size_t k = 0; k < n;) {
      std::size_t end = k + 1;
      while (end < n && members[order[end]].key == members[order[k]].key) ++end;
      if (end - k > 1) {
        members[order[k]].value = std::move(members[order[end - 1]].value);
        for (std::size_t d = k + 1; d < end; ++d) drop[order[d]] = any = true;
      }
      k = end;
    }
    if (any) keep(members, [&](std::size_t i) { return !drop[i]; });
  }

  // Closes the gaps of the members `kept` leaves out, in order.
  template <class Kept> static void keep(std::vector<JSONMember>& members, Kept kept) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (kept(i)) {
        // Skips members already in place, since moving one onto itself could lose its contents.
        if (out != i) members[out] = std::move(members[i]);
        ++out;
      }
    }
    members.resize(out);
  }

  // The open containers, innermost last, as pointers into the tree under `root`. The tree must
  // stay where it is until parsing ends.
  std::vector<JSONValue*> stack_;
  // Collects the pieces of strings and numbers alike. One buffer serves both because a value is
  // finished before the next one begins.
  std::string buffer_;
  std::string key_;
  bool hasKey_ = false;
};

namespace {

// One document through the parser. `invalidUTF8` lets bytes that are not UTF-8 through in texts;
// `shift` gives the place in the caller's text of a byte of `text`, for the failure's wording.
template <class Shift>
JSONValue parseDocument(std::string_view text, bool invalidUTF8, const Shift& shift) {
  boost::json::parse_options options;
  // Deeper nesting fails to parse. The limit also bounds the recursion of the functions that later
  // walk a parsed tree.
  options.max_depth = 512;
  options.allow_invalid_utf8 = invalidUTF8;
  boost::json::basic_parser<JSONBuilder> parser(options);
  boost::json::error_code ec;
  // `false` says no more input follows, so a document that breaks off is an error rather than a
  // pause.
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  // The parser stops after one complete value without calling the remainder an error, so leftover
  // text is turned into one here.
  if (!ec && consumed != text.size()) {
    ec = boost::json::error::extra_data;
  }
  if (ec) {
    throw JSONError(JSONError::Reason::malformed,
                    ec.message() + " at byte " + std::to_string(shift(consumed)));
  }
  return std::move(parser.handler().root);
}

// The unit of a "\uXXXX" escape at `i`, or -1 when none stands there.
int escapedUnit(std::string_view text, std::size_t i) {
  // The length test comes first, so callers may ask about a position near or past the end. The -1
  // is outside both surrogate ranges and needs no separate check there.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexDigitValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHigh(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// `text` with each lone surrogate escape inside a string written as the half's three bytes; `at`
// receives where each stands in the result. Escapes of whole pairs and everything else stay.
std::string keepLoneSurrogates(std::string_view text, std::vector<std::size_t>& at) {
  std::string out;
  std::size_t copied = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Outside strings a backslash is passed over like any other character and left for the parser
    // to refuse.
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      ++i;
      continue;
    }
    const int unit = escapedUnit(text, i);
    if (unit < 0) {
      i += 2; // any other escape, the quote and the backslash included
      continue;
    }
    // A whole pair stays as twelve characters of escape, which the parser itself turns into one
    // character.
    if (isHigh(unit) && isLow(escapedUnit(text, i + 6))) {
      i += 12;
      continue;
    }
    if (isHigh(unit) || isLow(unit)) {
      // Copies the untouched stretch before the escape. `copied` marks how far the input has been
      // taken over, so plain text moves in blocks.
      out.append(text.substr(copied, i - copied));
      at.push_back(out.size());
      out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      copied = i + 6;
    }
    i += 6;
  }
  // With no lone half found the result stays empty; the caller tells this by `at` and doesn't use
  // the text.
  if (!at.empty()) out.append(text.substr(copied));
  return out;
}

} // namespace

JSONValue parseJSON(std::string_view text) {
  return parseDocument(text, false, [](std::size_t at) { return at; });
}

JSONValue parseJSON(std::string_view text, LoneSurrogates lone, bool* keptAny) {
  if (keptAny) *keptAny = false;
  if (lone == LoneSurrogates::refused) return parseJSON(text);
  // Lone halves are rare: a document is read once as JSON asks, and only a failure is looked at.
  try {
    return parseJSON(text);
  } catch (const JSONError&) {
    std::vector<std::size_t> at;
    std::string kept = keepLoneSurrogates(text, at);
    // The parser lets the kept halves through only by letting every byte through, so the text
    // must be UTF-8 everywhere else.
    if (at.empty() || !isValidUTF8(text)) throw;
    JSONValue value = parseDocument(kept, true, [&](std::size_t byte) {
      // Each kept half took three bytes in place of six.
      const auto before = std::lower_bound(at.begin(), at.end(), byte) - at.begin();
      return byte + 3 * static_cast<std::size_t>(before);
    });
    // Set only after the second parse succeeds, so a throw leaves it false.
    if (keptAny) *keptAny = true;
    return value;
  }
}

namespace {

// Hands the parser's events on, each text whole.
class EventRelay : public JSONParserHandler {
 public:
  explicit EventRelay(JSONEvents& events) : events_(events) {}

  bool on_array_begin(error_code& ec) { return go(events_.arrayBegin(), ec); }
  bool on_array_end(std::size_t, error_code& ec) { return go(events_.arrayEnd(), ec); }
  bool on_object_begin(error_code& ec) { return go(events_.objectBegin(), ec); }
  bool on_object_end(std::size_t, error_code& ec) { return go(events_.objectEnd(), ec); }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    // whole() may return a view into `buffer_` or into the parser's input. go() clears the buffer
    // as soon as the event returns, so a receiver that wants the text later has to copy it.
    return go(events_.string(whole(s)), ec);
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) { return go(events_.key(whole(s)), ec); }
  bool on_number_part(string_view s, error_code&) {
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t value, string_view s, error_code& ec) {
    // Only this event passes a converted value. The other two number events pass the text alone,
    // so 1.0 or 1e2 arrives without an integer although its value is whole.
    return go(events_.number(whole(s), value), ec);
  }
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) {
    return go(events_.number(whole(s), std::nullopt), ec);
  }
  bool on_double(double, string_view s, error_code& ec) {
    return go(events_.number(whole(s), std::nullopt), ec);
  }
  bool on_bool(bool b, error_code& ec) { return go(events_.boolean(b), ec); }
  bool on_null(error_code& ec) { return go(events_.null(), ec); }

 private:
  // The text of the last part, joined to the earlier parts when there were any.
  std::string_view whole(string_view last) {
    // The usual case of a text in one piece is passed on without copying.
    if (buffer_.empty()) return {last.data(), last.size()};
    buffer_.append(last.data(), last.size());
    return buffer_;
  }
  bool go(bool going, error_code& ec) {
    buffer_.clear();
    // The parser stops when a handler returns false and needs an error code set along with it. The
    // code itself never reaches the caller, who sees only a false result.
    if (!going) ec = boost::json::error::exception;
    return going;
  }

  JSONEvents& events_;
  std::string buffer_;
};

} // namespace

// False means the receiver stopped, the text was malformed or something followed the document,
// without saying which. Events before that point have already been delivered. Repeated keys are
// handed on as they come, since nothing here merges them as JSONBuilder does.
bool readJSONEvents(std::string_view text, JSONEvents& events) {
  boost::json::parse_options options;
  options.max_depth = 512;
  boost::json::basic_parser<EventRelay> parser(options, events);
  boost::json::error_code ec;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && consumed == text.size();
}

// ---- Writing ---------------------------------------------------------------------------------

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t validSequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t n = s.size();
  auto cont = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong forms and are left out. cont() also checks the
  // length, so a sequence cut off by the end of the text counts as invalid.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = byte(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 >= 0xA0) return 0; // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = byte(i + 1);
    // F0 followed by less than 90 would be an overlong form; F4 followed by 90 or more would lie
    // above U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The first byte at or after `i` that a JSON string cannot hold as it is: a control character, a
// quote, a backslash, or any byte of a non-ASCII sequence (checked one sequence at a time). Drafts
// and replies are megabytes of mostly plain text, so it looks at sixteen bytes at a time.
std::size_t plainRunEnd(std::string_view text, std::size_t i) {
  const char* data = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Signed, so bytes from 0x80 up compare below a space too.
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(chunk, space),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    // The mask has one bit per byte, lowest first, so its trailing zeros give the offset of the
    // first hit: a mask of binary 1000 means the byte at i + 3.
    if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(special)); found != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(found));
    }
  }
#endif
  // Handles the last bytes that don't fill a block, or the entire text without SSE2. Its tests
  // must match those of the block loop, or the result would depend on where a byte happens to
  // fall.
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
  }
  return i;
}

} // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0; // start of the pending run of bytes copied unchanged
  std::size_t i = 0;
  const std::size_t n = text.size();
  while ((i = plainRunEnd(text, i)) < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = validSequence(text, i);
      if (length) {
        // A valid sequence joins the pending run: `i` advances and `run` stays, so it is copied
        // together with its surroundings.
        i += length;
        continue;
      }
      out.append(text.data() + run, i - run);
      // U+FFFD stands in for one bad byte, and scanning resumes at the next. The three bytes of a
      // lone half therefore become three replacement characters unless replaceSurrogates() has run
      // first.
      out.append("\xEF\xBF\xBD");
      ++i;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\r':
      out.append("\\r");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\b':
      out.append("\\b");
      break;
    case '\f':
      out.append("\\f");
      break;
    default:
      out.append("\\u00");
      out.push_back(hexDigits[c >> 4]);
      out.push_back(hexDigits[c & 0xF]);
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, n - run);
  out.push_back('"');
}

void JSONWriter::appendString(std::string_view text) {
  appendJSONString(out_, text);
}

void JSONWriter::base64(std::string_view bytes) {
  separate();
  // Taken after separate(), so whatever that call appends stays in front of the opening quote. The
  // two extra bytes in the resize are the quotes, and the encoder writes between them without a
  // temporary string.
  const std::size_t start = out_.size();
  out_.resize(start + base64Length(bytes.size()) + 2);
  out_[start] = '"';
  base64EncodeTo(bytes, out_.data() + start + 1);
  out_.back() = '"';
  comma_ = true;
}

void JSONWriter::number(std::int64_t value) {
  separate();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  comma_ = true;
}

void JSONWriter::number(double value) {
  // Checked before separate(), so a refused number leaves the output untouched.
  if (!std::isfinite(value)) throw JSONError(JSONError::Reason::notFinite, {});
  separate();
  // Straight into the output: replies carry several dates and costs each.
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  comma_ = true;
}

namespace {

// Returns pointers to avoid copying values; they hold only while `object` is unchanged. Keys
// compare byte by byte as unsigned values, which for UTF-8 is code point order and doesn't depend
// on the locale.
std::vector<const JSONMember*> sortedMembers(const JSONObject& object) {
  std::vector<const JSONMember*> members;
  members.reserve(object.size());
  for (const auto& m : object) members.push_back(&m);
  std::sort(members.begin(), members.end(),
            [](const JSONMember* a, const JSONMember* b) { return a->key < b->key; });
  return members;
}

// `exactNumbers`: numbers keep their text rather than taking their one canonical spelling.
void writeSorted(std::string& out, const JSONValue& value, bool exactNumbers) {
  switch (value.kind()) {
  case JSONValue::Kind::string:
    appendJSONString(out, *value.string());
    break;
  case JSONValue::Kind::number:
    out += exactNumbers ? value.number()->text() : value.number()->canonicalText();
    break;
  case JSONValue::Kind::boolean:
    out += *value.boolean() ? "true" : "false";
    break;
  case JSONValue::Kind::null:
    out += "null";
    break;
  case JSONValue::Kind::array: {
    out.push_back('[');
    bool first = true;
    for (const auto& element : *value.array()) {
      if (!first) out.push_back(',');
      first = false;
      writeSorted(out, element, exactNumbers);
    }
    out.push_back(']');
    break;
  }
  case JSONValue::Kind::object: {
    out.push_back('{');
    bool first = true;
    for (const JSONMember* m : sortedMembers(*value.object())) {
      if (!first) out.push_back(',');
      first = false;
      appendJSONString(out, m->key);
      out.push_back(':');
      writeSorted(out, m->value, exactNumbers);
    }
    out.push_back('}');
    break;
  }
  }
}

// `depth` is the level of the line on which the value starts. The caller has already indented that
// line, so the function indents only what it puts on new lines: contents one level deeper, the
// closing bracket back at `depth`.
void writePretty(std::string& out, const JSONValue& value, std::size_t depth) {
  auto newline = [&](std::size_t level) {
    out.push_back('\n');
    out.append(level * 2, ' ');
  };
  switch (value.kind()) {
  case JSONValue::Kind::string:
    appendJSONString(out, *value.string());
    break;
  case JSONValue::Kind::number:
    out += value.number()->text();
    break;
  case JSONValue::Kind::boolean:
    out += *value.boolean() ? "true" : "false";
    break;
  case JSONValue::Kind::null:
    out += "null";
    break;
  case JSONValue::Kind::array: {
    const JSONArray& array = *value.array();
    // Empty containers stay on one line, without the line breaks that the general path would add.
    if (array.empty()) {
      out += "[]";
      break;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (i) out.push_back(',');
      newline(depth + 1);
      writePretty(out, array[i], depth + 1);
    }
    newline(depth);
    out.push_back(']');
    break;
  }
  case JSONValue::Kind::object: {
    if (value.object()->empty()) {
      out += "{}";
      break;
    }
    out.push_back('{');
    bool first = true;
    for (const JSONMember* m : sortedMembers(*value.object())) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      appendJSONString(out, m->key);
      out += " : ";
      writePretty(out, m->value, depth + 1);
    }
    newline(depth);
    out.push_back('}');
    break;
  }
  }
}

} // namespace

// A missing key and a value that isn't a string both give no result, so callers can't tell the two
// apart.
std::optional<std::string> stringMember(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value && value->string() ? std::optional<std::string>(*value->string()) : std::nullopt;
}

// Hides differences of member order and number spelling: {"b":1.0,"a":2} and {"a":2e0,"b":1} both
// give {"a":2,"b":1}.
std::string canonicalJSON(const JSONValue& value) {
  std::string out;
  writeSorted(out, value, false);
  return out;
}

// Sorts members but keeps each number's own text, so {"b":1.0,"a":2} gives {"a":2,"b":1.0}.
std::string sortedJSON(const JSONValue& value) {
  std::string out;
  writeSorted(out, value, true);
  return out;
}

std::string pretty(const JSONValue& value) {
  std::string out;
  writePretty(out, value, 0);
  return out;
}

// ---- Coding of the basic types ---------------------------------------------------------------

void writeJSON(JSONWriter& w, const std::string& value) {
  w.string(value);
}
void writeJSON(JSONWriter& w, bool value) {
  w.boolean(value);
}
void writeJSON(JSONWriter& w, int value) {
  // The cast picks the integer overload; a plain int converts equally well to std::int64_t and to
  // double, which would make the call ambiguous.
  w.number(static_cast<std::int64_t>(value));
}
void writeJSON(JSONWriter& w, std::int64_t value) {
  w.number(value);
}
void writeJSON(JSONWriter& w, double value) {
  w.number(value);
}
void writeJSON(JSONWriter& w, Date value) {
  w.number(value.sinceReferenceDate);
}
void writeJSON(JSONWriter& w, const Decimal& value) {
  w.number(value);
}
void writeJSON(JSONWriter& w, const Data& value) {
  w.base64(value.bytes);
}

// Members go out in their stored order, unlike in canonicalJSON(), sortedJSON() and pretty().
void writeJSON(JSONWriter& w, const JSONObject& object) {
  w.beginObject();
  for (const auto& m : object) {
    w.key(m.key);
    writeJSON(w, m.value);
  }
  w.endObject();
}

void writeJSON(JSONWriter& w, const JSONValue& value) {
  switch (value.kind()) {
  case JSONValue::Kind::string:
    w.string(*value.string());
    break;
  case JSONValue::Kind::number:
    w.number(*value.number());
    break;
  case JSONValue::Kind::boolean:
    w.boolean(*value.boolean());
    break;
  case JSONValue::Kind::null:
    w.null();
    break;
  case JSONValue::Kind::array:
    w.beginArray();
    for (const auto& element : *value.array()) writeJSON(w, element);
    w.endArray();
    break;
  case JSONValue::Kind::object:
    writeJSON(w, *value.object());
    break;
  }
}

void readJSON(const JSONValue& v, std::string& out) {
  const std::string* text = v.string();
  if (!text) throwJSONMismatch(v, "a text");
  out = *text;
}

void readJSON(const JSONValue& v, bool& out) {
  const bool* flag = v.boolean();
  if (!flag) throwJSONMismatch(v, "true or false");
  out = *flag;
}

// Accepts any spelling of a whole number, so 1e3 reads as 1000, while 1.5 and values beyond 64
// bits are refused. On failure `out` keeps its old value.
void readJSON(const JSONValue& v, std::int64_t& out) {
  const Decimal* number = v.number();
  if (!number) throwJSONMismatch(v, "a number");
  auto value = number->int64();
  if (!value) throwJSONMismatch(v, "a whole number within range");
  out = *value;
}

void readJSON(const JSONValue& v, int& out) {
  std::int64_t wide = 0;
  readJSON(v, wide);
  // The range is tested on the wide value, because narrowing first would already have changed a
  // number that doesn't fit.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    throwJSONMismatch(v, "a whole number within range");
  }
  out = static_cast<int>(wide);
}

// Digits beyond a double's precision are rounded without an error, and 1e-400 reads as zero; 1e400
// is refused.
void readJSON(const JSONValue& v, double& out) {
  const Decimal* number = v.number();
  if (!number) throwJSONMismatch(v, "a number");
  auto value = number->toDouble();
  if (!value) throwJSONMismatch(v, "a number within range");
  out = *value;
}

void readJSON(const JSONValue& v, Date& out) {
  readJSON(v, out.sinceReferenceDate);
}

void readJSON(const JSONValue& v, Decimal& out) {
  const Decimal* number = v.number();
  if (!number) throwJSONMismatch(v, "a number");
  out = *number;
}

void readJSON(const JSONValue& v, JSONValue& out) {
  out = v;
}

void readJSON(const JSONValue& v, JSONObject& out) {
  const JSONObject* object = v.object();
  if (!object) throwJSONMismatch(v, "an object");
  out = *object;
}

void readJSON(const JSONValue& v, Data& out) {
  const std::string* text = v.string();
  if (!text) throwJSONMismatch(v, "a text");
  auto bytes = base64Decode(*text);
  // A text of the right kind with bad content is reported as invalid, which words the message
  // differently from a value of the wrong kind.
  if (!bytes) throw JSONError(JSONError::Reason::invalid, "it isn’t valid Base64");
  out.bytes = std::move(*bytes);
}

// Holds a pointer into `v` and no copy, so the value must outlive the reader.
JSONObjectReader::JSONObjectReader(const JSONValue& v) : object_(v.object()) {
  if (!object_) throwJSONMismatch(v, "an object");
}

// ---- Lone surrogates -------------------------------------------------------------------------

namespace {

// The half whose three bytes start at `i`, or 0.
unsigned surrogateAt(std::string_view text, std::size_t i) {
  // Reverses the layout keepLoneSurrogates() writes: ED A0 BD gives 0xD83D again. A second byte
  // below A0 belongs to an ordinary character under U+D800 and yields 0, which can't be mistaken
  // for a half.
  if (i + 3 > text.size() || static_cast<unsigned char>(text[i]) != 0xED) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if (second < 0xA0 || second > 0xBF || (third & 0xC0) != 0x80) return 0;
  return 0xD000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
}

} // namespace

// Two halves can come to stand side by side when texts are put together; this turns each high half
// followed by a low one into the character they encode. It works in place, with `out` never ahead
// of `i` because six bytes shrink to four.
void joinSurrogates(std::string& text) {
  std::size_t i = text.find('\xED');
  if (i == std::string::npos) return;
  std::size_t out = i;
  while (i < text.size()) {
    const unsigned high = surrogateAt(text, i);
    const unsigned low = high >= 0xD800 && high <= 0xDBFF ? surrogateAt(text, i + 3) : 0;
    // Covers no half at all, a high half without a partner and a high half followed by another
    // high one. Just one byte is copied, so a pair that starts at the second half is still found.
    if (low < 0xDC00) {
      text[out++] = text[i++];
      continue;
    }
    // For ED A0 BD ED B8 80 the halves are D83D and DE00, so this is 0x10000 + 0xF400 + 0x200 =
    // 0x1F600, written as F0 9F 98 80.
    const unsigned c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    text[out++] = static_cast<char>(0xF0 | (c >> 18));
    text[out++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text[out++] = static_cast<char>(0x80 | (c & 0x3F));
    i += 6;
  }
  text.resize(out);
}

bool endsWithHighSurrogate(std::string_view text) {
  // Without this test the subtraction below would wrap around for texts shorter than three bytes.
  if (text.size() < 3) return false;
  const unsigned half = surrogateAt(text, text.size() - 3);
  return half >= 0xD800 && half <= 0xDBFF;
}

// Run joinSurrogates() first where halves may have met, since a pair handled here becomes two
// replacement characters. U+FFFD also takes three bytes, so the text keeps its length and later
// positions hold.
void replaceSurrogates(std::string& text) {
  for (std::size_t i = text.find('\xED'); i != std::string::npos; i = text.find('\xED', i + 1)) {
    if (surrogateAt(text, i)) text.replace(i, 3, "\xEF\xBF\xBD");
  }
}

// Walks the entire tree in place and covers member names as well as values. Numbers, booleans and
// null contain no text and are left alone.
void replaceSurrogates(JSONValue& value) {
  if (std::string* text = value.string()) {
    replaceSurrogates(*text);
  } else if (JSONArray* array = value.array()) {
    for (JSONValue& element : *array) replaceSurrogates(element);
  } else if (JSONObject* object = value.object()) {
    for (JSONMember& member : object->members_) {
      replaceSurrogates(member.key);
      replaceSurrogates(member.value);
    }
  }
}

} // namespace quorl
