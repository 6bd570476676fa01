/*
 * Runs the optimiser that re-encodes attached pictures and checks the progress it publishes. The
 * fixture gives each test its own library and a scheduler pumped by hand, so a test can change the
 * database after run() has counted its candidates and before the work is done. Pictures are stored
 * as attachments and named in a draft, and the results are read back from the counters and the
 * stored bytes.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/ImageOptimization.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Archive/PictureFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::drawPicture;
using testing::paddedTo;

class ImageOptimizationTest : public ::testing::Test {
 protected:
  ImageOptimizationTest() {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
  }
  // A draft naming the pictures, as the composer stores one.
  void draftNaming(const std::vector<std::string>& ids) {
    std::string list;
    // The comma goes before every id but the first, so ids a and b give "a","b". Nothing is
    // escaped, so an id must not contain a quote.
    for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
    library->query("INSERT OR REPLACE INTO draft(chat,target,value) VALUES('C','composer',?)",
                   {"{\"images\":[" + list + "]}"});
  }

  // Members are built from top to bottom and destroyed in reverse, so the optimiser, which is
  // given the other two, has to stay last.
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  ManualScheduler scheduler;
  ImageOptimization optimization{*library, scheduler};
};

TEST_F(ImageOptimizationTest, ARunReplacesWhatShrinksAndCountsEveryCandidate) {
  const std::string photo = drawPicture({.width = 1200, .height = 900, .noise = 30}, ".png");
  const std::string big = AttachmentStore(*library).store(photo);
  const std::string unreadable = AttachmentStore(*library).store(paddedTo("not a picture", 40000));
  const std::string gone = AttachmentStore(*library).store(paddedTo("deleted meanwhile", 40000));
  const std::string small = AttachmentStore(*library).store(drawPicture({}, ".png"));
  draftNaming({big, unreadable, gone, small});

  // Declared before the connection whose callback fills it, so it outlives that connection.
  std::vector<bool> runningSeen;
  ScopedConnection watch =
      optimization.running.changed.connect([&](bool value) { runningSeen.push_back(value); });
  bool finished = false;
  optimization.run([&] { finished = true; });
  optimization.run([&] { ADD_FAILURE() << "a second start while running does nothing"; });
  EXPECT_EQ(optimization.total.get(), 3) << "the small picture is no candidate";
  // Deleted after the count and before the work: it still counts as checked, and its absence is no
  // error.
  library->query("DELETE FROM asset WHERE id=?", {gone});
  scheduler.runUntilIdle();

  EXPECT_TRUE(finished);
  EXPECT_EQ(runningSeen, (std::vector<bool>{true, false}));
  EXPECT_TRUE(optimization.hasRun.get());
  EXPECT_EQ(optimization.checked.get(), 3);
  EXPECT_EQ(optimization.replaced.get(), 1);
  const std::string now = AttachmentStore(*library).bytes(big);
  EXPECT_TRUE(Picture::isHEIC(now));
  // Both sizes are unsigned, so they are cast before subtracting.
  EXPECT_EQ(optimization.savedBytes.get(),
            static_cast<std::int64_t>(photo.size()) - static_cast<std::int64_t>(now.size()));
  EXPECT_EQ(library->query("SELECT dirty FROM asset_encoding WHERE id=?", {big}).front().front(),
            "1");
  EXPECT_EQ(optimization.error.get(), std::nullopt);

  // The copy made before is not made again.
  optimization.run();
  scheduler.runUntilIdle();
  // The counters start again with each run. Of the four pictures one is deleted and one too small,
  // which leaves two to check.
  EXPECT_EQ(optimization.checked.get(), 2);
  EXPECT_EQ(optimization.replaced.get(), 0);
  EXPECT_EQ(AttachmentStore(*library).bytes(big), now);
}

TEST_F(ImageOptimizationTest, ALibraryWithoutCandidatesEndsAtOnceAndAnErrorEndsTheRun) {
  optimization.run();
  // The scheduler isn't pumped here: with nothing to do, run() finishes before it returns.
  EXPECT_FALSE(optimization.running.get());
  EXPECT_TRUE(optimization.hasRun.get());
  EXPECT_EQ(optimization.total.get(), 0);
  EXPECT_EQ(optimization.checked.get(), 0);

  // A damaged draft names nothing; a failing database ends the run with its sentence.
  library->query("INSERT INTO draft(chat,target,value) VALUES('C','edit:x','{\"images\":')");
  draftNaming({AttachmentStore(*library).store(paddedTo("picture", 40000))});
  library->query("DROP TABLE asset_encoding");
  optimization.run();
  EXPECT_FALSE(optimization.running.get());
  EXPECT_TRUE(optimization.hasRun.get());
  ASSERT_TRUE(optimization.error.get());
  EXPECT_NE(optimization.error.get()->find("asset_encoding"), std::string::npos);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
