/*
 * Drives the attachment strip and the view of a reply's pictures against a workspace from the test
 * fixture. A test stores bytes in the library, names them by id in the draft or in the view's
 * constructor, shows the view and settles it. It then clicks or drags the real child widgets and
 * reads the effect from the workspace: the draft, the lightbox, the file preview or the notice.
 * Widgets are read after settling, because pictures load through the fixture's scheduler and Qt's
 * event queue.
 */
#include "Quorl/Composer/Widgets/AttachmentStripView.hpp"

#include "Quorl/Composer/Widgets/AssetSymbols.hpp"
#include "Quorl/Composer/Widgets/MadePicturesView.hpp"
#include "Quorl/Composer/Widgets/ThumbnailView.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/FilePreviews.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

// Encodes a flat picture in memory. Tests vary size and colour so that the bytes differ, and with
// them the ids that the library derives from the bytes.
std::string pngOf(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

// The members are initialised in this order and depend on it: the workspace comes from the
// fixture, and the library is a reference into the workspace's store.
struct Strip {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  Library& library = workspace->store().library();

  // The id returned is the digest of the bytes, so a test can work it out with Library::digest
  // before anything is stored.
  std::string store(const std::string& bytes) {
    return library.transaction([&] { return AttachmentStore(library).store(bytes); });
  }
  // Replaces both lists whole instead of adding to them, so an empty argument leaves an empty list
  // in the draft.
  void attach(std::vector<std::string> pictures, std::vector<Attachment> files) {
    workspace->attachments().editAttachments([&](Draft& draft, Library&) {
      draft.images = pictures;
      draft.files = files;
    });
  }
  std::vector<std::string> pictures() const {
    return workspace->draft().get().images.value_or(std::vector<std::string>{});
  }
  // Scheduler work goes first because it may post Qt events, which are handled next. Objects
  // released with deleteLater need the explicit last call, since processEvents outside a running
  // event loop leaves them alive.
  void settle() {
    fixture.scheduler.runUntilIdle();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST(AttachmentStripView, ShowsFilesThenPicturesAndItsControlsEditTheDraft) {
  Strip strip;
  const std::string red = strip.store(pngOf({300, 200}, Qt::red));
  const std::string green = strip.store(pngOf({200, 300}, Qt::green));
  const std::string blue = strip.store(pngOf({100, 100}, Qt::blue));
  const Attachment notes{strip.store("notes"), "notes.txt", Attachment::Kind::text};
  const Attachment paper{strip.store("%PDF-1.4"), "paper.pdf", Attachment::Kind::pdf};
  strip.attach({red, green, blue}, {notes, paper});

  // Given no lists of its own, the view shows and edits the workspace's draft.
  AttachmentStripView view(strip.workspace);
  view.resize(700, view.sizeHint().height());
  view.show();
  strip.settle();

  // These sizes are asserted, not just expected, because the lines below index into both lists.
  ASSERT_EQ(view.chips().size(), 2u);
  ASSERT_EQ(view.cells().size(), 3u);
  EXPECT_EQ(view.chips()[0]->accessibleName(), "Attached notes.txt");
  EXPECT_EQ(view.chips()[1]->removeButton()->accessibleName(), "Remove paper.pdf");
  // Files first, then pictures, left to right.
  EXPECT_LT(view.chips()[1]->x(), view.cells()[0]->x());
  EXPECT_NE(view.cells()[0]->removeButton(), nullptr);
  // The first picture has no move button, as there is no earlier place for it.
  EXPECT_EQ(view.cells()[0]->moveButton(), nullptr);
  EXPECT_EQ(view.cells()[2]->moveButton()->accessibleName(), "Move image earlier");
  EXPECT_FALSE(view.cells()[0]->thumbnail().image().isNull());
  EXPECT_EQ(view.cells()[0]->thumbnail().accessibleName(), "Enlarge image 1");

  // Move the third picture earlier, remove the first.
  view.cells()[2]->moveButton()->click();
  strip.settle();
  // Moving index 2 one place earlier turns red, green, blue into red, blue, green.
  EXPECT_EQ(strip.pictures(), (std::vector<std::string>{red, blue, green}));
  // The cells are fetched again after each edit. Settling runs deferred deletes, so a cell pointer
  // kept from before could dangle.
  ASSERT_EQ(view.cells().size(), 3u);
  view.cells()[0]->removeButton()->click();
  strip.settle();
  EXPECT_EQ(strip.pictures(), (std::vector<std::string>{blue, green}));
  view.chips()[0]->removeButton()->click();
  strip.settle();
  EXPECT_EQ(strip.workspace->draft().get().files, std::vector<Attachment>{paper});

  // A press on a picture opens the viewer on the strip's pictures at its place.
  QTest::mouseClick(&view.cells()[1]->thumbnail(), Qt::LeftButton);
  // The viewer gets both remaining ids and a place counted from 0, while the accessible names
  // count from 1.
  EXPECT_EQ(strip.workspace->lightbox().get(), (PicturePreview{{blue, green}, 1}));
  // A press on a file asks for its preview.
  view.chips()[0]->button().click();
  // With the notes removed, the chip at index 0 is now the paper.
  EXPECT_EQ(strip.workspace->filePreviews().previewFile().get(), paper);
}

TEST(AttachmentStripView, APictureDraggedAlongTheStripMovesThere) {
  Strip strip;
  std::vector<std::string> ids;
  for (QColor color : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
    ids.push_back(strip.store(pngOf({64, 64}, color)));
  }
  strip.attach(ids, {});
  AttachmentStripView view(strip.workspace);
  view.resize(600, view.sizeHint().height());
  view.show();
  strip.settle();

  // This reference is used only up to the release, before settle can replace the cells.
  ThumbnailView& first = view.cells()[0]->thumbnail();
  // The pressed widget gets the whole drag, so the point over the third picture is converted into
  // the first picture's coordinates and lies outside its bounds.
  const QPoint target =
      first.mapFromGlobal(view.cells()[2]->thumbnail().mapToGlobal(QPoint(36, 24)));
  QTest::mousePress(&first, Qt::LeftButton, {}, QPoint(36, 24));
  // A short move from 36 to 60 precedes the jump to the target, so the view sees a drag in steps.
  QTest::mouseMove(&first, QPoint(60, 24));
  QTest::mouseMove(&first, target);
  QTest::mouseRelease(&first, Qt::LeftButton, {}, target);
  strip.settle();
  // Index 0 dropped on index 2 gives the order 1, 2, 0: the other two close up to the left.
  EXPECT_EQ(strip.pictures(), (std::vector<std::string>{ids[1], ids[2], ids[0]}));
  // The drag opened nothing.
  EXPECT_FALSE(strip.workspace->lightbox().get());
}

TEST(AttachmentStripView, APictureArrivingLaterAppearsByItselfAndAMessagesStripHasNoControls) {
  Strip strip;
  const std::string png = pngOf({120, 80}, Qt::darkCyan);
  // The id is known before the bytes are stored, which is how a picture still to be downloaded
  // looks to the view.
  const std::string id = Library::digest(png);
  const Attachment later{Library::digest("later"), "later.txt", Attachment::Kind::text};
  AttachmentStripView view(strip.workspace, {id}, {later});
  view.show();
  strip.settle();
  EXPECT_FALSE(view.isEditing());
  ASSERT_EQ(view.cells().size(), 1u);
  EXPECT_EQ(view.cells()[0]->removeButton(), nullptr);
  EXPECT_EQ(view.chips()[0]->removeButton(), nullptr);
  // The reference is kept across the arrival on purpose: the checks after it need this same widget
  // to fill in, not a new one to take its place.
  ThumbnailView& thumbnail = view.cells()[0]->thumbnail();
  EXPECT_EQ(thumbnail.accessibleName(), "Image waiting for download");
  EXPECT_TRUE(thumbnail.image().isNull());
  EXPECT_FALSE(view.chips()[0]->button().isEnabled());
  EXPECT_EQ(view.chips()[0]->button().toolTip(), "Waiting for download");

  // Nothing is called on the view here, so it has to learn of the new bytes from the workspace.
  strip.store(png);
  strip.store("later");
  strip.settle();
  EXPECT_FALSE(thumbnail.image().isNull());
  EXPECT_EQ(thumbnail.accessibleName(), "Enlarge image 1");
  EXPECT_TRUE(view.chips()[0]->button().isEnabled());
  EXPECT_EQ(view.chips()[0]->button().toolTip(), "Preview later.txt");
}

TEST(AttachmentStripView, ARefusedEditIsToldAndTheDraftStays) {
  Strip strip;
  const std::string id = strip.store(pngOf({64, 64}, Qt::red));
  strip.attach({id}, {});
  AttachmentStripView view(strip.workspace);
  view.show();
  strip.settle();
  // The chat goes to the trash after the strip is built, so its remove button is still there to
  // click and the refusal has to come from the edit.
  auto places = strip.workspace->store().places().get();
  places["A"].status = ChatStatus::trash;
  strip.workspace->store().setPlaces(places);

  view.cells()[0]->removeButton()->click();
  strip.settle();
  EXPECT_EQ(strip.pictures(), std::vector<std::string>{id});
  EXPECT_EQ(strip.workspace->notice().get(), "Restore this chat to attach files");
}

// Stands in for the file dialogs: choosing a file gives nothing, and choosing a destination gives
// whatever the test has put in answer.
class SavingPanels final : public FilePanels {
 public:
  std::optional<std::filesystem::path> chooseFile(std::string_view) override { return {}; }
  std::optional<std::filesystem::path> chooseDestination(std::string_view,
                                                         std::string_view) override {
    return answer;
  }
  std::optional<std::filesystem::path> answer;
};

// A reply's pictures: fitted within 420 points and never enlarged, side by side until the column
// is full, each with its download button once it is there to save.
TEST(MadePicturesView, FitsEachPictureWrapsAndSavesThroughItsButton) {
  Strip strip;
  const std::string wide = strip.store(pngOf({600, 300}, Qt::red));
  // The bytes are kept aside, so the view starts with an id whose picture arrives later in the
  // test.
  const std::string smallPNG = pngOf({100, 80}, Qt::blue);
  const std::string small = Library::digest(smallPNG);
  MadePicturesView view(strip.workspace, {wide, small});
  view.resize(700, view.heightForWidth(700));
  view.show();
  strip.settle();

  ASSERT_EQ(view.pictures().size(), 2u);
  // 600 by 300 is scaled by 420/600, or 0.7, to 420 by 210.
  EXPECT_EQ(view.pictures()[0]->sizeHint(), QSize(420, 210));
  EXPECT_EQ(view.pictures()[0]->accessibleName(), "Enlarge image 1");
  EXPECT_TRUE(view.downloads()[0]->isVisible());
  EXPECT_EQ(view.downloads()[0]->accessibleName(), "Download image 1");
  EXPECT_EQ(view.downloads()[0]->toolTip(), "Download");
  // Its bytes have not come: the placeholder is the edge's square, and nothing to save yet.
  EXPECT_FALSE(view.downloads()[1]->isVisible());

  strip.store(smallPNG);
  strip.settle();
  // 100 by 80 is already under the 420 limit and keeps its size.
  EXPECT_EQ(view.pictures()[1]->sizeHint(), QSize(100, 80));
  EXPECT_TRUE(view.downloads()[1]->isVisible());
  // The button stands 8 points in from the picture's bottom trailing corner.
  const QRect picture = view.pictures()[1]->geometry();
  EXPECT_EQ(view.downloads()[1]->geometry().bottomRight(), picture.bottomRight() - QPoint(8, 8));

  struct Case {
    int width;
    int height;
  };
  // At 700 both pictures fit in one row, as tall as the taller one. At 450 they don't, since 420
  // and 100 make 520 before any gap, so the heights add up with 10 between rows. At 300 the wide
  // picture also shrinks, to 300 by 150.
  for (const Case& row : {Case{700, 210}, Case{450, 210 + 10 + 80}, Case{300, 150 + 10 + 80}}) {
    EXPECT_EQ(view.heightForWidth(row.width), row.height) << row.width;
  }

  auto panels = std::make_shared<SavingPanels>();
  // The hook holds a weak pointer, so the local shared pointer has to stay alive until the click
  // has saved.
  testing::install(*strip.workspace, &WindowHooks::filePanels, std::weak_ptr<FilePanels>(panels));
  panels->answer = strip.fixture.folder / "saved.png";
  view.downloads()[1]->click();
  // The saved file must match the stored bytes exactly, so the picture isn't encoded again. No
  // settling is needed, as the click saves before it returns.
  EXPECT_EQ(testing::readFile(*panels->answer), smallPNG);
  EXPECT_EQ(strip.workspace->notice().get(), "Image saved");
  QTest::mouseClick(view.pictures()[0], Qt::LeftButton);
  EXPECT_EQ(strip.workspace->lightbox().get(), (PicturePreview{{wide, small}, 0}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
