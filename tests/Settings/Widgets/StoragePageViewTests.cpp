/*
 * Checks the storage page's figures and its image optimisation against a real library. The tests
 * write attachments and rows first and open the page after, since it is then that the figures are
 * read. A click only starts a run; the work moves on when the fixture's scheduler is run, which
 * lets a test look at the page in between.
 */
#include "Quorl/Settings/Widgets/StoragePageView.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/ImageOptimization.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class StoragePageViewTest : public ::testing::Test {
 protected:
  // A message of chat "A" that shows the pictures.
  void refer(const std::vector<std::string>& ids) {
    Message message = testing::messageNamed("shown", std::nullopt, Role::user);
    message.info.images = ids;
    ChatStore(window->store().library()).insert(message, "A");
  }
  void open() {
    page = std::make_unique<StoragePageView>(*window);
    page->resize(560, 500);
    page->show();
  }
  // Asks whether the widget would show if the page did, so the answer depends on what the page has
  // hidden and not on the page being on screen.
  bool shown(QWidget* widget) const { return widget->isVisibleTo(page.get()); }

  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  std::unique_ptr<StoragePageView> page;
};

TEST_F(StoragePageViewTest, AnEmptyLibraryShowsZeroAndNoRecoveryRow) {
  open();
  EXPECT_EQ(page->referenced()->text(), "Zero KB");
  EXPECT_TRUE(shown(page->referencedRow()));
  EXPECT_FALSE(shown(page->recoveryRow()));
  EXPECT_FALSE(shown(page->progress()));
  EXPECT_FALSE(shown(page->outcome()));
}

TEST_F(StoragePageViewTest, AnOptimisationShowsProgressThenItsOutcomeAndTheFiguresAgain) {
  Library& library = window->store().library();
  // Large enough to be looked at; not a picture, so it is left as it is.
  const std::string photo(40000, 'p');
  const std::string big = AttachmentStore(library).store(photo);
  // One byte long, which gives the "1 byte" expected below. The row in `cloud_spare` is what makes
  // it count towards the recovery figure.
  const std::string spare = AttachmentStore(library).store("r");
  refer({big});
  library.query("INSERT INTO cloud_spare VALUES(?)", {spare});
  open();
  EXPECT_EQ(page->referenced()->text().toStdString(),
            formatByteCount(static_cast<std::int64_t>(photo.size())));
  EXPECT_EQ(page->recovery()->text(), "1 byte");
  EXPECT_TRUE(shown(page->recoveryRow()));

  QTest::mouseClick(page->optimize(), Qt::LeftButton);
  EXPECT_FALSE(page->optimize()->isEnabled());
  EXPECT_TRUE(shown(page->progress()));
  // One picture is to be looked at: the large one counts, the single byte does not. None is done
  // yet, because the scheduler has not run since the click.
  EXPECT_EQ(page->progress()->maximum(), 1);
  EXPECT_EQ(page->progress()->value(), 0);

  // Closing and reopening the page during the run shows the run as it stands.
  page.reset();
  open();
  EXPECT_TRUE(shown(page->progress()));
  EXPECT_FALSE(page->optimize()->isEnabled());

  fixture.scheduler.runUntilIdle();
  EXPECT_TRUE(page->optimize()->isEnabled());
  EXPECT_FALSE(shown(page->progress()));
  EXPECT_EQ(page->outcome()->text(), "No images needed optimization.");
  EXPECT_TRUE(shown(page->outcome()));
  EXPECT_EQ(page->recovery()->text(), "1 byte");
  // Changed behind the page's back, so the row can only disappear if the end of the next run reads
  // the figures again.
  library.query("DELETE FROM cloud_spare");
  QTest::mouseClick(page->optimize(), Qt::LeftButton);
  fixture.scheduler.runUntilIdle();
  EXPECT_FALSE(shown(page->recoveryRow())) << "the figures are read again when a run ends";
}

TEST_F(StoragePageViewTest, AFigureThatCantBeReadIsSaid) {
  // Without the table the recovery figure cannot be read, while the referenced one does not need
  // it.
  window->store().library().query("DROP TABLE cloud_spare");
  open();
  EXPECT_TRUE(shown(page->error()));
  EXPECT_FALSE(page->error()->text().isEmpty());
  EXPECT_TRUE(shown(page->referencedRow())) << "the figure read before the failure shows";
  EXPECT_FALSE(shown(page->recoveryRow()));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
