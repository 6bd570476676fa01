// Pages of at most 32,000 bytes, message blocks split in parts, and cursors bound to their call.
#include "mcp-server/ReaderPages.hpp"

#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

std::string text(const JSONObject& item) {
  return *item.find("text")->string();
}

TEST(ReaderPagesTest, EntriesFillPagesAndOversizedOnesAreCutAtLineEnds) {
  ReaderPages exact;
  // The limit includes its last byte: an entry of exactly 32,000 bytes fills one page and the next
  // entry opens another.
  exact.add(std::string(ReaderPages::budget, 'a'));
  exact.add("b");
  EXPECT_EQ(exact.take(), (std::vector<std::string>{std::string(32000, 'a'), "b"}));

  // 70,000 bytes in lines of 100: each later piece starts with the label, each cut after a line.
  std::string entry;
  while (entry.size() < 70000) entry += std::string(99, 'x') + "\n";
  ReaderPages cut;
  cut.add("head");
  cut.add(entry, std::string(200, 'L'));
  const auto pages = cut.take();
  // "head" keeps its page to itself. A first piece holds up to 320 lines, 32,000 bytes. Later
  // pieces lose 174 bytes to their header, which leaves room for 318 lines or 31,800 bytes, and
  // the last 6,200 bytes need a third piece.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0], "head");
  // The label of 200 characters is cut to 160 before the suffix is added.
  const std::string header = std::string(160, 'L') + " (continued)\n\n";
  for (std::size_t i = 1; i < pages.size(); ++i) {
    EXPECT_LE(pages[i].size(), ReaderPages::budget);
    if (i > 1) {
      EXPECT_TRUE(pages[i].starts_with(header)) << i;
    }
    if (i + 1 < pages.size()) {
      EXPECT_EQ(pages[i].back(), '\n') << i;
    }
  }
  // With the headers taken off, the pieces must give the entry back without a lost or doubled
  // byte.
  std::string joined = pages[1];
  for (std::size_t i = 2; i < pages.size(); ++i) joined += pages[i].substr(header.size());
  EXPECT_EQ(joined, entry);

  // Four-byte scalars are never split.
  std::string emoji;
  // 36,000 bytes without a line break, so there is no line end to cut at and the cut has to fall
  // between two scalars.
  for (int i = 0; i < 9000; ++i) emoji += "\U0001F600";
  ReaderPages scalars;
  scalars.add(emoji);
  for (const auto& page : scalars.take()) {
    EXPECT_EQ(page.size() % 4, 0u);
    EXPECT_LE(page.size(), ReaderPages::budget);
  }
}

TEST(ReaderPagesTest, ScalarStepsCountCodePointsAndStopAtTheEdges) {
  // "a", "é" (2 bytes), "😀" (4 bytes), "b"
  const std::string_view text = "a\u00e9\U0001F600b";
  // from, forward and back are byte offsets, while count is in code points. Two steps from 0 pass
  // "a" and "é" and end at byte 3; two steps back from 8 pass "b" and the emoji and also end at 3.
  struct Case {
    std::size_t from;
    std::size_t count;
    std::size_t forward;
    std::size_t back;
  };
  const Case cases[] = {
      {0, 0, 0, 0}, {0, 2, 3, 0}, {0, 3, 7, 0}, {0, 9, 8, 0}, {7, 1, 8, 3}, {8, 2, 8, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReaderPages::scalarsForward(text, c.from, c.count), c.forward) << c.from << c.count;
    EXPECT_EQ(ReaderPages::scalarsBack(text, c.from, c.count), c.back) << c.from << c.count;
  }
}

TEST(ReaderPagesTest, LongMessagesContinueInNumberedPartsOnFreshPages) {
  // The tags and line breaks around the first block take 16 bytes, so its first part holds 31,984
  // characters and the second the other 8,016. The third block needs 31,016 bytes: too many for
  // the rest of that page, but fitting whole on the next.
  ReaderPages pages;
  pages.message("m", R"(id="1")", std::string(40000, 'y'));
  pages.message("m", R"(id="2")", "short");
  pages.message("m", R"(id="3")", std::string(31000, 'z'));
  const auto result = pages.take();
  ASSERT_EQ(result.size(), 3u);
  EXPECT_TRUE(result[0].starts_with("<m id=\"1\">\ny"));
  EXPECT_TRUE(result[0].ends_with("y\n</m>"));
  EXPECT_EQ(result[0].size(), ReaderPages::budget);
  EXPECT_TRUE(result[1].starts_with("<m id=\"1\" part=\"2\">\ny"));
  // The short block shares the second part's page; the third would only fit whole on a new one.
  EXPECT_TRUE(result[1].ends_with("\n\n<m id=\"2\">\nshort\n</m>"));
  EXPECT_TRUE(result[2].starts_with("<m id=\"3\">\nz"));
  EXPECT_EQ(result[2].find("part="), std::string::npos);
}

class PageCacheTest : public ::testing::Test {
 protected:
  static std::vector<std::string> pages(int count, std::string_view name = "p") {
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) result.push_back(std::string(name) + std::to_string(i));
    return result;
  }
  // A fixed session makes the cursors predictable. In "s-2/1" the session is s, the reading is
  // number 2 and the page is 1, counted from 0.
  PageCache cache{"s"};
};

TEST_F(PageCacheTest, PagesAnnounceWhatFollowsAndCursorsResumeAnyPageOfTheirCall) {
  EXPECT_EQ(text(cache.start(pages(1), "one")), "p0");
  // A reading of one page has nothing to continue, so it takes no place in the cache.
  EXPECT_EQ(cache.saved(), 0u);
  EXPECT_EQ(text(cache.start({}, "none")), "");
  EXPECT_EQ(text(cache.start(pages(3), "sig")), "p0\n\n---\n2 more pages. Next cursor: `s-2/1`");
  EXPECT_EQ(text(cache.resume("s-2/1", "sig")), "p1\n\n---\n1 more page. Next cursor: `s-2/2`");
  EXPECT_EQ(text(cache.resume("s-2/2", "sig")), "p2");
  // Pages can be asked for again and in any order, the first one included; a plus sign before the
  // number is accepted.
  EXPECT_EQ(text(cache.resume("s-2/+0", "sig")).substr(0, 2), "p0");

  // A page past the end, a negative or unreadable number, a missing or extra part and an unknown
  // reading all end in the same sentence.
  for (std::string_view cursor : {"s-2/3", "s-2/-1", "s-2/x", "s-2", "s-2/1/1", "s-9/1", "/1"}) {
    EXPECT_EQ(messageOf([&] { cache.resume(cursor, "sig"); }), PageCache::unknownCursor) << cursor;
  }
  // The cursor itself is valid here, but it belongs to a call with another signature.
  EXPECT_EQ(messageOf([&] { cache.resume("s-2/1", "other"); }), PageCache::unknownCursor);
}

TEST_F(PageCacheTest, AFifthReadingEvictsTheOldest) {
  for (int i = 0; i < 5; ++i) cache.start(pages(2), "sig" + std::to_string(i));
  // Four readings are kept, so the fifth pushes out number 1 while 2 to 5 stay usable.
  EXPECT_EQ(cache.saved(), 4u);
  EXPECT_EQ(messageOf([&] { cache.resume("s-1/1", "sig0"); }), PageCache::unknownCursor);
  EXPECT_EQ(text(cache.resume("s-2/1", "sig1")), "p1");
  EXPECT_EQ(text(cache.resume("s-5/1", "sig4")), "p1");
}

TEST_F(PageCacheTest, AChangeOfTheReadableChatsDropsEveryReading) {
  auto library = Library::open(std::nullopt);
  // This first check gives the cache a state to compare with. The same check repeated after the
  // reading keeps it; only the changed setting drops it.
  cache.checkVisibility(*library);
  cache.start(pages(2), "sig");
  cache.checkVisibility(*library);
  EXPECT_EQ(cache.saved(), 1u);
  library->storeSetting("trashRevision", R"("r2")");
  cache.checkVisibility(*library);
  EXPECT_EQ(cache.saved(), 0u);
  EXPECT_EQ(messageOf([&] { cache.resume("s-1/1", "sig"); }), PageCache::unknownCursor);
}

TEST(PageCacheSessionTest, SessionsAreBase36AndDifferBetweenCaches) {
  PageCache a, b;
  EXPECT_NE(a.session(), b.session());
  // Digits and lower-case letters leave "-" and "/" free to separate the parts of a cursor.
  for (char c : a.session()) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'z')) << a.session();
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
