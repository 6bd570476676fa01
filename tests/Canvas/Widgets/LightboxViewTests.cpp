/*
 * Checks the picture viewer inside a full canvas: the scale it fits a picture to, the zoom on a
 * double click, paging through a strip and what it does for a picture not stored yet. Pictures are
 * made in memory and stored in the workspace's library, and the viewer opens when a preview naming
 * their ids is set on the workspace. Motions are finished before frames are measured.
 */
#include "Quorl/Canvas/Widgets/LightboxView.hpp"

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

std::string pngOf(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // The length is passed explicitly because PNG data contains zero bytes, at which a string built
  // from the pointer alone would stop.
  return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

struct Viewer {
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  CanvasView pane{workspace};
  // A reference into the pane, so it must be declared after it.
  LightboxView& box = pane.lightbox();

  Viewer() {
    // A free space of 1000 × 600 points around the picture.
    pane.resize(1048, 652);
    pane.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&pane));
  }
  std::string store(const std::string& bytes) {
    Library& library = workspace->store().library();
    return library.transaction([&] { return AttachmentStore(library).store(bytes); });
  }
  void settle() {
    for (LayerMotion* motion : pane.findChildren<LayerMotion*>()) motion->finish();
    QCoreApplication::processEvents();
  }
};

TEST(LightboxView, FitsZoomsOnADoubleClickAndPagesWithinTheStrip) {
  Viewer viewer;
  const std::string large = viewer.store(pngOf({4000, 3000}));
  const std::string small = viewer.store(pngOf({200, 100}));
  // The index counts from 0 while the position text counts from 1, so the strip opens on its
  // second picture.
  viewer.workspace->setLightbox(PicturePreview{{large, small, large}, 1});
  viewer.settle();
  ASSERT_TRUE(viewer.box.isVisible());
  // One image pixel to a screen pixel: at scale 1 the small picture shows whole at 100 %.
  EXPECT_EQ(viewer.box.positionText(), "2 / 3");
  EXPECT_EQ(viewer.box.zoomText(), "100%");
  // Centred in the free space: 24 points in on either side, 12 below the top, 40 above the bottom.
  const QRect frame = viewer.box.pictureFrame();
  EXPECT_EQ(frame.size(), QSize(200, 100));
  // The space left and right of the picture must match: (1000 - 200) / 2 = 400 on both sides. The
  // extra 1 is there because right() is the last column inside the frame.
  EXPECT_EQ(frame.x() - 24, viewer.box.width() - 24 - frame.right() - 1);
  EXPECT_EQ(frame.y() - 12, viewer.box.height() - 40 - frame.bottom() - 1);
  QTest::mouseDClick(&viewer.box, Qt::LeftButton, {}, viewer.box.pictureFrame().center());
  EXPECT_EQ(viewer.box.zoomText(), "200%");

  QTest::keyClick(&viewer.box, Qt::Key_Right);
  viewer.settle();
  EXPECT_EQ(viewer.workspace->lightbox().get()->index, 2u);
  // The tighter side decides the fit: 1000 / 4000 is 0.25 but 600 / 3000 is 0.2. A double click
  // then goes to full size, and a later one back to 20%.
  EXPECT_EQ(viewer.box.zoomText(), "20%");
  const QPoint inside = viewer.box.pictureFrame().center();
  QTest::mouseDClick(&viewer.box, Qt::LeftButton, {}, inside);
  EXPECT_EQ(viewer.box.zoomText(), "100%");
  // Paging never wraps; a click on the picture keeps the viewer open, one beside it closes it.
  QTest::keyClick(&viewer.box, Qt::Key_Right);
  EXPECT_EQ(viewer.workspace->lightbox().get()->index, 2u);
  QTest::mouseClick(&viewer.box, Qt::LeftButton, {}, inside);
  EXPECT_TRUE(viewer.workspace->lightbox().get());
  viewer.box.resize(viewer.box.size());
  QTest::mouseDClick(&viewer.box, Qt::LeftButton, {}, inside);
  EXPECT_EQ(viewer.box.zoomText(), "20%");
  QTest::mouseClick(&viewer.box, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(viewer.workspace->lightbox().get());
}

TEST(LightboxView, APictureStoredLaterShowsWhenTheStoresAssetsRefresh) {
  Viewer viewer;
  const std::string png = pngOf({300, 200});
  // An id is the digest of the picture's bytes, so a preview can name a picture before it is
  // stored.
  viewer.workspace->setLightbox(PicturePreview{{Library::digest(png)}, 0});
  viewer.settle();
  EXPECT_TRUE(viewer.box.picture().isNull());
  EXPECT_EQ(viewer.box.positionText(), "");
  viewer.store(png);
  // Storing alone does not make the viewer look again; the new revision does.
  viewer.workspace->store().advanceAssetRevision();
  viewer.settle();
  EXPECT_EQ(viewer.box.picture().size(), QSize(300, 200));
  EXPECT_TRUE(viewer.box.problem().isEmpty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
