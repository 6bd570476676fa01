/*
 * Checks a strip of attached files and pictures, from its sizes and labels to the edits it makes,
 * and then the thumbnails and file buttons that wait for bytes to be stored. The first tests call
 * static functions with plain values. The later ones share a workspace: cells are made from the
 * draft's picture ids, a cell is turned into an edit, and the edit is applied to the draft.
 * Loading runs on a scheduler that the tests drive by hand, so a state can be checked both before
 * and after runUntilIdle.
 */
#include "Quorl/Composer/AssetStrip.hpp"
#include "Quorl/Composer/FilePreviewButton.hpp"
#include "Quorl/Composer/Thumbnail.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/FilePreviews.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"

#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const Attachment notes{"n1", "notes.txt", Attachment::Kind::text};
const Attachment paper{"p1", "paper.pdf", Attachment::Kind::pdf};

TEST(AssetStrip, FilesComeAsChipsAndPicturesAsCellsWithTheirControlsOnlyWhileEditing) {
  // The flag at the end says whether the strip is being edited; it decides whether the remove and
  // move labels are there at all.
  const auto chips = AssetStrip::fileChips({notes, paper}, true);
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0].file, notes);
  EXPECT_EQ(chips[0].label, "Attached notes.txt");
  EXPECT_EQ(chips[1].removeLabel, "Remove paper.pdf");

  const auto cells = AssetStrip::pictureCells({"a", "b", "c"}, true);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].removeLabel, "Remove image 1");
  // The first picture has nowhere earlier to go, so it has no move label even while editing.
  EXPECT_FALSE(cells[0].moveLabel.has_value());
  EXPECT_EQ(cells[2].enlargeLabel, "Enlarge image 3");
  EXPECT_EQ(cells[2].removeLabel, "Remove image 3");
  EXPECT_EQ(cells[2].moveLabel, "Move image earlier");
  // The index counts from zero and the labels from one: the cell at index 2 is "image 3".
  EXPECT_EQ(cells[2].index, 2u);

  // A message's strip shows no controls.
  for (const auto& chip : AssetStrip::fileChips({notes}, false)) EXPECT_FALSE(chip.removeLabel);
  for (const auto& cell : AssetStrip::pictureCells({"a", "b"}, false)) {
    EXPECT_FALSE(cell.removeLabel);
    EXPECT_FALSE(cell.moveLabel);
  }
}

TEST(AssetStrip, ItemsHaveTheirSizesBeforeAnyPictureArrives) {
  // name width, editing, chip width: leading 8, symbol 14, gap 5, the name cut at 180, then the
  // trailing 8 or the remove control (5 + 18 + 3).
  const std::vector<std::tuple<double, bool, double>> chips = {
      {60, false, 95}, {60, true, 113}, {400, false, 215}, {400, true, 233}, {0, false, 35}};
  // A name of 60 while editing gives 8 + 14 + 5 + 60 + 5 + 18 + 3 = 113. A name of 400 without
  // editing is cut, giving 8 + 14 + 5 + 180 + 8 = 215.
  for (const auto& [name, editing, width] : chips) {
    EXPECT_EQ(AssetStrip::fileChipWidth(name, editing), width) << name << " " << editing;
  }
  // Editing widens a picture's cell by 24 points but leaves the strip's height at 52, so what lies
  // around the strip need not move when editing starts.
  EXPECT_EQ(AssetStrip::pictureCellWidth(false), 72);
  EXPECT_EQ(AssetStrip::pictureCellWidth(true), 96);
  EXPECT_EQ(AssetStrip::height(false), 52);
  EXPECT_EQ(AssetStrip::height(true), 52);
}

TEST(AssetStrip, ADraggedPictureLandsInTheCellUnderThePointer) {
  // Cells of 96 points with 8 between them, the first starting at 100.
  const std::vector<std::tuple<double, std::size_t, std::optional<std::size_t>>> drops = {
      {150, 0, std::nullopt}, // its own cell
      {260, 0, 1},            // the second cell
      {320, 0, 2},            // the third
      {5000, 0, 3},           // beyond the last: the last place
      {-300, 3, 0},           // before the first: the first place
      {96, 2, 0},             // the gap before the first cell counts with it
  };
  // One cell and its gap take 96 + 8 = 104 points. For x = 260 that is (260 - 100) / 104 = 1.5, so
  // the cell at index 1; for 320 it is 2.1, so index 2. Positions outside the strip are held to 0
  // and 3. No value means that nothing has to move.
  for (const auto& [x, from, to] : drops) {
    EXPECT_EQ(AssetStrip::dropIndex(x, 100, true, 4, from), to) << x << " from " << from;
  }
  // With no cells there is no last place to fall back on, so the result is empty and not index 0.
  EXPECT_EQ(AssetStrip::dropIndex(300, 100, true, 0, 0), std::nullopt);
}

TEST(AssetStrip, EnlargingOpensTheStripsPicturesAtThePosition) {
  EXPECT_EQ(AssetStrip::preview({"a", "b"}, 1), (PicturePreview{{"a", "b"}, 1}));
  // Position 2 is one past the end of two pictures. An out-of-range position opens nothing; it is
  // not held to the last picture.
  EXPECT_EQ(AssetStrip::preview({"a", "b"}, 2), std::nullopt);
  EXPECT_EQ(AssetStrip::preview({}, 0), std::nullopt);
}

TEST(AssetStrip, AReplyPictureIsFittedWithin420PointsAndNeverEnlarged) {
  using Size = AssetStrip::Size;
  // Both sides shrink by one factor, set by the longer side: 2000 × 1000 is scaled by 420 / 2000 =
  // 0.21 to 420 × 210. If a side is zero the whole size is zero, though 0 × 100 would fit as it
  // is.
  const std::vector<std::tuple<double, double, Size>> cases = {
      {300, 200, {300, 200}}, {2000, 1000, {420, 210}}, {1000, 2000, {210, 420}},
      {420, 420, {420, 420}}, {0, 100, {0, 0}},
  };
  for (const auto& [w, h, size] : cases) {
    EXPECT_EQ(AssetStrip::madePictureSize(w, h), size) << w << "x" << h;
  }
}

TEST(Thumbnail, AsksForThePixelsItDrawsWithTheRetriesAsItsRevision) {
  // edge, scale, revision: pixels, fill height.
  const std::vector<std::tuple<std::optional<double>, double, int, int, std::optional<int>>> cases =
      {
          {std::nullopt, 1, 0, 72, 48},      {std::nullopt, 2, 0, 144, 96},
          {std::nullopt, 0.5, 0, 72, 48}, // never below 1×
          {std::nullopt, 1.5, 3, 108, 72},   {420, 2, 0, 840, std::nullopt},
          {420, 1.25, 1, 525, std::nullopt},
      };
  // Without an edge the request is for a box of 72 × 48 points times the scale: at 1.5 that is 108
  // pixels and a fill height of 72. With an edge it is the edge times the scale, 420 × 1.25 = 525,
  // and there is no fill height.
  for (const auto& [edge, scale, revision, pixels, fill] : cases) {
    const auto request = Thumbnail::request("p", edge, scale, revision);
    EXPECT_EQ(request.pixels, pixels);
    EXPECT_EQ(request.fillHeight, fill);
    EXPECT_EQ(request.revision, revision);
  }
  // Requests that differ in nothing but the revision must be unequal, or a retry could not be told
  // from the request that failed.
  EXPECT_NE(Thumbnail::request("p", std::nullopt, 1, 0),
            Thumbnail::request("p", std::nullopt, 1, 1));
  EXPECT_EQ(Thumbnail::placeholder(Thumbnail::Phase::waiting)->label, "Image waiting for download");
  EXPECT_EQ(Thumbnail::placeholder(Thumbnail::Phase::failed)->symbol, "arrow.clockwise");
  EXPECT_EQ(Thumbnail::placeholder(Thumbnail::Phase::loading)->label, "Loading image");
  // A ready thumbnail has its picture to show, so there is no placeholder.
  EXPECT_FALSE(Thumbnail::placeholder(Thumbnail::Phase::ready));
}

// A window on chat "A" with its library, scheduler and thumbnail cache.
class StripTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  void SetUp() override { workspace = startOnOneChat(); }
  Library& lib() { return workspace->store().library(); }
  void edit(const DraftAttachments::Edit& change) {
    workspace->attachments().editAttachments(change);
  }
  void setPictures(std::vector<std::string> ids) {
    // The change captures ids by reference, so it has to run before editAttachments returns. The
    // tests count on that too, reading the draft straight after an edit.
    edit([&](Draft& draft, Library&) { draft.images = ids; });
  }
  // A draft whose images were never set reads as an empty list.
  std::vector<std::string> pictures() {
    return workspace->draft().get().images.value_or(std::vector<std::string>{});
  }
  // Each call makes a separate thumbnail, but all of them share the store's cache and the
  // fixture's scheduler.
  Thumbnail thumbnail() { return Thumbnail(lib(), workspace->store().thumbnails(), scheduler); }

  std::shared_ptr<Workspace> workspace;
};

TEST_F(StripTest, TheControlsEditTheDraftAndAStaleCellMovesNothing) {
  setPictures({"a", "b", "c", "b"});
  auto cells = AssetStrip::pictureCells(pictures(), true);
  // Removing either cell of a picture attached twice removes both.
  edit(AssetStrip::removing(cells[3]));
  EXPECT_EQ(pictures(), (std::vector<std::string>{"a", "c"}));

  setPictures({"a", "b", "c"});
  cells = AssetStrip::pictureCells(pictures(), true);
  // A cell remembers its picture and its index. "c" is still at index 2, so it trades places with
  // "b".
  edit(AssetStrip::movingEarlier(cells[2]));
  EXPECT_EQ(pictures(), (std::vector<std::string>{"a", "c", "b"}));
  // The cell was drawn before the move: its place now holds another picture.
  edit(AssetStrip::movingEarlier(cells[2]));
  EXPECT_EQ(pictures(), (std::vector<std::string>{"a", "c", "b"}));

  // Dragging moves a picture to any place, the others closing up, and a stale drag does nothing.
  setPictures({"a", "b", "c", "d"});
  cells = AssetStrip::pictureCells(pictures(), true);
  // The target is the index after the picture has been taken out: without "a" the list is b, c, d,
  // and "a" goes in at index 2.
  edit(AssetStrip::moving(cells[0], 2));
  EXPECT_EQ(pictures(), (std::vector<std::string>{"b", "c", "a", "d"}));
  // This cell comes from before the last move, but "d" is still at index 3, so it is not stale and
  // the move goes through.
  edit(AssetStrip::moving(cells[3], 0));
  EXPECT_EQ(pictures(), (std::vector<std::string>{"d", "b", "c", "a"}));
  // This cell says "a" at index 0, where "d" is now, so the edit leaves the list alone.
  edit(AssetStrip::moving(cells[0], 3));
  EXPECT_EQ(pictures(), (std::vector<std::string>{"d", "b", "c", "a"}));

  edit([](Draft& draft, Library&) { draft.files = std::vector<Attachment>{notes, paper, notes}; });
  // The chip was made from another list than the draft's, and both copies of the notes go: files
  // are removed by what they are, not by their place.
  edit(AssetStrip::removing(AssetStrip::fileChips({notes}, true)[0]));
  EXPECT_EQ(workspace->draft().get().files, std::vector<Attachment>{paper});
}

TEST_F(StripTest, APictureWaitingForItsBytesAppearsWhenTheyAreStored) {
  const std::string png = testing::drawPicture({.width = 300, .height = 100}, ".png");
  // The id is the digest of the bytes, so it can be asked for before they are in the library.
  const std::string id = Library::digest(png);
  Thumbnail shown = thumbnail();
  std::vector<Thumbnail::Phase> phases;
  ScopedConnection watch = shown.state().changed.connect(
      [&](const Thumbnail::State& state) { phases.push_back(state.phase); });
  // No edge and a scale of 2 ask for the box of 144 × 96 pixels.
  shown.show(id, std::nullopt, 2);
  EXPECT_EQ(shown.state().get().phase, Thumbnail::Phase::loading);
  scheduler.runUntilIdle();
  EXPECT_EQ(shown.state().get().phase, Thumbnail::Phase::waiting);

  // Storing the bytes is enough: show is not called again, so the waiting thumbnail has to notice
  // the change in the library by itself.
  lib().transaction([&] { AttachmentStore(lib()).store(png); });
  scheduler.runUntilIdle();
  ASSERT_EQ(shown.state().get().phase, Thumbnail::Phase::ready);
  // Filling 144 × 96 pixels: the picture is decoded to the box's height.
  EXPECT_EQ(shown.state().get().picture->height, 96);
  // Loading is missing from the list although it was the phase after show, so that call reported
  // no change.
  EXPECT_EQ(phases,
            (std::vector<Thumbnail::Phase>{Thumbnail::Phase::waiting, Thumbnail::Phase::ready}));

  // Another display scale is another request, loaded afresh.
  shown.show(id, std::nullopt, 1);
  EXPECT_EQ(shown.state().get().phase, Thumbnail::Phase::loading);
  scheduler.runUntilIdle();
  EXPECT_EQ(shown.state().get().picture->height, 48);
}

TEST_F(StripTest, APictureThatFailsOffersARetryWhichLoadsAgain) {
  const std::string id =
      lib().transaction([&] { return AttachmentStore(lib()).store("not a picture"); });
  Thumbnail shown = thumbnail();
  shown.show(id, 420, 1);
  scheduler.runUntilIdle();
  // The bytes are there but cannot be decoded, which is a failure; waiting is kept for bytes that
  // have not arrived.
  EXPECT_EQ(shown.state().get().phase, Thumbnail::Phase::failed);

  shown.retry();
  // The first request had revision 0. Raising it makes a new request, which puts the phase back to
  // loading at once; the bytes are the same, so it fails again.
  EXPECT_EQ(shown.request()->revision, 1);
  EXPECT_EQ(shown.state().get().phase, Thumbnail::Phase::loading);
  scheduler.runUntilIdle();
  EXPECT_EQ(shown.state().get().phase, Thumbnail::Phase::failed);

  // A thumbnail gone before its answer comes leaves nothing behind to run.
  {
    Thumbnail brief = thumbnail();
    // The scheduler does not run inside this block, so the request is still open when the
    // thumbnail is destroyed.
    brief.show(id, 420, 1);
  }
  scheduler.runUntilIdle();
}

TEST_F(StripTest, AFileTurnsClickableWhenItsBytesArriveAndAClickAsksForAPreview) {
  const std::string text = "Plan for the beds by the fence.";
  const Attachment file{Library::digest(text), "plan.txt", Attachment::Kind::text};
  FilePreviewButton button(lib(), scheduler);
  button.setFile(file);
  scheduler.runUntilIdle();
  // The scheduler has already run here, so the button has looked for the file and not found it. A
  // click in this state must leave the preview empty.
  EXPECT_FALSE(button.isAvailable());
  EXPECT_EQ(button.shownSymbol(), "icloud.and.arrow.down");
  EXPECT_EQ(button.toolTip(), "Waiting for download");
  button.click(*workspace);
  EXPECT_FALSE(workspace->filePreviews().previewFile().get());

  lib().transaction([&] { AttachmentStore(lib()).store(text); });
  scheduler.runUntilIdle();
  EXPECT_TRUE(button.isAvailable());
  EXPECT_EQ(button.shownSymbol(), "doc.text");
  EXPECT_EQ(button.toolTip(), "Preview plan.txt");
  button.click(*workspace);
  EXPECT_EQ(workspace->filePreviews().previewFile().get(), file);

  // Another file starts as not available, whatever the last one was.
  button.setFile(Attachment{"other", "other.pdf", Attachment::Kind::pdf});
  // Checked before the scheduler runs, so setFile itself has to clear the old answer; otherwise a
  // click could preview a file whose bytes are absent. The check after the run covers the lookup
  // of the new file.
  EXPECT_FALSE(button.isAvailable());
  scheduler.runUntilIdle();
  EXPECT_FALSE(button.isAvailable());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
