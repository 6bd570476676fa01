/*
 * Checks the storage figures and the optimisation texts of the attachment settings.
 * AttachmentStorage reads its byte counts from the library on refresh() and takes progress and
 * outcome from the ImageOptimization it shares with the fixture. The tests therefore write rows to
 * the library or set the optimisation's values directly, then read the texts back. Dropping a
 * table is how they provoke a read error.
 */
#include "Quorl/Settings/AttachmentStorage.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/ImageOptimization.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(ByteCountTest, FileSizesUseDecimalUnitsAndSpellZero) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Units step by 1000 and rounding can carry into the next one: 999,499 gives 999 KB, but 999,500
  // rounds to 1000 KB and is written 1 MB. KB has no decimals, MB at most one and GB up to two,
  // with trailing zeros dropped, so 1,048,576 is 1 MB.
  for (const Case& c : std::vector<Case>{{0, "Zero KB"},
                                         {1, "1 byte"},
                                         {999, "999 bytes"},
                                         {1000, "1 KB"},
                                         {1499, "1 KB"},
                                         {999'499, "999 KB"},
                                         {999'500, "1 MB"},
                                         {1'048'576, "1 MB"},
                                         {4'800'000, "4.8 MB"},
                                         {12'345'678, "12.3 MB"},
                                         {1'250'000'000, "1.25 GB"},
                                         {3'000'000'000'000, "3 TB"}}) {
    EXPECT_EQ(formatByteCount(c.bytes, "en_US"), c.text) << c.bytes;
  }
  EXPECT_EQ(formatByteCount(4'800'000, "de_DE"), "4,8 MB");
}

class AttachmentStorageTest : public ::testing::Test {
 protected:
  AttachmentStorageTest() {
    // The messages added by refer() belong to this chat, so it has to exist first.
    library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
  }
  // A message of the chat that shows the attachments.
  void refer(const std::vector<std::string>& ids) {
    // The counter gives every message its own id, so refer() can be called repeatedly in one test.
    Message message =
        testing::messageNamed("M" + std::to_string(++messages), std::nullopt, Role::user);
    message.info.images = ids;
    ChatStore(*library).insert(message, "C");
  }

  int messages = 0;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  ManualScheduler scheduler;
  ImageOptimization optimization{*library, scheduler};
  AttachmentStorage storage{*library, optimization};
};

TEST_F(AttachmentStorageTest, FiguresAreReadOnRefreshAndAFailureKeepsWhatWasNotRead) {
  // No value means not read yet, which is different from the 0 that an empty library gives after
  // refresh().
  EXPECT_EQ(storage.total(), std::nullopt);
  storage.refresh();
  EXPECT_EQ(storage.total(), 0);
  EXPECT_EQ(storage.recoveryBytes(), 0);

  AttachmentStore attachments(*library);
  // The sizes 2500 and 1 tell the two figures apart: the attachment shown in a message counts
  // towards the total, and the one listed in cloud_spare counts as recovery bytes.
  const std::string shown = attachments.store(std::string(2500, 's'));
  const std::string spare = attachments.store(std::string(1, 'r'));
  refer({shown});
  library->query("INSERT INTO cloud_spare VALUES(?)", {spare});
  storage.refresh();
  EXPECT_EQ(storage.total(), 2500);
  EXPECT_EQ(storage.recoveryBytes(), 1);
  EXPECT_EQ(storage.readError(), std::nullopt);

  // While a run goes the figures wait for its end.
  optimization.running.set(true);
  library->query("DELETE FROM cloud_spare");
  storage.refresh();
  // The row is already gone, so a figure of 0 here would mean that refresh() had read during the
  // run.
  EXPECT_EQ(storage.recoveryBytes(), 1);
  optimization.running.set(false);

  library->query("DROP TABLE cloud_spare");
  // Showing the spare attachment raises the total to 2500 + 1 = 2501. The total is read before the
  // dropped table is reached, so it is updated, while the recovery figure stays at its last value,
  // 1.
  refer({spare});
  storage.refresh();
  EXPECT_EQ(storage.total(), 2501) << "the figure read before the failure is kept";
  EXPECT_EQ(storage.recoveryBytes(), 1);
  ASSERT_TRUE(storage.readError());
  EXPECT_EQ(storage.errorLine(), storage.readError());
}

TEST_F(AttachmentStorageTest, ProgressAndOutcomeFollowTheOptimisation) {
  EXPECT_EQ(AttachmentStorage::explanation("en_US"),
            "Replaces images across your chats with smaller HEIC copies, up to 1,600 pixels on "
            "the long edge. Fine text and detail may soften.");
  EXPECT_EQ(storage.outcome(), std::nullopt) << "before any run";
  optimization.run();
  // The total is at least 1, so that a progress bar never gets an empty range.
  EXPECT_EQ(storage.progressTotal(), 1) << "nothing to look at still makes a bar";
  EXPECT_EQ(storage.outcome(), "No images needed optimization.");

  struct Case {
    int replaced;
    std::int64_t saved;
    std::optional<std::string> error;
    std::string outcome;
  };
  // Replaced images count more than an error: with one replaced, "Disk full." does not change the
  // outcome. With none replaced, the error decides between "No images were changed." and "No
  // images needed optimization."
  for (const Case& c : std::vector<Case>{
           {3, 1'048'576, std::nullopt, "Optimized 3 · saved " + formatByteCount(1'048'576)},
           {1, 4'800'000, "Disk full.", "Optimized 1 · saved " + formatByteCount(4'800'000)},
           {0, 0, "Disk full.", "No images were changed."},
           {0, 0, std::nullopt, "No images needed optimization."}}) {
    optimization.replaced.set(c.replaced);
    optimization.savedBytes.set(c.saved);
    optimization.error.set(c.error);
    EXPECT_EQ(storage.outcome(), c.outcome);
  }

  optimization.running.set(true);
  optimization.checked.set(2);
  optimization.total.set(5);
  EXPECT_EQ(storage.progressLabel(), "Checked 2 of 5 images");
  EXPECT_EQ(storage.progressTotal(), 5);
  // The outcome of the last run is hidden while a new one goes.
  EXPECT_EQ(storage.outcome(), std::nullopt);

  // The optimisation's error comes before a read error.
  optimization.running.set(false);
  // Makes refresh() fail, so that both errors exist and their precedence can be seen.
  library->query("DROP TABLE cloud_spare");
  storage.refresh();
  optimization.error.set("Disk full.");
  EXPECT_EQ(storage.errorLine(), "Disk full.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
