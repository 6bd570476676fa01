/*
 * Checks the notice that appears when iCloud storage is full, against a fake cloud whose snapshots
 * and answers the tests set. The view reads a snapshot through the binding, shows or drops its
 * notice, and sends a refresh when its button is clicked. Its height for a width is 0 while there
 * is nothing to show, so it takes no room.
 */
#include "Quorl/Canvas/Widgets/CloudStorageNoticeView.hpp"

#include "tests/Workspace/CloudTestSupport.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::FakeCloud;

const CloudSnapshot fullState{.linked = true,
                              .status = "iCloud storage is full. Changes are saved on this device.",
                              .storageFull = true,
                              .wasEnabled = true};

TEST(CloudStorageNoticeView, RetriesAndGoesWhenTheStorageIsNoLongerFull) {
  FakeCloud cloud;
  cloud.state = fullState;
  CloudStorageNoticeView notice(cloud.binding());
  std::vector<bool> shown;
  // The callback is set after construction, so the notice already standing is not recorded. The
  // first entry is therefore the change to hidden.
  notice.shownChanged = [&](bool on) { shown.push_back(on); };
  ASSERT_TRUE(notice.notice());
  EXPECT_EQ(notice.textLabel()->text().toStdString(), fullState.status);
  EXPECT_GT(notice.heightForWidth(600), 0);

  // The retry clears the condition at once and starts again: the notice goes.
  cloud.answer = [&](const std::string&) {
    // This snapshot leaves storageFull out, and that ends the notice although a start is still
    // running.
    cloud.set(
        {.linked = true, .starting = true, .status = "Connecting to iCloud", .wasEnabled = true});
  };
  QTest::mouseClick(notice.retryButton(), Qt::LeftButton);
  EXPECT_EQ(cloud.calls, std::vector<std::string>{"refresh"});
  EXPECT_FALSE(notice.notice());
  EXPECT_EQ(notice.heightForWidth(600), 0);
  EXPECT_EQ(shown, std::vector<bool>{false});

  // Refused again: it returns; while a start runs its button waits.
  CloudSnapshot again = fullState;
  again.starting = true;
  cloud.set(again);
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
  EXPECT_FALSE(notice.retryButton()->isEnabled());
}

TEST(CloudStorageNoticeView, MovesTheButtonUnderTheSentenceWhenNarrow) {
  FakeCloud cloud;
  cloud.state = fullState;
  CloudStorageNoticeView notice(cloud.binding());
  notice.show();
  // No layout surrounds the notice here, so the test gives it the height it asks for at that
  // width.
  notice.resize(900, notice.heightForWidth(900));
  EXPECT_EQ(notice.arrangement(900), CloudStorageNotice::Arrangement::row);
  // The button begins above the text's lower edge and to the right of its left edge, so the two
  // share a row.
  EXPECT_LT(notice.retryButton()->geometry().top(), notice.textLabel()->geometry().bottom());
  EXPECT_GT(notice.retryButton()->geometry().left(), notice.textLabel()->geometry().left());

  notice.resize(240, notice.heightForWidth(240));
  EXPECT_EQ(notice.arrangement(240), CloudStorageNotice::Arrangement::stacked);
  EXPECT_GE(notice.retryButton()->geometry().top(), notice.textLabel()->geometry().bottom());
  EXPECT_EQ(notice.retryButton()->geometry().left(), 0);
  EXPECT_LE(notice.textLabel()->geometry().right(), 240);
}

TEST(CloudStorageNoticeView, NothingForAReplicaThatIsNotLinked) {
  FakeCloud cloud;
  CloudSnapshot unlinked = fullState;
  // The storage still counts as full in this snapshot; the missing link alone must suppress the
  // notice.
  unlinked.linked = false;
  cloud.state = unlinked;
  CloudStorageNoticeView notice(cloud.binding());
  EXPECT_FALSE(notice.notice());
  EXPECT_EQ(notice.heightForWidth(600), 0);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
