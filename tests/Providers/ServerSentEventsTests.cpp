/*
 * Feeds event-stream text to the parser and checks the events that come out, above all that they
 * do not depend on how the bytes are cut into chunks. Small helpers run an input through one
 * parser whole, in two chunks or byte by byte, and tables of cases go through them. A parser
 * carries an unfinished line and event from one call to the next, so each run needs a fresh one.
 * The last test compares the results with those of another parser, read from a file.
 */
#include "QuorlCore/Providers/ServerSentEvents.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Events = std::vector<std::string>;

// The callback copies each event out of its view and answers true, so the parser reads the whole
// chunk. What is unfinished stays in `parser` for the next call.
Events feed(ServerSentEvents& parser, std::string_view bytes) {
  Events events;
  parser.receive(bytes, [&](std::string_view data) {
    events.emplace_back(data);
    return true;
  });
  return events;
}

// The events of `input` fed in two chunks split at `at`.
Events split(std::string_view input, std::size_t at) {
  ServerSentEvents parser;
  Events events = feed(parser, input.substr(0, at));
  // The same parser takes the second chunk, so a line or event begun in the first is completed
  // here.
  for (auto& event : feed(parser, input.substr(at))) events.push_back(std::move(event));
  return events;
}

// Uses the overload that takes one byte and returns an event only when that byte completes one.
Events byteByByte(std::string_view input) {
  ServerSentEvents parser;
  Events events;
  for (const char byte : input) {
    if (auto event = parser.receive(byte)) events.push_back(std::move(*event));
  }
  return events;
}

struct Case {
  const char* name;
  std::string input;
  Events events;
};

TEST(ServerSentEvents, FramesEventsTheSameWhereverTheBodyIsSplit) {
  // Each row gives a label for failures, the body and the events expected from it. The bodies
  // include their closing blank line where an event should come out, since only that line ends
  // one.
  const std::vector<Case> cases = {
      {"one event", "data: a\n\n", {"a"}},
      {"CRLF lines", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
      {"a carriage return inside a line stays", "data: a\rb\n\n", {"a\rb"}},
      {"only one carriage return is dropped", "data: a\r\r\n\n", {"a\r"}},
      {"a lone carriage return ends nothing", "data: a\r\rdata: b\n\n", {"a\r\rdata: b"}},
      {"no blank after the colon", "data:a\n\n", {"a"}},
      {"two blanks keep one", "data:  a\n\n", {" a"}},
      {"data lines join with a line feed", "data: a\ndata:\ndata: b\n\n", {"a\n\nb"}},
      {"names, ids, retries and comments change nothing",
       "event: delta\nid: 4\nretry: 10\n: OPENROUTER PROCESSING\ndata: a\nid: 5\n\n",
       {"a"}},
      {"a blank line without data gives nothing", "\n\n: keep-alive\n\r\n", {}},
      {"an empty data line gives an empty event", "data:\n\n", {""}},
      {"data without a colon is ignored", "data\ndata :x\nDATA: y\n\n", {}},
      {"a colon in the value stays", "data: {\"a\": \"b:c\"}\n\n", {"{\"a\": \"b:c\"}"}},
      {"invalid UTF-8 becomes replacement characters",
       "data: a\xff"
       "b\xe2\x82\n\n",
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"}},
      {"a code point cut by a chunk boundary stays whole",
       "data: \xF0\x9F\x98\x80\n\n",
       {"\xF0\x9F\x98\x80"}},
      {"an unfinished event at the end gives nothing", "data: a\n\ndata: b\n", {"a"}},
      // Lines longer than the blocks the reader scans at once, with text that is not ASCII late
      // in them.
      {"a long line with an accent far in",
       "data: " + std::string(70, 'a') + "\xC3\xA9" + std::string(20, 'b') + "\n\n",
       {std::string(70, 'a') + "\xC3\xA9" + std::string(20, 'b')}},
      {"a long line with an invalid byte far in",
       "data: " + std::string(40, 'a') + "\xff" + std::string(90, 'b') + "\r\n\r\n",
       {std::string(40, 'a') + "\xEF\xBF\xBD" + std::string(90, 'b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSentEvents whole;
    EXPECT_EQ(feed(whole, c.input), c.events);
    EXPECT_EQ(byteByByte(c.input), c.events);
    // Cuts at 1 to size - 1 leave neither chunk empty: "data: a\n\n" has 9 bytes and so 8 cuts,
    // one of them between the two line feeds.
    for (std::size_t at = 1; at < c.input.size(); ++at) {
      EXPECT_EQ(split(c.input, at), c.events) << "split at " << at;
    }
  }
}

TEST(ServerSentEvents, AnEventsIdIsKeptWhetherOrNotItCarriesData) {
  struct IDCase {
    const char* name;
    std::string input;
    Events events;
    std::string lastID;
  };
  // The row with a NUL passes its length, 16, because a string built from the bare literal would
  // end at the NUL after 12 bytes and never hold the rest of the id line.
  const std::vector<IDCase> cases = {
      {"an event that only opens the stream", "id: p1\ndata: \n\n", {""}, "p1"},
      {"an event without data", "id: 7\n\n", {}, "7"},
      {"the id outlives its event", "id: 1\ndata: a\n\ndata: b\n\n", {"a", "b"}, "1"},
      {"a later id replaces it", "id: 1\ndata: a\n\nid:2\ndata: b\n\n", {"a", "b"}, "2"},
      {"only a finished event counts", "id: 1\n\nid: 2\ndata: b\n", {}, "1"},
      {"a bare id empties it", "id: 1\n\nid\n\n", {}, ""},
      {"one blank is dropped, and CRLF", "id:  x\r\n\r\n", {}, " x"},
      {"an id holding NUL is ignored", std::string("id: 1\n\nid: a\0b\n\n", 16), {}, "1"},
      {"other fields are not ids", "idx: 1\nid : 2\nID: 3\n\n", {}, ""},
  };
  for (const IDCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs from 0 through the full size, so an empty first chunk and an empty second one are
    // covered too.
    for (std::size_t at = 0; at <= c.input.size(); ++at) {
      ServerSentEvents parser;
      Events events = feed(parser, c.input.substr(0, at));
      for (auto& event : feed(parser, c.input.substr(at))) events.push_back(std::move(event));
      EXPECT_EQ(events, c.events) << "split at " << at;
      EXPECT_EQ(parser.lastEventID(), c.lastID) << "split at " << at;
    }
  }
}

TEST(ServerSentEvents, StopsReadingWhereTheReceiverSays) {
  const std::string body = "data: a\n\ndata: [DONE]\n\ndata: after\n\n";
  ServerSentEvents parser;
  Events seen;
  // The result counts the bytes consumed, including the blank line of the refused event: 9 for
  // "data: a" and 14 for "data: [DONE]", so 23 here. The third event must stay unread.
  const std::size_t used = parser.receive(body, [&](std::string_view data) {
    seen.emplace_back(data);
    return data != "[DONE]";
  });
  EXPECT_EQ(seen, (Events{"a", "[DONE]"}));
  EXPECT_EQ(body.substr(used), "data: after\n\n");
}

TEST(ServerSentEvents, RefusesAnEventPastSixteenMegabytes) {
  const std::size_t most = ServerSentEvents::kMostEventBytes;
  const std::string sentence = "The server sent an event larger than 16 MB.";
  // One big buffer that the cases below read parts of, since every copy of it costs.
  const std::string xs(most + 1, 'x');
  const std::string_view x(xs);
  // Feeds the chunks to a new parser and returns the message of the AppError that stops it. The
  // chunks are views, so the strings behind them must outlive the call.
  const auto failure = [&](const std::vector<std::string_view>& chunks) -> std::string {
    ServerSentEvents parser;
    try {
      for (const auto chunk : chunks) feed(parser, chunk);
    } catch (const AppError& error) {
      return error.message();
    }
    return "(no error)";
  };

  // At the limit an event still passes, line and data alike.
  ServerSentEvents parser;
  EXPECT_EQ(feed(parser, "data: "), Events{});
  EXPECT_EQ(feed(parser, x.substr(0, 1000)), Events{});
  // With the 6 bytes of "data: " and the 1000 before, the line is now exactly `most` bytes long.
  EXPECT_EQ(feed(parser, x.substr(0, most - 6 - 1000)), Events{});
  std::size_t size = 0;
  parser.receive("\n\n", [&](std::string_view data) {
    // Any byte other than x turns the size into 0, so the check below covers content as well as
    // length. It also fails if no event arrives, as `size` starts at 0.
    size = data.find_first_not_of('x') == std::string_view::npos ? data.size() : 0;
    return true;
  });
  EXPECT_EQ(size, most - 6);

  // A line that never ends, in one buffer or growing over many.
  EXPECT_EQ(failure({x}), sentence);
  EXPECT_EQ(failure({x.substr(0, most), "x"}), sentence);
  // The line feed comes in the same chunk as the byte too many, so ending the line at once must
  // not let it through.
  EXPECT_EQ(failure({x.substr(0, most), "x\n"}), sentence);
  // Many short data lines whose event grows past the limit.
  std::string lines;
  // Each line holds a sixteenth of the limit and passes alone; seventeen of them joined make 17/16
  // of it.
  for (std::size_t i = 0; i < 17; ++i) (lines += "data: ").append(x.substr(0, most / 16)) += '\n';
  EXPECT_EQ(failure({lines}), sentence);
  // Replacement characters count as what they become: 600 invalid bytes are 1800 of data.
  const std::string broken = "\ndata:" + std::string(600, '\xff') + "\n";
  // The data comes to most - 1000, one joining line feed and 1800, which is most + 801. Counted as
  // raw bytes it would be most - 399 and pass.
  EXPECT_EQ(failure({"data:", x.substr(0, most - 1000), broken}), sentence);
}

// The events of the same bodies as eventsource-parser reads them under node, fed whole and split
// at every boundary; tests/peers/sse-peer-events.mjs writes them and says which inputs it leaves
// out where this reader departs from the event-stream standard on purpose.
struct PeerCase {
  Data input;
  Events whole;
  // Keyed by the split offset in decimal. An offset is listed only where the events differ from
  // `whole`.
  std::map<std::string, Events> splits;
};
// Supplies the field names through which decodeJSON fills each element of the vector below.
void readJSON(const JSONValue& v, PeerCase& out) {
  JSONObjectReader(v)
      .field("input", out.input)
      .field("whole", out.whole)
      .field("splits", out.splits);
}

TEST(ServerSentEvents, AgreesWithAnIndependentParserAtEveryChunkBoundary) {
  std::ifstream file(QUORL_SSE_PEER_EVENTS);
  ASSERT_TRUE(file) << "The peer's events are missing from " << QUORL_SSE_PEER_EVENTS
                    << ": run scripts/setup (node and npm) and rebuild.";
  std::stringstream contents;
  contents << file.rdbuf();
  const auto cases = decodeJSON<std::vector<PeerCase>>(contents.str());
  // A floor on the number of cases, so that a file with few or none cannot pass by leaving the
  // loop little to check.
  ASSERT_GE(cases.size(), 1000u);

  std::size_t events = 0;
  for (const PeerCase& c : cases) {
    const std::string& input = c.input.bytes;
    SCOPED_TRACE(::testing::PrintToString(input));
    ServerSentEvents whole;
    ASSERT_EQ(feed(whole, input), c.whole);
    events += c.whole.size();
    for (std::size_t at = 1; at < input.size(); ++at) {
      // An offset that is not in the map means that the split must give the same events as the
      // whole body.
      const auto differs = c.splits.find(std::to_string(at));
      ASSERT_EQ(split(input, at), differs == c.splits.end() ? c.whole : differs->second)
          << "split at " << at;
    }
  }
  // The generated bodies must exercise the framing, not only ignored lines.
  EXPECT_GT(events, cases.size() / 2);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
