/*
 * Checks picture thumbnails from the size a view asks for down to the decoded pixels it receives.
 * The first tests work out request sizes and JPEG scales as plain arithmetic, then compare the
 * quick decoding path with a slower one pixel by pixel. The later tests run a library, a scheduler
 * driven by hand and a thumbnail cache together: a request queues work, nothing asynchronous
 * happens until the scheduler is run, and the callback then fills in an answer. The decode counter
 * shows whether an answer came from the cache or from fresh work.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Thumbnails.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::drawPicture;
using testing::TemporaryFolder;
using namespace std::chrono_literals;
using Request = Thumbnails::Request;

// What one request answered.
struct Answer {
  // Stays false until the callback runs, which separates "no answer yet" from an answer that
  // carries neither a picture nor an error, as a deleted picture gives.
  bool arrived = false;
  Thumbnails::Picture picture;
  std::optional<std::string> error;
};

class ThumbnailsTest : public ::testing::Test {
 protected:
  // The callback writes into a local by reference, so the queue has to be drained before
  // returning. This suits requests that finish without the clock being moved; one that waits for a
  // retry must keep its own Answer, as the failing-read test does.
  Answer load(const Request& request) {
    Answer answer;
    thumbnails->refreshedImage(request, [&](Thumbnails::Picture p, std::optional<std::string> e) {
      answer = {true, std::move(p), std::move(e)};
    });
    scheduler.runUntilIdle();
    return answer;
  }

  // Declaration order matters here: the library file lives in the folder, the cache refers to the
  // library and the scheduler, and the id needs both the library and the photo. Destruction runs
  // in reverse, so the cache goes before what it refers to.
  TemporaryFolder folder;
  std::unique_ptr<Library> library = Library::open(folder / "library.sqlite3");
  ManualScheduler scheduler;
  std::unique_ptr<Thumbnails> thumbnails = std::make_unique<Thumbnails>(*library, scheduler);
  const std::string photo = drawPicture({.width = 400, .height = 300, .noise = 30}, ".jpg");
  const std::string id = AttachmentStore(*library).store(photo);
};

TEST(ThumbnailRequests, SizesAreDevicePixelsAndFillsNeverEnlarge) {
  EXPECT_EQ(Request::edge("a", 40, 2, 1).pixels, 80);
  // A scale below 1 does not shrink the request: 40 points at 0.5 stay 40 pixels, not 20.
  EXPECT_EQ(Request::edge("a", 40, 0.5, 1).pixels, 40);
  const Request fill = Request::filling("a", 50, 25, 2, 1);
  EXPECT_EQ(fill.pixels, 100);
  EXPECT_EQ(fill.fillHeight, 50);
  // The key holds the id, the width or edge and the fill height, with 0 for an edge request. The
  // revision, the last argument, is left out, so a later revision of the same picture lands in the
  // same slot.
  EXPECT_EQ(fill.key(), "a|100|50");
  EXPECT_EQ(Request::edge("a", 40, 2, 1).key(), "a|80|0");

  auto info = [](int width, int height, int orientation = 1) {
    return Images::Info{.width = width, .height = height, .orientation = orientation};
  };
  // To cover 100 × 50, a 4000 × 1000 picture needs the larger of 100/4000 and 50/1000. That is
  // 0.05, which makes its long edge 200.
  EXPECT_EQ(fill.longestEdge(info(4000, 1000)), 200);
  EXPECT_EQ(fill.longestEdge(info(50, 50)), 50) << "never enlarged";
  // Turned a quarter, the 1000 × 4000 picture shows 4000 wide.
  EXPECT_EQ(fill.longestEdge(info(1000, 4000, 6)), 200);
  // Upright, the same file is a true portrait: the width decides with 100/1000, so the long edge
  // becomes 400 instead of 200.
  EXPECT_EQ(fill.longestEdge(info(1000, 4000, 1)), 400);
  // Covering 5000 × 5000 would need an edge of 5000; the result is capped at 4096.
  EXPECT_EQ(Request::filling("a", 5000, 5000, 1, 1).longestEdge(info(20000, 20000)), 4096);
  // An edge request gives the asked size whatever the picture's proportions.
  EXPECT_EQ(Request::edge("a", 80, 1, 1).longestEdge(info(4000, 1000)), 80);
}

TEST(ThumbnailDecoding, AJpegDecodesAtTheSmallestScaleThatStillCoversTheEdge) {
  struct Case {
    int width, height, edge, shrink;
  };
  // The shrink is the largest of 1, 2, 4 and 8 that still leaves the long side at least as long as
  // the edge. 4000/8 is exactly 500, so 500 allows 8 while 501 falls back to 4. 4001/8 is 500.125,
  // which counts as 501 because the decoded size rounds up, so 8 is allowed again. A picture
  // smaller than the edge stays at 1.
  const std::vector<Case> cases{
      {4000, 3000, 256, 8}, {2000, 1500, 256, 4}, {4000, 3000, 500, 8},
      {4000, 3000, 501, 4}, {4001, 3000, 501, 8}, {3000, 4000, 256, 8},
      {300, 200, 256, 1},   {300, 200, 150, 2},   {100, 100, 4096, 1},
  };
  for (const Case& c : cases) {
    const Images::Info info{.width = c.width, .height = c.height};
    EXPECT_EQ(Images::jpegShrink(info, c.edge), c.shrink)
        << c.width << "x" << c.height << " to " << c.edge;
  }
}

// Decoding at an eighth must show the same picture libvips' own, gentler path shows: upright,
// in sRGB, the same size and nearly the same pixels.
TEST(ThumbnailDecoding, AJpegDecodedSmallMatchesTheGentlePath) {
  struct Case {
    std::string name;
    testing::Drawing drawing;
    int width, height;
  };
  // Each drawing is 2400 wide, and 2400/8 is 300, still above 256, so the quick path can decode at
  // an eighth. Orientation 6 swaps the expected sides to 192 × 256.
  const std::vector<Case> cases{
      {"photo", {.width = 2400, .height = 1800, .noise = 10}, 256, 192},
      {"EXIF orientation 6",
       {.width = 2400, .height = 1800, .noise = 10, .orientation = 6},
       192,
       256},
      {"CMYK", {.width = 2400, .height = 1800, .noise = 10, .cmyk = true}, 256, 192},
      {"with a profile", {.width = 2400, .height = 1800, .noise = 10, .profile = true}, 256, 192},
      {"grey", {.width = 2400, .height = 1800, .bands = 1, .noise = 10}, 256, 192},
  };
  for (const Case& c : cases) {
    const std::string bytes = drawPicture(c.drawing, ".jpg");
    const auto fast = Thumbnails::decode(Request{"p", 256}, bytes);
    const auto gentle = Images::thumbnail(bytes, 256, Images::Prescale::gentle);
    const auto reference = gentle ? Images::bitmap(*gentle) : std::nullopt;
    ASSERT_TRUE(fast && reference) << c.name;
    // Both sizes are asserted before the loop, because it walks the reference buffer with the
    // index range of the other one.
    ASSERT_EQ(fast->width, c.width) << c.name;
    ASSERT_EQ(fast->height, c.height) << c.name;
    ASSERT_EQ(reference->width, c.width) << c.name;
    ASSERT_EQ(reference->height, c.height) << c.name;
    double difference = 0;
    for (std::size_t i = 0; i < fast->rgba.size(); ++i) {
      difference += std::abs(int{fast->rgba[i]} - int{reference->rgba[i]});
    }
    // A turned or wrongly converted picture differs by tens of levels on average.
    EXPECT_LT(difference / static_cast<double>(fast->rgba.size()), 3.0) << c.name;
  }
}

TEST_F(ThumbnailsTest, ARepeatedRequestDecodesOnceAndANewRevisionOnlyReadsTheDigest) {
  const Request first = Request::edge(id, 40, 2, 1);
  const Answer answer = load(first);
  ASSERT_TRUE(answer.arrived);
  ASSERT_TRUE(answer.picture) << answer.error.value_or("");
  // 400 × 300 fitted to an edge of 80 gives 80 × 60, at four bytes a pixel.
  EXPECT_EQ(answer.picture->width, 80);
  EXPECT_EQ(answer.picture->height, 60);
  EXPECT_EQ(answer.picture->rgba.size(), 80u * 60 * 4);
  EXPECT_EQ(thumbnails->decodeCount(), 1);

  Thumbnails::Picture again;
  // The scheduler is not run between this call and the check, so the picture can only have come
  // from within the call itself.
  thumbnails->image(first, [&](Thumbnails::Picture p) { again = std::move(p); });
  EXPECT_EQ(again, answer.picture) << "answered at once from the cache";

  const Request second = Request::edge(id, 40, 2, 2);
  // The slot holds the right pixels but was validated for revision 1, so the lookup misses.
  // Loading then finds the digest unchanged and keeps the picture, which is why the decode count
  // stays at 1.
  EXPECT_EQ(thumbnails->cached(second), nullptr);
  EXPECT_EQ(load(second).picture, answer.picture);
  EXPECT_EQ(thumbnails->decodeCount(), 1);
  EXPECT_EQ(thumbnails->cached(second), answer.picture);
  EXPECT_EQ(thumbnails->cached(first), nullptr) << "one slot, now validated for revision 2";

  // Two views asking at once share one load.
  const Request larger = Request::edge(id, 100, 1, 1);
  int answers = 0;
  for (int view = 0; view < 2; ++view) {
    // Edge 100 is a new key and needs one decode. Both requests are made before the scheduler
    // runs, so two callbacks raise the count from 1 to 2, not to 3.
    thumbnails->image(larger, [&](Thumbnails::Picture p) { answers += p ? 1 : 0; });
  }
  scheduler.runUntilIdle();
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(thumbnails->decodeCount(), 2);
}

TEST_F(ThumbnailsTest, NewBytesAreDecodedAgainAndADeletedPictureEmptiesItsSlot) {
  const Request request = Request::edge(id, 64, 1, 1);
  ASSERT_TRUE(load(request).picture);
  const std::string heic = drawPicture({.width = 300, .height = 400, .noise = 30}, ".heic");
  // The id stays the same while the bytes behind it change. The request, revision included, is
  // also the same as before, so a fresh decode shows that the refreshing call compares the stored
  // digest instead of relying on the revision.
  library->transaction([&] {
    AttachmentStore(*library).installEncoding(id, Library::digest(heic), heic, true, false);
  });
  const Answer replaced = load(request);
  ASSERT_TRUE(replaced.picture);
  // The landscape photo would be 64 × 48 at this edge, so a height of 64 can only come from the
  // new portrait.
  EXPECT_EQ(replaced.picture->height, 64) << "the new bytes, a portrait";
  EXPECT_EQ(thumbnails->decodeCount(), 2);

  // A missing row is a valid answer, not a failure: the callback still runs, with no picture and
  // no error, and the old picture leaves the cache.
  library->query("DELETE FROM asset WHERE id=?", {id});
  const Answer gone = load(request);
  EXPECT_TRUE(gone.arrived);
  EXPECT_EQ(gone.picture, nullptr);
  EXPECT_EQ(gone.error, std::nullopt);
  EXPECT_EQ(thumbnails->cached(request), nullptr);

  const std::string junk = AttachmentStore(*library).store("not a picture");
  EXPECT_EQ(load(Request::edge(junk, 64, 1, 1)).error, "Couldn’t read this image.");
}

TEST_F(ThumbnailsTest, AFailingReadIsTriedAgainAfterAQuarterSecondAndASecond) {
  const std::filesystem::path path = folder / "library.sqlite3";
  const std::filesystem::path aside = folder / "aside.sqlite3";
  // The reader opens its own connection by path: while the file is away, reading fails.
  std::filesystem::rename(path, aside);
  // Kept outside the load helper because the answer comes only after the clock has moved.
  Answer answer;
  thumbnails->refreshedImage(Request::edge(id, 32, 1, 1),
                             [&](Thumbnails::Picture p, std::optional<std::string> e) {
                               answer = {true, std::move(p), std::move(e)};
                             });
  // The first attempt fails here and the second 250 ms later, both while the file is away. Neither
  // failure is reported, since another attempt is still to come.
  scheduler.runUntilIdle();
  scheduler.advance(250ms);
  EXPECT_FALSE(answer.arrived);
  std::filesystem::rename(aside, path);
  // Stopping 1 ms short and then adding it pins the third attempt to one full second after the
  // second. The file is back by then, so that attempt succeeds.
  scheduler.advance(999ms);
  EXPECT_FALSE(answer.arrived);
  scheduler.advance(1ms);
  ASSERT_TRUE(answer.arrived);
  EXPECT_TRUE(answer.picture) << answer.error.value_or("");
}

// With no path there is no file for a second connection to open, so the read has to go through the
// library's own connection.
TEST(ThumbnailsInMemory, ALibraryWithoutAFileIsReadOnTheMainQueue) {
  auto library = Library::open(std::nullopt);
  ManualScheduler scheduler;
  Thumbnails thumbnails(*library, scheduler);
  const std::string id = AttachmentStore(*library).store(drawPicture({.noise = 30}, ".png"));
  Thumbnails::Picture picture;
  thumbnails.image(Request::filling(id, 32, 32, 1, 1), [&](auto p) { picture = std::move(p); });
  scheduler.runUntilIdle();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->height, 32) << "a 64 × 48 picture filling 32 × 32 is 43 × 32";
  // Covering 32 × 32 is decided by the height: 64 × 32/48 is 42.67, rounded to 43.
  EXPECT_EQ(picture->width, 43);
}

TEST(ThumbnailsLifetime, WorkInFlightReportsToNobodyOnceTheCacheIsGone) {
  auto library = Library::open(std::nullopt);
  ManualScheduler scheduler;
  auto thumbnails = std::make_unique<Thumbnails>(*library, scheduler);
  const std::string id = AttachmentStore(*library).store(drawPicture({.noise = 30}, ".png"));
  bool called = false;
  thumbnails->image(Request::edge(id, 32, 1, 1), [&](auto) { called = true; });
  // The cache is destroyed after the work is queued and before it runs. The scheduler outlives it,
  // so the queued work still executes and must notice that its owner is gone before calling back.
  thumbnails.reset();
  scheduler.runUntilIdle();
  EXPECT_FALSE(called);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
