/*
 * Follows an attachment preview from the click to the removal of its copy. preview() notes the
 * request, the copy is written in the background, and running the scheduler makes it the shown
 * preview and clears the request. Each copy has its own temporary folder, which has to go when the
 * preview is closed or replaced, or when the chat changes or the window ends. Failures are seen as
 * notices, which the fixture collects.
 */
#include "Quorl/Workspace/FilePreviews.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Archive/Attachments.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class FilePreviewTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  void SetUp() override {
    workspace = startOnTwoChats();
    notices = workspace->notice().changed.connect([this](const std::string& text) {
      // A notice that is cleared is announced as empty text, which is no message to the user and
      // is left out.
      if (!text.empty()) shown.push_back(text);
    });
  }
  FilePreviews& previews() { return workspace->filePreviews(); }
  // Puts the text into the library inside a transaction and names the attachment by the identifier
  // the store returns.
  Attachment stored(const std::string& text, const std::string& name) {
    Library& lib = workspace->store().library();
    const std::string id = lib.transaction([&] { return AttachmentStore(lib).store(text); });
    return {id, name, Attachment::Kind::text};
  }
  // The chat has to be in the library, because the lookup is dereferenced without a check.
  void openChat(Workspace& window, const std::string& chat) {
    Library& lib = window.store().library();
    window.opening().openChat(window.opening().resolve(
        ChatDestination{ChatDestination::Stored{*ChatStore(lib).chat(chat)}}));
  }
  // A file that cannot be opened reads as an empty string, so a comparison with the expected text
  // fails instead of throwing.
  static std::string contents(const std::filesystem::path& path) {
    std::stringstream read;
    read << std::ifstream(path, std::ios::binary).rdbuf();
    return read.str();
  }

  std::shared_ptr<Workspace> workspace;
  std::vector<std::string> shown;
  // Members are destroyed in reverse order, so the connection goes before the list its callback
  // writes to.
  ScopedConnection notices;
};

TEST_F(FilePreviewTest, ACopyNamedLikeTheAttachmentIsShownAndClosingRemovesItsFolder) {
  const Attachment file = stored("Plant the beans in May.", "plan.txt");
  previews().preview(file);
  EXPECT_EQ(previews().previewFile().get(), file);
  // The copy is written off the main queue.
  EXPECT_FALSE(previews().shown().get());
  scheduler.runUntilIdle();

  ASSERT_TRUE(previews().shown().get());
  const std::filesystem::path path = previews().shown().get()->path;
  EXPECT_EQ(previews().shown().get()->file, file);
  EXPECT_EQ(path.filename(), "plan.txt");
  EXPECT_EQ(contents(path), "Plant the beans in May.");
  struct stat copyFolder {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &copyFolder), 0);
  // The mask leaves only the permission bits, without the file type. 0700 lets the owner alone
  // list or enter the folder.
  EXPECT_EQ(copyFolder.st_mode & 0777, 0700u);
  // The request was served: a later click asks again.
  EXPECT_FALSE(previews().previewFile().get());

  previews().close();
  EXPECT_FALSE(previews().shown().get());
  // The folder itself is checked, since removing only the file would leave empty folders behind.
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
  EXPECT_TRUE(shown.empty());
}

TEST_F(FilePreviewTest, ASecondFileWhileTheFirstIsWrittenDropsTheFirstWithItsCopy) {
  const Attachment first = stored("first", "first.txt");
  const Attachment second = stored("second", "second.txt");
  previews().preview(first);
  previews().preview(second);
  std::vector<std::optional<FilePreview>> seen;
  // Connected before the scheduler runs, so a first file shown even briefly would make two entries
  // instead of one.
  ScopedConnection watch = previews().shown().changed.connect(
      [&](const std::optional<FilePreview>& preview) { seen.push_back(preview); });
  scheduler.runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]->file, second);
  // Only the shown copy is left in the temporary folder's fresh folders. Other programs and test
  // processes make and remove folders there meanwhile: only the copies' own folders are looked in,
  // and one that goes while it is read is passed over.
  const auto temporary = seen[0]->path.parent_path().parent_path();
  std::size_t firstCopies = 0;
  std::error_code error;
  // The overloads with an error code do not throw. An error while listing ends the loop.
  for (std::filesystem::directory_iterator entry(temporary, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!entry->path().filename().string().starts_with("Quorl-")) continue;
    std::error_code gone;
    if (std::filesystem::exists(entry->path() / "first.txt", gone)) ++firstCopies;
  }
  EXPECT_EQ(firstCopies, 0u);

  // Replacing a shown preview removes the one before.
  const auto old = seen[0]->path;
  previews().preview(first);
  scheduler.runUntilIdle();
  EXPECT_EQ(previews().shown().get()->file, first);
  EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(FilePreviewTest, AnotherChatOrTheWindowClosingEndsThePreview) {
  previews().preview(stored("notes", "notes.txt"));
  scheduler.runUntilIdle();
  ASSERT_TRUE(previews().shown().get());
  // The path is copied, because the preview it comes from is gone after the chat changes.
  const auto path = previews().shown().get()->path;
  openChat(*workspace, "B");
  EXPECT_FALSE(previews().shown().get());
  EXPECT_FALSE(std::filesystem::exists(path));

  // A request still being written when the chat changes never shows.
  previews().preview(stored("late", "late.txt"));
  openChat(*workspace, "A");
  scheduler.runUntilIdle();
  EXPECT_FALSE(previews().shown().get());
  EXPECT_FALSE(previews().previewFile().get());

  previews().preview(stored("kept", "kept.txt"));
  scheduler.runUntilIdle();
  const auto kept = previews().shown().get()->path;
  // Letting go of the window removes the copy at once, without another run of the scheduler.
  workspace.reset();
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(FilePreviewTest, AMissingAttachmentIsToldAndTheRequestClearedSoALaterClickTriesAgain) {
  // No attachment was stored under this identifier, so the background write has nothing to copy.
  const Attachment gone{"F00D", "gone.pdf", Attachment::Kind::pdf};
  previews().preview(gone);
  scheduler.runUntilIdle();
  EXPECT_EQ(shown, std::vector<std::string>{"Missing attachment F00D"});
  EXPECT_FALSE(previews().previewFile().get());
  EXPECT_FALSE(previews().shown().get());
  previews().preview(gone);
  // The scheduler is not run again, so the second request is still noted, which shows that the
  // first failure does not block it.
  EXPECT_EQ(previews().previewFile().get(), gone);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
