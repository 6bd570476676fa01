/*
 * Checks the bar over a chat in the trash: when it shows, how it presents an unsent draft, and
 * what restoring does on success and on failure. The fixture files chat "A" in the trash and then
 * builds the bar on that window. Its helpers change the filing, the draft and the target through
 * the workspace, and the tests look at the bar right afterwards without running the event loop
 * themselves, so the bar has to follow at once.
 */
#include "Quorl/Canvas/Widgets/TrashBarView.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/AssetStripView.hpp"
#include "Quorl/Workspace/Trash.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The first window shows chat "A", in the Trash since a fixed date.
class TrashBarViewTest : public ::testing::Test {
 protected:
  // Twelve days ago: restoring does not find it expired.
  const Date trashed = Date::now().adding(-12 * 86'400);

  TrashBarViewTest() {
    // Set on the class before a bar exists, so that the bar can build its strip of pictures
    // without naming AssetStripView itself.
    TrashBarView::setAssetStripFactory(
        [](const std::vector<std::string>& pictures, const std::vector<Attachment>& files,
           QWidget* parent) -> QWidget* { return new AssetStripView(pictures, files, parent); });
    window = fixture.startOnOneChat();
    // Filed before the bar is built, so the bar starts on a chat that is already in the trash.
    file(Place{.status = ChatStatus::trash, .trashedAt = trashed});
    bar = std::make_unique<TrashBarView>(window);
    bar->resize(900, bar->sizeHint().height());
    bar->show();
  }
  // Written to the library and to the store in memory, so that the two agree when the chat is
  // restored.
  void file(const Place& place) {
    ChatStore(window->store().library()).save(place, "A");
    window->store().setPlace("A", place);
  }
  // An empty list becomes no images at all, so draft("") leaves nothing unsent and the disclosure
  // goes away.
  void draft(std::string text, std::vector<std::string> pictures = {}) {
    Draft next = window->draft().get();
    next.text = std::move(text);
    next.images = pictures.empty() ? std::nullopt : std::optional(std::move(pictures));
    window->setDraft(std::move(next));
  }
  void aim(DraftTarget target) {
    ChatEditor next = window->editor().get();
    next.target = std::move(target);
    window->setEditor(std::move(next));
  }
  // Judged within the bar, so it holds even while the bar itself is hidden. A null widget counts
  // as not shown.
  bool shows(QWidget* widget) const { return widget && widget->isVisibleTo(bar.get()); }

  // Destroyed in reverse order: the bar goes first, while the window and the fixture still stand.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window;
  std::unique_ptr<TrashBarView> bar;
};

TEST_F(TrashBarViewTest, AnEmptyDraftShowsTheBannerAlone) {
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(shows(bar->disclosure()));
  // The date on the label is the day of trashing plus the fixed lifetime, not a span counted from
  // today.
  EXPECT_EQ(bar->expiryLabel()->text().toStdString(),
            "Deletes " + TrashBar::abbreviatedDate(trashed.adding(Place::trashLifetime)));
  EXPECT_TRUE(shows(bar->expiryLabel()));
  EXPECT_TRUE(shows(bar->restoreButton()));
}

TEST_F(TrashBarViewTest, AnUnsentDraftIsTitledByItsTargetAndShowsWhatItHolds) {
  struct Case {
    const char* name;
    DraftTarget target;
    std::string text;
    std::vector<std::string> pictures;
    std::string title;
  };
  // Only an edit gets its own title. The last case has no text, so a picture alone must count as
  // an unsent draft.
  const std::vector<Case> cases = {
      {"an edit", DraftTarget::edit("A-p"), "Reworded", {}, "Unsent edit"},
      {"a reply", DraftTarget::reply("A-r"), "Follow-up", {}, "Unsent draft"},
      {"at the root, a picture alone", DraftTarget::root(), "", {"picture-1"}, "Unsent draft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aim(c.target);
    draft(c.text, c.pictures);
    ASSERT_TRUE(shows(bar->disclosure()));
    EXPECT_EQ(bar->disclosure()->text().toStdString(), c.title);
    // Collapsed at first; opening it shows the text, the strip, or both.
    EXPECT_FALSE(shows(bar->draftText()));
    bar->disclosure()->setChecked(true);
    EXPECT_EQ(shows(bar->draftText()), !c.text.empty());
    EXPECT_EQ(bar->draftText()->toPlainText().toStdString(), c.text);
    EXPECT_TRUE(bar->draftText()->isReadOnly());
    EXPECT_EQ(shows(bar->assetStrip()), !c.pictures.empty());
    if (!c.pictures.empty()) {
      EXPECT_EQ(dynamic_cast<AssetStripView&>(*bar->assetStrip()).tiles().size(), 1u);
    }
    // The cases share one bar. It is closed and emptied so that the next one can check that its
    // draft starts collapsed.
    bar->disclosure()->setChecked(false);
    draft("");
  }
  EXPECT_FALSE(shows(bar->disclosure()));
}

TEST_F(TrashBarViewTest, APlaceWithoutAnExpiryDateShowsNoExpiry) {
  // Without trashedAt there is no day to count the lifetime from.
  file(Place{.status = ChatStatus::trash});
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(shows(bar->expiryLabel()));
}

TEST_F(TrashBarViewTest, RestoreBringsTheChatBackAndAFailureShowsInTheNoticeLine) {
  Library& library = window->store().library();
  // Makes the write of the place fail with a message of its own, which must reach the notice
  // unchanged. A temporary trigger belongs to one SQLite connection, so the restore has to write
  // through the same one.
  library.script("CREATE TEMP TRIGGER refuse_place BEFORE INSERT ON place "
                 "BEGIN SELECT RAISE(ABORT,'The disk is full'); END");
  QTest::mouseClick(bar->restoreButton(), Qt::LeftButton);
  EXPECT_EQ(window->notice().get(), "The disk is full");
  // A failed write must not take the chat out of the trash in memory either.
  EXPECT_TRUE(window->isInTrash());
  EXPECT_TRUE(bar->isVisible());

  // With the trigger gone, a second click on the same button succeeds: the failure left the bar
  // usable.
  library.script("DROP TRIGGER refuse_place");
  QTest::mouseClick(bar->restoreButton(), Qt::LeftButton);
  EXPECT_EQ(window->notice().get(), "Restored chat");
  EXPECT_FALSE(window->isInTrash());
  // The bar follows the filing at once, and gives way to a comparison of replies.
  EXPECT_FALSE(bar->isVisible());
  file(Place{.status = ChatStatus::trash, .trashedAt = trashed});
  EXPECT_TRUE(bar->isVisible());
  window->setComparison(std::pair<std::string, std::string>("A-r", "A-r"));
  EXPECT_FALSE(bar->isVisible());
  window->setComparison(std::nullopt);
  EXPECT_TRUE(bar->isVisible());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
