#include "Quorl/Composer/Vim.hpp"
#include "Quorl/Workspace/EditorDocuments.hpp"

#include "tests/Workspace/BranchTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// The engine over the draft's document, driven as the text view drives it: an edit run closes
// before every key outside insert mode and on leaving insert mode, so each command and each insert
// run is one step of the draft's own history.
class VimDraftTest : public testing::BranchFixture {
 protected:
  void SetUp() override {
    BranchFixture::SetUp();
    setText("one two three");
    doc().setMode(Mode::normal);
    vim.adoptMode(Mode::normal);
    buffer = EditBuffer(doc().text());
  }
  DraftDocument& doc() { return workspace->draftDocument(); }

  void keys(std::string_view typed) {
    for (const char key : typed) engine(std::string_view(&key, 1));
  }
  void engine(std::string_view key) {
    if (key == "ESC" || vim.mode != Mode::insert) doc().commitEdit();
    const std::uint64_t revision = buffer.revision();
    vim.handle(key, buffer);
    if (buffer.revision() != revision) doc().replaceText(buffer.text());
    if (doc().mode() != vim.mode) {
      doc().setMode(vim.mode);
      if (vim.mode != Mode::insert) doc().commitEdit();
    }
  }
  void type(std::string_view text) {
    if (!vim.insertRunOpen()) vim.openInsertRun(buffer);
    buffer.replace(buffer.cursor, buffer.cursor, text);
    buffer.cursor += static_cast<int>(text.size());
    doc().replaceText(buffer.text());
  }
  // "u" and Control-R: the document's history, then the view reloads the text.
  void step(bool redo) {
    ASSERT_TRUE(doc().stepHistory(redo));
    buffer = EditBuffer(doc().text());
    buffer.cursor = buffer.characterIndex(static_cast<int>(doc().selection()->location));
  }

  Vim vim;
  EditBuffer buffer;
};

TEST_F(VimDraftTest, EachCommandAndEachInsertRunIsOneUndoStep) {
  keys("dw");
  keys("x");
  keys("A");
  type(" fo");
  type("ur");
  engine("ESC");
  EXPECT_EQ(doc().text(), "wo three four");
  EXPECT_EQ(doc().mode(), Mode::normal);

  step(false);
  EXPECT_EQ(doc().text(), "wo three");
  step(false);
  EXPECT_EQ(doc().text(), "two three");
  EXPECT_EQ(buffer.cursor, 0);
  step(false);
  EXPECT_EQ(doc().text(), "one two three");
  step(false);
  EXPECT_EQ(doc().text(), "one two three");

  step(true);
  EXPECT_EQ(doc().text(), "two three");
  // A new change drops what was left to redo.
  keys("x");
  step(true);
  EXPECT_EQ(doc().text(), "wo three");

  // The debounced save writes the text and the mode.
  advance(220ms);
  const std::optional<Draft> stored = LocalDrafts(lib()).draft("T", "composer");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text, "wo three");
  EXPECT_EQ(stored->editMode, Mode::normal);
}

TEST_F(VimDraftTest, ADotRepeatIsItsOwnUndoStep) {
  keys("cw");
  type("ONE");
  engine("ESC");
  keys("w.");
  EXPECT_EQ(doc().text(), "ONE ONE three");
  step(false);
  EXPECT_EQ(doc().text(), "ONE two three");
  step(false);
  EXPECT_EQ(doc().text(), "one two three");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
