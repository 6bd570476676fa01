#pragma once

// The JSON layer: an exact-number JSON value, a strict parser, the compact, canonical and
// pretty writers, and the keyed coding that value types use for their stored forms.
//
// Coding conventions every value type follows: keys written in field order, optional fields left
// out when absent and read as absent when missing or null, unknown keys ignored, a missing or
// mistyped required key fails the whole decode, dates as seconds since 2001-01-01, data as Base64,
// and non-finite numbers refused.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Boxed.hpp"
#include "QuorlCore/Platform/Date.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

// A failed decode or encode. The message is a finished sentence naming where the fault lies.
class JSONError : public AppError {
 public:
  // `stated`: the detail is the whole sentence, shown as it is wherever the fault lies.
  enum class Reason { malformed, missing, mismatch, invalid, notFinite, stated };

  JSONError(Reason reason, std::string detail, std::string path = {});

  Reason reason() const { return reason_; }
  const std::string& path() const { return path_; }
  // The same error one level further out: `key` is an object key or an "[index]".
  JSONError nested(std::string_view key) const;

 private:
  Reason reason_;
  std::string detail_;
  std::string path_;
};

// A JSON number kept as its decimal text, so 0.1 keeps its digits and long integers survive.
// Numbers compare by value: 1, 1.0 and 1e0 are equal.
class Decimal {
 public:
  Decimal() : text_("0") {}
  explicit Decimal(std::int64_t value);
  explicit Decimal(int value) : Decimal(static_cast<std::int64_t>(value)) {}
  explicit Decimal(std::uint64_t value);
  // The shortest text that reads back as the same double. Throws for NaN and infinities.
  explicit Decimal(double value);

  // A JSON number literal, or none when the text is not one.
  static std::optional<Decimal> fromText(std::string_view text);

  const std::string& text() const { return text_; }
  // The value when it is a whole number within range; 1.0 and 1e2 count as whole.
  std::optional<std::int64_t> int64() const;
  // The nearest double; none when the value lies beyond a double's range.
  std::optional<double> toDouble() const;
  // One spelling per value: no exponent for moderate magnitudes, "1.5e+30" style beyond.
  std::string canonicalText() const;

  friend bool operator==(const Decimal& a, const Decimal& b);

 private:
  struct Trusted {};
  Decimal(Trusted, std::string text) : text_(std::move(text)) {}
  friend class JSONBuilder;

  std::string text_;
};

class JSONValue;
struct JSONMember;
using JSONArray = std::vector<JSONValue>;

// A JSON object: a map from text to value that remembers insertion order for writing.
// Keys are unique; equality ignores order.
// Members that touch the vector are defined below JSONMember, where its element type is complete.
class JSONObject {
 public:
  JSONObject();
  JSONObject(std::initializer_list<JSONMember> members);
  JSONObject(const JSONObject&);
  JSONObject(JSONObject&&) noexcept;
  JSONObject& operator=(const JSONObject&);
  JSONObject& operator=(JSONObject&&) noexcept;
  ~JSONObject();

  const JSONValue* find(std::string_view key) const;
  JSONValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under `key`, inserted as null when missing.
  JSONValue& operator[](std::string_view key);
  void set(std::string key, JSONValue value);
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  std::vector<JSONMember>::const_iterator begin() const;
  std::vector<JSONMember>::const_iterator end() const;

  friend bool operator==(const JSONObject& a, const JSONObject& b);

 private:
  friend class JSONBuilder;
  friend void replaceSurrogates(JSONValue& value);
  std::vector<JSONMember> members_;
};

// Any JSON value. Cases, in order: string, number, bool, array, object, null.
class JSONValue {
 public:
  enum class Kind { string, number, boolean, array, object, null };

  JSONValue() : storage_(nullptr) {}
  JSONValue(std::nullptr_t) : storage_(nullptr) {}
  JSONValue(std::string value) : storage_(std::move(value)) {}
  JSONValue(std::string_view value) : storage_(std::string(value)) {}
  JSONValue(const char* value) : storage_(std::string(value)) {}
  JSONValue(Decimal value) : storage_(std::move(value)) {}
  JSONValue(bool value) : storage_(value) {}
  JSONValue(int value) : storage_(Decimal(value)) {}
  JSONValue(std::int64_t value) : storage_(Decimal(value)) {}
  JSONValue(double value) : storage_(Decimal(value)) {}
  JSONValue(JSONArray value) : storage_(std::move(value)) {}
  JSONValue(JSONObject value) : storage_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  const std::string* string() const { return std::get_if<std::string>(&storage_); }
  const Decimal* number() const { return std::get_if<Decimal>(&storage_); }
  const bool* boolean() const { return std::get_if<bool>(&storage_); }
  const JSONArray* array() const { return std::get_if<JSONArray>(&storage_); }
  const JSONObject* object() const { return std::get_if<JSONObject>(&storage_); }
  std::string* string() { return std::get_if<std::string>(&storage_); }
  JSONArray* array() { return std::get_if<JSONArray>(&storage_); }
  JSONObject* object() { return std::get_if<JSONObject>(&storage_); }

  friend bool operator==(const JSONValue& a, const JSONValue& b) = default;

 private:
  std::variant<std::string, Decimal, bool, JSONArray, JSONObject, std::nullptr_t> storage_;
};

struct JSONMember {
  std::string key;
  JSONValue value;
};

inline JSONObject::JSONObject() = default;
inline JSONObject::JSONObject(const JSONObject&) = default;
inline JSONObject::JSONObject(JSONObject&&) noexcept = default;
inline JSONObject& JSONObject::operator=(const JSONObject&) = default;
inline JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
inline JSONObject::~JSONObject() = default;
inline std::size_t JSONObject::size() const {
  return members_.size();
}
inline bool JSONObject::empty() const {
  return members_.empty();
}
inline void JSONObject::reserve(std::size_t n) {
  members_.reserve(n);
}
inline std::vector<JSONMember>::const_iterator JSONObject::begin() const {
  return members_.begin();
}
inline std::vector<JSONMember>::const_iterator JSONObject::end() const {
  return members_.end();
}

// Parses one JSON document (UTF-8, no comments, no trailing commas, nothing after it).
// Throws JSONError when the text is not valid JSON.
JSONValue parseJSON(std::string_view text);

// What a parse does with a "\uD800"…"\uDFFF" escape that is not one half of a pair.
enum class LoneSurrogates {
  // The document fails, as JSON asks.
  refused,
  // The half is kept as the three bytes generalized UTF-8 gives it, so that a character a writer
  // cut between two documents (counting UTF-16 units, as JavaScript does) joins again when the
  // pieces are put together (`joinSurrogates`). Those bytes are not UTF-8: a caller that asks for
  // them joins or replaces them (`replaceSurrogates`) before the text goes anywhere.
  kept,
};

// `parseJSON` with a choice for lone surrogate escapes. `keptAny`, when given, tells whether the
// value holds any. Costs nothing more than `parseJSON` for a document without them.
JSONValue parseJSON(std::string_view text, LoneSurrogates lone, bool* keptAny = nullptr);

// ---- Lone surrogates -------------------------------------------------------------------------
//
// Texts from `LoneSurrogates::kept` are UTF-8 but for surrogates written as three bytes: a high
// half is ED A0..AF xx, a low half ED B0..BF xx.

// Each high half directly followed by a low half becomes the four-byte character they make.
void joinSurrogates(std::string& text);
// Whether the text ends with a high half, which the next piece of the text may complete.
bool endsWithHighSurrogate(std::string_view text);
// Each surrogate half left becomes U+FFFD (three bytes too, so nothing else moves).
void replaceSurrogates(std::string& text);
// The same for every text and key within `value`.
void replaceSurrogates(JSONValue& value);

// A streaming compact writer: no whitespace, "/" not escaped, invalid UTF-8 in texts replaced by
// U+FFFD so the output is always valid JSON.
class JSONWriter {
 public:
  void beginObject() {
    separate();
    out_.push_back('{');
    comma_ = false;
  }
  void endObject() {
    out_.push_back('}');
    comma_ = true;
  }
  void beginArray() {
    separate();
    out_.push_back('[');
    comma_ = false;
  }
  void endArray() {
    out_.push_back(']');
    comma_ = true;
  }
  void key(std::string_view key) {
    separate();
    appendString(key);
    out_.push_back(':');
    comma_ = false;
  }
  void string(std::string_view value) {
    separate();
    appendString(value);
    comma_ = true;
  }
  void boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    comma_ = true;
  }
  void null() {
    separate();
    out_.append("null");
    comma_ = true;
  }
  void number(std::int64_t value);
  void number(double value); // throws JSONError for NaN and infinities
  void number(const Decimal& value) { raw(value.text()); }
  // The Base64 text of `bytes` as a string value, encoded straight into the output: it needs no
  // escapes, and sealed records carry kilobytes of it.
  void base64(std::string_view bytes);
  // Appends already-valid JSON text as one value.
  void raw(std::string_view json) {
    separate();
    out_.append(json);
    comma_ = true;
  }

  const std::string& output() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void separate() {
    if (comma_) out_.push_back(',');
  }
  void appendString(std::string_view text);

  std::string out_;
  bool comma_ = false;
};

// Appends `text` as a quoted JSON string.
void appendJSONString(std::string& out, std::string_view text);

// Sorted keys at every depth (by UTF-8 bytes), canonical numbers, no whitespace, "/" not escaped:
// the one encoding that two devices compute alike for digests and tie-breaks.
std::string canonicalJSON(const JSONValue& value);
// The member `key` of `object` when it is a string; none when it is missing or of another type.
std::optional<std::string> stringMember(const JSONObject& object, std::string_view key);
// Compact, keys sorted at every depth (by UTF-8 bytes), each number exactly as written, "/" not
// escaped: a body whose key order must not depend on how it was built.
std::string sortedJSON(const JSONValue& value);
// One member per line, two-space indents, keys sorted, "/" not escaped; for people to read.
std::string pretty(const JSONValue& value);

// ---- Keyed coding ----------------------------------------------------------------------------
//
// A value type T codes itself with two free functions found by argument-dependent lookup:
//   void writeJSON(JSONWriter&, const T&);
//   void readJSON(const JSONValue&, T&);
// JSONObjectWriter and JSONObjectReader make the keyed form of a record short to write.

void writeJSON(JSONWriter& w, const std::string& value);
void writeJSON(JSONWriter& w, bool value);
void writeJSON(JSONWriter& w, int value);
void writeJSON(JSONWriter& w, std::int64_t value);
void writeJSON(JSONWriter& w, double value);
void writeJSON(JSONWriter& w, Date value);
void writeJSON(JSONWriter& w, const Decimal& value);
void writeJSON(JSONWriter& w, const JSONValue& value);
void writeJSON(JSONWriter& w, const JSONObject& value);

void readJSON(const JSONValue& v, std::string& out);
void readJSON(const JSONValue& v, bool& out);
void readJSON(const JSONValue& v, int& out);
void readJSON(const JSONValue& v, std::int64_t& out);
void readJSON(const JSONValue& v, double& out);
void readJSON(const JSONValue& v, Date& out);
void readJSON(const JSONValue& v, Decimal& out);
void readJSON(const JSONValue& v, JSONValue& out);
void readJSON(const JSONValue& v, JSONObject& out);

// Binary data, written as Base64 text (strict on reading).
struct Data {
  std::string bytes;
  friend bool operator==(const Data&, const Data&) = default;
};
void writeJSON(JSONWriter& w, const Data& value);
void readJSON(const JSONValue& v, Data& out);

template <class T> void writeJSON(JSONWriter& w, const std::vector<T>& values) {
  w.beginArray();
  for (const auto& value : values) writeJSON(w, value);
  w.endArray();
}

template <class T, class C>
void writeJSON(JSONWriter& w, const std::map<std::string, T, C>& values) {
  w.beginObject();
  for (const auto& [key, value] : values) {
    w.key(key);
    writeJSON(w, value);
  }
  w.endObject();
}

[[noreturn]] void throwJSONMismatch(const JSONValue& v, std::string_view expected);

template <class T> void readJSON(const JSONValue& v, std::vector<T>& out) {
  const JSONArray* array = v.array();
  if (!array) throwJSONMismatch(v, "an array");
  std::vector<T> result;
  result.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    try {
      readJSON((*array)[i], result.emplace_back());
    } catch (const JSONError& e) {
      throw e.nested("[" + std::to_string(i) + "]");
    }
  }
  out = std::move(result);
}

template <class T, class C> void readJSON(const JSONValue& v, std::map<std::string, T, C>& out) {
  const JSONObject* object = v.object();
  if (!object) throwJSONMismatch(v, "an object");
  std::map<std::string, T, C> result;
  for (const auto& member : *object) {
    try {
      readJSON(member.value, result[member.key]);
    } catch (const JSONError& e) {
      throw e.nested(member.key);
    }
  }
  out = std::move(result);
}

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsOptional<Boxed<T>> : std::true_type {};

// Writes one record as an object, its fields in the order they are named.
class JSONObjectWriter {
 public:
  explicit JSONObjectWriter(JSONWriter& w) : w_(w) { w_.beginObject(); }
  ~JSONObjectWriter() { w_.endObject(); }
  JSONObjectWriter(const JSONObjectWriter&) = delete;
  JSONObjectWriter& operator=(const JSONObjectWriter&) = delete;

  // A required field, or an optional one that is left out when absent.
  template <class T> JSONObjectWriter& field(std::string_view key, const T& value) {
    if constexpr (IsOptional<T>::value) {
      if (!value) return *this;
      w_.key(key);
      writeJSON(w_, *value);
    } else {
      w_.key(key);
      writeJSON(w_, value);
    }
    return *this;
  }
  JSONWriter& writer() { return w_; }

 private:
  JSONWriter& w_;
};

// Reads one record from an object: required fields must be present and of the right type;
// optional ones read as absent when missing or null; other keys are ignored.
class JSONObjectReader {
 public:
  explicit JSONObjectReader(const JSONValue& v);

  template <class T> const JSONObjectReader& field(std::string_view key, T& out) const {
    const JSONValue* value = object_->find(key);
    if constexpr (IsOptional<T>::value) {
      if (!value || value->isNull()) {
        out.reset();
        return *this;
      }
      try {
        typename T::value_type inner{};
        readJSON(*value, inner);
        out = std::move(inner);
      } catch (const JSONError& e) {
        throw e.nested(key);
      }
    } else {
      if (!value) throw JSONError(JSONError::Reason::missing, {}, std::string(key));
      try {
        readJSON(*value, out);
      } catch (const JSONError& e) {
        throw e.nested(key);
      }
    }
    return *this;
  }
  const JSONValue* find(std::string_view key) const { return object_->find(key); }
  const JSONObject& object() const { return *object_; }

 private:
  const JSONObject* object_;
};

// A record coded through one list of its fields: `fields(f, record)` names each member once as
// `f.field(key, member)`, `f` being a JSONObjectWriter or a JSONObjectReader, so both directions
// share the keys and their order.
template <class T, class Fields>
void writeJSONFields(JSONWriter& w, const T& value, const Fields& fields) {
  fields(JSONObjectWriter(w), value);
}

// Reads into a fresh value and moves it in only once every field has read: a failed decode
// leaves `out` as it was, and nothing it held before shows through a successful one.
template <class T, class Fields>
void readJSONFields(const JSONValue& v, T& out, const Fields& fields) {
  T result{};
  fields(JSONObjectReader(v), result);
  out = std::move(result);
}

// Defines the writeJSON and readJSON of `Type`, in its namespace, from its fields list.
#define QUORL_JSON_FIELDS(Type, fields)                                                            \
  void writeJSON(::quorl::JSONWriter& w, const Type& value) {                                      \
    ::quorl::writeJSONFields(w, value, fields);                                                    \
  }                                                                                                \
  void readJSON(const ::quorl::JSONValue& v, Type& out) {                                          \
    ::quorl::readJSONFields(v, out, fields);                                                       \
  }                                                                                                \
  static_assert(true, "a use ends with a semicolon")

// An enumeration written as one of a fixed list of texts.
template <class E> struct JSONEnumCase {
  E value;
  std::string_view text;
};

// The text of a case, or none for a value the list lacks.
template <class E, std::size_t N>
std::optional<std::string_view> jsonEnumText(E value, const JSONEnumCase<E> (&cases)[N]) {
  for (const auto& c : cases) {
    if (c.value == value) return c.text;
  }
  return std::nullopt;
}

// The case a text names, or none.
template <class E, std::size_t N>
std::optional<E> jsonEnumValue(std::string_view text, const JSONEnumCase<E> (&cases)[N]) {
  for (const auto& c : cases) {
    if (c.text == text) return c.value;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
void writeJSONEnum(JSONWriter& w, E value, const JSONEnumCase<E> (&cases)[N]) {
  auto text = jsonEnumText(value, cases);
  if (!text) throw JSONError(JSONError::Reason::invalid, "it isn’t one of the known values");
  w.string(*text);
}

template <class E, std::size_t N>
void readJSONEnum(const JSONValue& v, E& out, const JSONEnumCase<E> (&cases)[N]) {
  const std::string* text = v.string();
  if (!text) throwJSONMismatch(v, "a text");
  auto value = jsonEnumValue(*text, cases);
  if (!value) throw JSONError(JSONError::Reason::invalid, "it isn’t one of the known values");
  out = *value;
}

template <class T> std::string encodeJSON(const T& value) {
  JSONWriter w;
  writeJSON(w, value);
  return w.take();
}

template <class T> void decodeJSON(std::string_view text, T& out) {
  readJSON(parseJSON(text), out);
}

template <class T> T decodeJSON(std::string_view text) {
  T out{};
  decodeJSON(text, out);
  return out;
}

// A typed value as a JSON tree (through its own encoding).
template <class T> JSONValue toJSONValue(const T& value) {
  return parseJSON(encodeJSON(value));
}

template <class T>
requires(!std::is_same_v<T, JSONValue>) std::string canonicalJSON(const T& value) {
  return canonicalJSON(toJSONValue(value));
}

template <class T>
requires(!std::is_same_v<T, JSONValue>) std::string pretty(const T& value) {
  return pretty(toJSONValue(value));
}

} // namespace quorl
