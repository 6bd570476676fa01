/*
 * Exercises JSON parsing, encoding and typed record coding through GoogleTest. Text goes through
 * parseJSON into a JSONValue tree, which the tests query, compare or send back out as compact,
 * sorted, canonical or pretty text. Malformed or mistyped input must surface as a JSONError whose
 * reason, path and message are checked. The record tests share one struct, Sample, and one field
 * list that drives both its encoding and its decoding. The tests keep no state between them, so
 * they can run in any order.
 */
#include "QuorlCore/Platform/JSON.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <random>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(JSONValueTest, NumbersKeepTheirDigitsAndCompareAsDecimals) {
  JSONValue v = parseJSON(R"([0.1, 123456789012345678901234567890, 1, 1.0, 1e0, 10E-1, -0, 0.0])");
  const JSONArray& a = *v.array();
  EXPECT_EQ(a[0].number()->text(), "0.1");
  EXPECT_EQ(a[1].number()->text(), "123456789012345678901234567890");
  EXPECT_EQ(encodeJSON(v), "[0.1,123456789012345678901234567890,1,1.0,1e0,10E-1,-0,0.0]");
  // Equality goes by value while encoding gives back the spelling: 10E-1 is 10 times a tenth, so
  // it equals 1, yet the line above still writes it as 10E-1.
  EXPECT_EQ(a[2], a[3]);
  EXPECT_EQ(a[2], a[4]);
  EXPECT_EQ(a[2], a[5]);
  // Zero has no sign in a comparison, though -0 keeps its minus sign when written out.
  EXPECT_EQ(a[6], a[7]);
  EXPECT_NE(a[0], a[2]);
  EXPECT_NE(JSONValue(Decimal(int64_t{-1})), JSONValue(Decimal(int64_t{1})));
}

TEST(JSONValueTest, ReadsEachCaseWithoutCrossingOver) {
  JSONValue v = parseJSON(R"({"n":1,"s":"1","o":{"a":[true,null]}})");
  const JSONObject& o = *v.object();
  EXPECT_EQ(o.find("n")->kind(), JSONValue::Kind::number);
  EXPECT_EQ(o.find("s")->kind(), JSONValue::Kind::string);
  EXPECT_EQ(*o.find("s")->string(), "1");
  // Asking for the wrong kind gives a null pointer, not a converted value or an exception, so
  // callers must check before dereferencing.
  EXPECT_EQ(o.find("n")->string(), nullptr);
  JSONValue expected = JSONObject{{"a", JSONArray{JSONValue(true), JSONValue(nullptr)}}};
  EXPECT_EQ(*o.find("o"), expected);
}

TEST(JSONValueTest, ObjectsCompareAsMapsAndRepeatedKeysKeepTheLast) {
  EXPECT_EQ(parseJSON(R"({"a":1,"b":2})"), parseJSON(R"({"b":2,"a":1.0})"));
  EXPECT_NE(parseJSON(R"({"a":1})"), parseJSON(R"({"a":1,"b":2})"));
  JSONValue dup = parseJSON(R"({"a":1,"b":2,"a":3})");
  // The later value lands in the first occurrence's place: a is written before b, but holds 3.
  EXPECT_EQ(dup.object()->size(), 2u);
  EXPECT_EQ(encodeJSON(dup), R"({"a":3,"b":2})");

  // Forty members over twenty keys go past the sixteen that the small path handles. Key k3 is
  // written at i = 3 and again at i = 23, so 23 must win.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i)
    wide += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  // Overwrites the trailing comma, which would otherwise make the document malformed.
  wide.back() = '}';
  JSONValue many = parseJSON(wide);
  EXPECT_EQ(many.object()->size(), 20u);
  EXPECT_EQ(*many.object()->find("k3"), JSONValue(23));

  // Sixteen members, the most the small path marks, one key three times up to the last slot.
  std::string full = "{";
  for (int i = 0; i < 16; ++i) {
    // Key k0 appears at positions 0, 7 and 15, so k7 and k15 never occur. Sixteen members less two
    // repeats leave fourteen, and k0 ends up first with the value 15.
    const int key = (i == 7 || i == 15) ? 0 : i;
    full += "\"k" + std::to_string(key) + "\":" + std::to_string(i) + ",";
  }
  full.back() = '}';
  JSONValue repeated = parseJSON(full);
  ASSERT_EQ(repeated.object()->size(), 14u);
  EXPECT_EQ(encodeJSON(repeated), R"({"k0":15,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k8":8,)"
                                  R"("k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14})");
}

TEST(JSONValueTest, RefusesMalformedDocuments) {
  // Covers empty and truncated input, trailing commas, text after the value, comments, a raw
  // invalid byte, a leading zero and a non-JSON number.
  for (const char* text :
       {"", "{", "[1,]", "{\"a\":1,}", "{} x", "// c\n{}", "\"\xff\"", "01", "NaN", "[1] [2]"}) {
    EXPECT_THROW(parseJSON(text), JSONError) << text;
  }
  // Whitespace around the single top-level value is allowed, unlike the second value or stray text
  // refused above.
  EXPECT_NO_THROW(parseJSON("  {}\n"));
  try {
    // The loop above already requires this text to throw, so the checks in the handler are
    // reached.
    parseJSON("[1,]");
  } catch (const JSONError& e) {
    EXPECT_EQ(e.reason(), JSONError::Reason::malformed);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The detail inside the parentheses is left free to change.
    EXPECT_EQ(e.message().rfind("The data isn’t valid JSON (", 0), 0u) << e.message();
    EXPECT_EQ(e.message().back(), '.');
  }
}

// Writers that cut text by UTF-16 units send a half of a character per document; kept, each half
// is the three bytes generalized UTF-8 gives it, and everything else reads as before.
TEST(JSONValueTest, LoneSurrogatesAreKeptOnlyWhenAskedFor) {
  // U+D83C is 1101 100000 111100 in bits; put into the three-byte pattern, that gives ED A0 BC.
  const std::string high = "\xED\xA0\xBC"; // U+D83C
  const std::string low = "\xED\xBE\x89";  // U+DF89
  struct Case {
    const char* json;
    std::string text;
    bool kept;
  };
  // Only a high half directly followed by a low one forms a character. In high, high, low the
  // first stays alone and the other two become U+1F389; in low, high nothing pairs. An escaped
  // backslash before ud83c makes plain text, so it doesn't count as a half.
  for (const Case& c : std::initializer_list<Case>{
           {R"("a\ud83c")", "a" + high, true},
           {R"("\uDF89b")", low + "b", true},
           {R"("\ud83c\ud83c\udf89")", high + "🎉", true},
           {R"("\udf89\ud83c")", low + high, true},
           {R"("\ud83cz\u00e9")", high + "zé", true},
           {R"("\ud83c\udf89")", "🎉", false},
           {R"("\\ud83c")", "\\ud83c", false},
           {R"("\"\ud83c")", "\"" + high, true},
       }) {
    // Starts as the opposite of what is expected, so the parser has to write the flag in both
    // directions; an untouched flag fails the check.
    bool kept = !c.kept;
    const JSONValue value = parseJSON(c.json, LoneSurrogates::kept, &kept);
    EXPECT_EQ(*value.string(), c.text) << c.json;
    EXPECT_EQ(kept, c.kept) << c.json;
    if (c.kept) {
      // Leaving the argument out must behave as refused does, so keeping halves is something a
      // caller has to ask for.
      EXPECT_THROW(parseJSON(c.json), JSONError) << c.json;
      EXPECT_THROW(parseJSON(c.json, LoneSurrogates::refused), JSONError) << c.json;
    }
  }
  // Keys, and halves deep inside, are kept the same way.
  const JSONValue tree = parseJSON(R"({"k\ud83c":[{"v":"\udf89"}]})", LoneSurrogates::kept);
  EXPECT_EQ(*tree.object()->begin()->value.array()->front().object()->find("v")->string(), low);
  EXPECT_EQ(tree.object()->begin()->key, "k" + high);

  // Keeping halves lets nothing else through: raw surrogate bytes and other invalid UTF-8 still
  // fail, and a fault after a kept half is placed in the text as written.
  for (const std::string& bad : {std::string("\"\\ud83c\xff\""), "\"" + high + "\"",
                                 std::string(R"("\ud83c)"), std::string(R"(["\ud83c",])")}) {
    EXPECT_THROW(parseJSON(bad, LoneSurrogates::kept), JSONError) << bad;
  }
  // Returns the error message, or a marker no real failure is expected to equal, so two failures
  // can be compared whole.
  auto failure = [](std::string_view json, LoneSurrogates lone) {
    try {
      parseJSON(json, lone);
    } catch (const JSONError& e) {
      return e.message();
    }
    return std::string("(parsed)");
  };
  // Both documents have the bad x at offset 21, because each escape takes six characters. Equal
  // messages therefore show that keeping halves doesn't shift the reported position.
  EXPECT_EQ(failure(R"(["\ud83c", "\udf89", x])", LoneSurrogates::kept),
            failure(R"(["\u0041", "\u0042", x])", LoneSurrogates::refused));
}

TEST(JSONValueTest, KeptHalvesJoinWhenTheyMeetAndOthersBecomeReplacementCharacters) {
  const std::string high = "\xED\xA0\xBC", low = "\xED\xBE\x89", otherLow = "\xED\xB0\x80";
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string text, joined, replaced;
    bool endsHigh;
  };
  // The replaced column is what remains after joining, not the result of replacing the original
  // text.
  for (const Case& c : std::initializer_list<Case>{
           {"a" + high + low + "b", "a🎉b", "a🎉b", false},
           {high + high + low, high + "🎉", replacement + "🎉", false},
           {low + high, low + high, replacement + replacement, true},
           {"x" + high, "x" + high, "x" + replacement, true},
           {high + "z" + otherLow, high + "z" + otherLow, replacement + "z" + replacement, false},
           // Hangul and other characters whose first byte is ED are not surrogates.
           {"\xED\x95\x9C" + high + low, "\xED\x95\x9C🎉", "\xED\x95\x9C🎉", false},
           {"plain", "plain", "plain", false},
       }) {
    std::string text = c.text;
    // Must be asked before joining changes the text. In this encoding a high half has a second
    // byte from A0 to AF and a low one from B0 to BF.
    EXPECT_EQ(endsWithHighSurrogate(text), c.endsHigh) << c.joined;
    joinSurrogates(text);
    EXPECT_EQ(text, c.joined);
    // Runs after the join: replacing first would turn both halves of a pair into replacement
    // characters and lose the emoji.
    replaceSurrogates(text);
    EXPECT_EQ(text, c.replaced);
  }
  JSONValue tree =
      parseJSON(R"({"k\ud83c":["\udf89",{"a":"\ud83c\udf89"}]})", LoneSurrogates::kept);
  // The tree form has to reach keys as well as nested values. The escaped pair under a was already
  // one character after parsing, so it stays.
  replaceSurrogates(tree);
  EXPECT_EQ(encodeJSON(tree), "{\"k" + replacement + "\":[\"" + replacement + "\",{\"a\":\"🎉\"}]}");
}

TEST(JSONValueTest, DeepNestingWithinTheLimitParses) {
  // The nesting limit must lie somewhere from 300 up to below 5000; beyond it the parser must
  // report a JSONError instead of exhausting the stack.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  EXPECT_NO_THROW(parseJSON(deep));
  std::string tooDeep(5000, '[');
  tooDeep += std::string(5000, ']');
  EXPECT_THROW(parseJSON(tooDeep), JSONError);
}

TEST(JSONWriterTest, EscapesOnlyWhatJSONRequires) {
  std::string text = "a/b \"q\" \\ \n\t\x01 é 😀";
  std::string json = encodeJSON(JSONValue(text));
  // The slash, é and the emoji pass through as they are. The control byte 01 has no short escape
  // and becomes a four-digit one.
  EXPECT_EQ(json, "\"a/b \\\"q\\\" \\\\ \\n\\t\\u0001 é 😀\"");
  EXPECT_EQ(*parseJSON(json).string(), text);
  // Invalid UTF-8 never reaches the output.
  EXPECT_EQ(encodeJSON(JSONValue(std::string("a\xff"
                                             "b\xed\xa0\x80"))),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// The string writer looks at many bytes at once; every special byte at every position of a chunk,
// and every cut of a sequence, must come out as a byte-by-byte reading with ICU's decoder says.
TEST(JSONWriterTest, StringsMatchAByteByByteReadingAtEveryChunkEdge) {
  // A deliberately slow reference writer, kept separate from the code under test so that the two
  // can be compared.
  auto expected = [](std::string_view text) {
    std::string out = "\"";
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
      const auto c = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
      if (c >= 0x80) {
        const std::int32_t start = i;
        UChar32 scalar = 0;
        // Advances i past the sequence and sets scalar negative when it is ill-formed.
        U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), scalar);
        if (scalar < 0) {
          out += "\xEF\xBF\xBD";
          // Steps back to just after the first bad byte, however far the decoder went, so each
          // byte of a broken sequence gets its own replacement. ED A0 80 gives three, and E2 82 at
          // the end of the text gives two.
          i = start + 1;
        } else {
          out.append(
              text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
        continue;
      }
      ++i;
      static const char* const hex = "0123456789abcdef";
      switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
      }
    }
    return out + "\"";
  };
  const std::vector<std::string> pieces = {"a",
                                           " ",
                                           "~",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\x01",
                                           "\x7f",
                                           "é",
                                           "😀",
                                           "\xff",
                                           "\xc3",
                                           "\xe2\x82",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80"};
  // A fixed seed repeats the same number sequence on each run, so a failing round can be found
  // again by its number.
  std::mt19937 random(20261214);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 40, 'x');
    for (std::size_t n = random() % 12; n > 0; --n) {
      // The extra one allows insertion at the very end and avoids a modulo by zero on empty text.
      // An insertion may land inside an earlier multi-byte piece and cut it.
      text.insert(random() % (text.size() + 1), pieces[random() % pieces.size()]);
    }
    std::string written;
    appendJSONString(written, text);
    ASSERT_EQ(written, expected(text)) << "round " << round;
  }
}

TEST(JSONWriterTest, DoublesUseTheShortestExactTextAndRefuseNonFinite) {
  EXPECT_EQ(encodeJSON(0.1), "0.1");
  EXPECT_EQ(encodeJSON(100.0), "100");
  EXPECT_EQ(encodeJSON(-2.5), "-2.5");
  double third = 1.0 / 3.0;
  double back = 0;
  // The written text must hold enough digits to read back as the identical double, hence the exact
  // comparison below.
  readJSON(parseJSON(encodeJSON(third)), back);
  EXPECT_EQ(back, third);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(encodeJSON(bad), JSONError);
    // Non-finite numbers are refused when the value is built, not only when it is written, since
    // JSON has no spelling for them.
    EXPECT_THROW(JSONValue{bad}, JSONError);
  }
}

TEST(JSONWriterTest, Base64ValuesAreStringsOfEveryPaddingAndSeparatedLikeAnyValue) {
  // Lengths 0, 1, 2, 3 and 5 cover two, one and no padding signs. The explicit length 5 keeps the
  // zero byte, at which a plain literal would be cut short.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", R"("")"},
      {"f", R"("Zg==")"},
      {"fo", R"("Zm8=")"},
      {"foo", R"("Zm9v")"},
      {std::string("\"\\\0\xff\xfe", 5), R"("IlwA//4=")"},
  };
  for (const auto& [bytes, json] : cases) {
    JSONWriter w;
    w.beginArray();
    w.base64(bytes);
    // The second call shows that base64 takes part in comma handling: exactly one comma appears
    // between the two strings.
    w.base64(bytes);
    w.endArray();
    EXPECT_EQ(w.output(), "[" + json + "," + json + "]");
    // As Data codes itself.
    EXPECT_EQ(encodeJSON(Data{bytes}), json);
  }
}

TEST(JSONWriterTest, CanonicalFormSortsKeysAndFixesNumbers) {
  JSONValue v =
      parseJSON(R"({"b":[1.50,1e2,-0.0],"a":{"z":"x/y","y":1E+30,"x":0.000000123},"é":1})");
  // Numbers are rewritten by value: 1.50 loses its trailing zero, 1e2 becomes 100 and negative
  // zero loses its sign. Keys are sorted inside nested objects too, while array order stays.
  EXPECT_EQ(canonicalJSON(v), R"({"a":{"x":1.23e-7,"y":1e+30,"z":"x/y"},"b":[1.5,100,0],"é":1})");
  // Equal values give equal canonical text however they were spelled.
  EXPECT_EQ(canonicalJSON(parseJSON(R"({"a":10,"b":0.5})")),
            canonicalJSON(parseJSON(R"({"b":5e-1,"a":1.0e1})")));
}

TEST(JSONWriterTest, SortedFormSortsKeysAndKeepsNumbersAsWritten) {
  JSONValue v =
      parseJSON(R"({"b":[1.50,1e2,-0.0],"a":{"z":"x/y","y":1E+30,"x":0.000000123},"é":1})");
  EXPECT_EQ(sortedJSON(v),
            R"({"a":{"x":0.000000123,"y":1E+30,"z":"x/y"},"b":[1.50,1e2,-0.0],"é":1})");
}

TEST(JSONWriterTest, CanonicalNumbersTable) {
  struct Case {
    const char* in;
    // Plain digits run from 0.000001 up to 1e20; 1e21 and 123e-9 take an exponent with one digit
    // before the point. The last exponent is too large for 64 bits and comes out held at
    // 1125899906842624.
    const char* out;
  } cases[] = {{"0", "0"},
               {"-0.0", "0"},
               {"12", "12"},
               {"1200", "1200"},
               {"12.500", "12.5"},
               {"0.001", "0.001"},
               {"0.000001", "0.000001"},
               {"1e20", "100000000000000000000"},
               {"1e21", "1e+21"},
               {"123e-9", "1.23e-7"},
               {"-4.5E3", "-4500"},
               {"1e999999999999999999999", "1e+1125899906842624"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::fromText(c.in)->canonicalText(), c.out) << c.in;
  }
}

TEST(JSONWriterTest, PrettyPrintsSortedIndentedAndUnescaped) {
  JSONValue v = parseJSON(R"({"b":"a/b","a":[1,{}],"c":{}})");
  // Empty objects stay on one line, and a space stands on both sides of the colon.
  EXPECT_EQ(pretty(v), "{\n  \"a\" : [\n    1,\n    {}\n  ],\n  \"b\" : \"a/b\",\n  \"c\" : {}\n}");
}

TEST(DecimalTest, ConvertsToIntegersOnlyWhenExact) {
  struct Case {
    const char* text;
    // Empty means no exact 64-bit integer exists. The spelling doesn't matter, so 1.0 and 1e2
    // convert, while 1.5 and one past the maximum don't.
    std::optional<std::int64_t> value;
  } cases[] = {{"42", 42},
               {"-7", -7},
               {"1.0", 1},
               {"1e2", 100},
               {"1.5", std::nullopt},
               {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
               {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
               {"9223372036854775808", std::nullopt},
               {"1e19", std::nullopt},
               {"0.0e5", 0}};
  for (const auto& c : cases) EXPECT_EQ(Decimal::fromText(c.text)->int64(), c.value) << c.text;
  // Too large and too small differ: overflow gives no value, whereas 1e-400 rounds to a real
  // result of zero.
  EXPECT_FALSE(Decimal::fromText("1e400")->toDouble());
  EXPECT_EQ(Decimal::fromText("1e-400")->toDouble(), 0.0);
  EXPECT_FALSE(Decimal::fromText("1."));
  EXPECT_FALSE(Decimal::fromText("+1"));
}

// Mixes required members, name and tags, with three optional ones, so the tests can tell a missing
// key that is an error from one that is not.
struct Sample {
  std::string name;
  std::optional<std::int64_t> count;
  std::vector<std::string> tags;
  std::optional<Date> when;
  std::optional<Data> blob;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The order of these calls is the order in which keys are written. Since s is deduced, the same
// list accepts a const record for writing and a mutable one for reading.
constexpr auto sampleFields = [](auto&& f, auto& s) {
  f.field("name", s.name)
      .field("count", s.count)
      .field("tags", s.tags)
      .field("when", s.when)
      .field("blob", s.blob);
};
QUORL_JSON_FIELDS(Sample, sampleFields);

TEST(JSONCodingTest, RecordsRoundTripInFieldOrderLeavingOutAbsentFields) {
  Sample s{"n", 3, {"a", "b"}, Date{0.5}, Data{std::string("\x00\xff", 2)}};
  std::string json = encodeJSON(s);
  EXPECT_EQ(json, R"({"name":"n","count":3,"tags":["a","b"],"when":0.5,"blob":"AP8="})");
  EXPECT_EQ(decodeJSON<Sample>(json), s);
  // Empty optionals leave out their keys, but an empty vector is still written as [], because tags
  // is required when reading back.
  EXPECT_EQ(encodeJSON(Sample{"n", {}, {}, {}, {}}), R"({"name":"n","tags":[]})");
}

TEST(JSONCodingTest, OptionalKeysReadNullAsAbsentAndUnknownKeysAreIgnored) {
  Sample s = decodeJSON<Sample>(R"({"count":null,"tags":[],"name":"x","extra":{"deep":[1]}})");
  EXPECT_EQ(s, (Sample{"x", {}, {}, {}, {}}));
}

TEST(JSONCodingTest, FailuresNameWhereTheFaultLies) {
  struct Case {
    const char* json;
    JSONError::Reason reason;
    // Spells the route to the fault, with array positions counted from zero; a fault in the
    // top-level value itself has an empty path. The unpadded blob is a string, as expected, so its
    // reason is invalid and not mismatch.
    const char* path;
  } cases[] = {
      {R"({"tags":[]})", JSONError::Reason::missing, "name"},
      {R"({"name":null,"tags":[]})", JSONError::Reason::mismatch, "name"},
      {R"({"name":"x","tags":["a",2]})", JSONError::Reason::mismatch, "tags[1]"},
      {R"({"name":"x","tags":[],"count":1.5})", JSONError::Reason::mismatch, "count"},
      {R"({"name":"x","tags":[],"count":"1"})", JSONError::Reason::mismatch, "count"},
      {R"({"name":"x","tags":[],"blob":"AP8"})", JSONError::Reason::invalid, "blob"},
      {R"([])", JSONError::Reason::mismatch, ""},
  };
  for (const auto& c : cases) {
    try {
      decodeJSON<Sample>(c.json);
      // Reached only if decoding returns normally, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.json;
    } catch (const JSONError& e) {
      EXPECT_EQ(e.reason(), c.reason) << c.json;
      EXPECT_EQ(e.path(), c.path) << c.json;
      EXPECT_EQ(e.message().back(), '.') << e.message();
    }
  }
  try {
    decodeJSON<Sample>(R"({"name":"x","tags":[1]})");
  } catch (const JSONError& e) {
    EXPECT_EQ(e.message(), "The JSON value at “tags[0]” isn’t a text.");
  }
}

TEST(JSONCodingTest, ARecordDecodesWhollyOrLeavesItsTargetAsItWas) {
  const Sample held{"held", 7, {"h"}, Date{1}, Data{"b"}};
  // In the first two documents name is valid and listed before the faulty field, so a reader that
  // stored fields straight into the target would leave "x" behind.
  for (const char* bad : {R"({"name":"x","tags":["a",2]})", R"({"name":"x","tags":[],"count":"1"})",
                          R"({"name":"x"})", R"(["name"])"}) {
    Sample target = held;
    EXPECT_THROW(readJSON(parseJSON(bad), target), JSONError) << bad;
    EXPECT_EQ(target, held) << bad;
  }
  Sample target = held;
  readJSON(parseJSON(R"({"name":"x","tags":[]})"), target);
  // Success replaces the whole record: the old count, date and blob are cleared, not merged with
  // the new fields.
  EXPECT_EQ(target, (Sample{"x", {}, {}, {}, {}}));
}

TEST(JSONCodingTest, DatesAreSecondsSinceTwoThousandOne) {
  Date d;
  readJSON(parseJSON("0"), d);
  EXPECT_EQ(d.unixSeconds(), 978307200.0);
  // 978307260.25 less the 978307200 seconds between the two epochs leaves 60.25.
  EXPECT_EQ(encodeJSON(Date::fromUnix(978307260.25)), "60.25");
}

TEST(JSONCodingTest, TypedValuesHaveCanonicalAndPrettyForms) {
  Sample s{"a/b", 2, {}, {}, {}};
  // Both forms sort the keys, so count comes before name despite the field list's order.
  EXPECT_EQ(canonicalJSON(s), R"({"count":2,"name":"a/b","tags":[]})");
  EXPECT_EQ(pretty(s), "{\n  \"count\" : 2,\n  \"name\" : \"a/b\",\n  \"tags\" : []\n}");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
