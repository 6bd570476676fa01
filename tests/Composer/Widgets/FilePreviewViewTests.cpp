/*
 * Opens stored attachments in the preview panel and checks what it shows and what it leaves
 * behind. Panel stores the bytes, asks the workspace's file previews to show them and runs the
 * pending work. The view then holds a copy on disk and shows it as PDF pages, plain text or audio,
 * according to the attachment's kind. Closing, by key or by the window, must clear the workspace's
 * preview state and delete the copy.
 */
#include "Quorl/Composer/Widgets/FilePreviewView.hpp"

#include "Quorl/Workspace/FilePreviews.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

// A PDF of `pages` US-letter pages, each a filled rectangle, written out with its
// cross-reference table.
std::string tinyPDF(int pages) {
  using std::to_string;
  std::vector<std::string> objects;
  std::string kids;
  // Object 1 is the catalog and 2 the page tree, so page i is object 3 + 2i and its drawing 4 +
  // 2i. The second page, i = 1, is 5 with its drawing in 6. The loop below must push them in
  // exactly this order.
  for (int i = 0; i < pages; ++i) kids += to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      to_string(4 + 2 * i) + " 0 R >>");
    // Colour and width change with i, so the pages look different: the rectangle is 200 wide on
    // the first page and 250 on the second.
    const std::string draw =
        "0.2 0.4 0." + to_string(3 * i) + " rg 100 400 " + to_string(200 + 50 * i) + " 300 re f";
    // The length counts the drawing alone, without the line break before endstream.
    objects.push_back("<< /Length " + to_string(draw.size()) + " >>\nstream\n" + draw +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // first is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table has one entry more than there are objects, because entry 0 heads the list of free
  // ones.
  pdf += "xref\n0 " + to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    const std::string digits = to_string(offset);
    // A table entry has to be exactly 20 bytes: offset 9 is written as 0000000009, and the space
    // before the line break counts.
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The view is declared last and so is destroyed before the workspace and the fixture it uses.
struct Panel {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  FilePreviewView view{workspace};

  void open(const std::string& bytes, const std::string& name, Attachment::Kind kind) {
    Library& library = workspace->store().library();
    const std::string id =
        library.transaction([&] { return AttachmentStore(library).store(bytes); });
    workspace->filePreviews().preview(Attachment{id, name, kind});
    // The scheduler runs before Qt's events, so that what it posts to the view is handled before
    // the test looks.
    fixture.scheduler.runUntilIdle();
    QCoreApplication::processEvents();
  }
};

TEST(FilePreviewView, APDFOpensAtItsFirstPageAndClosingRemovesTheCopy) {
  Panel panel;
  EXPECT_FALSE(panel.view.isVisible());
  panel.open(tinyPDF(3), "garden plan.pdf", Attachment::Kind::pdf);
  ASSERT_TRUE(panel.view.isVisible());
  ASSERT_TRUE(panel.view.preview());
  // The path is copied out, because the preview it belongs to is gone once the panel closes.
  const std::filesystem::path copy = panel.view.preview()->path;
  EXPECT_EQ(copy.filename(), "garden plan.pdf");
  EXPECT_EQ(panel.view.pdf().pageCount(), 3);
  // The page is counted from 0 and the label from 1.
  EXPECT_EQ(panel.view.pdf().page(), 0);
  EXPECT_FALSE(panel.view.pdf().rendered().isNull());
  EXPECT_EQ(panel.view.pageLabel().text(), "Page 1 of 3");
  EXPECT_TRUE(panel.view.problem().isEmpty());

  QTest::keyClick(&panel.view, Qt::Key_Right);
  EXPECT_EQ(panel.view.pageLabel().text(), "Page 2 of 3");

  QTest::keyClick(&panel.view, Qt::Key_Escape);
  EXPECT_FALSE(panel.view.isVisible());
  EXPECT_FALSE(panel.workspace->filePreviews().shown().get());
  // The folder made for the copy must go as well, not just the file.
  EXPECT_FALSE(std::filesystem::exists(copy.parent_path()));
}

TEST(FilePreviewView, ATextFileShowsReadOnlyAndAWindowManagerCloseEndsThePreview) {
  Panel panel;
  panel.open("Beans in May,\nsquash in June.\n", "plan.txt", Attachment::Kind::text);
  ASSERT_TRUE(panel.view.isVisible());
  EXPECT_TRUE(panel.view.text().isReadOnly());
  EXPECT_EQ(panel.view.text().toPlainText(), "Beans in May,\nsquash in June.\n");
  const std::filesystem::path copy = panel.view.preview()->path;

  // Closing the window directly bypasses the Escape key, yet has to end the preview in the
  // workspace in the same way.
  panel.view.close();
  EXPECT_FALSE(panel.workspace->filePreviews().shown().get());
  EXPECT_FALSE(std::filesystem::exists(copy));

  // Bytes that are no PDF say so in the panel.
  panel.open("not a pdf", "broken.pdf", Attachment::Kind::pdf);
  EXPECT_EQ(panel.view.problem(), "This PDF can’t be shown.");

  // Audio plays where the system can; elsewhere the panel says why instead of failing.
  panel.open(std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "memo.wav", Attachment::Kind::audio);
  // The sixteen bytes hold no sound, so this shows that a player is made, not that anything is
  // heard.
  if (FilePreviewView::audioPlayback()) {
    ASSERT_NE(panel.view.player(), nullptr);
    EXPECT_TRUE(panel.view.problem().isEmpty());
  } else {
    EXPECT_EQ(panel.view.player(), nullptr);
    EXPECT_TRUE(panel.view.problem().startsWith("Audio can’t be played here"));
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
