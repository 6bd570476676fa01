/*
 * Checks what is read from a library when a window opens on it: the chat to show, the settings
 * with their defaults, and preferences that agree with the stored theme settings. Tests store
 * chats or raw setting texts first, then read and compare. Reading can also write, since it may
 * store a new chat and complete the theme settings. It therefore runs in one transaction, and a
 * reading that fails leaves neither behind.
 */
#include "Quorl/Workspace/LibraryOpening.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using testing::WorkspaceFixture;

class LibraryOpeningTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // An exception thrown by the reading leaves through the transaction, which then undoes whatever
  // the reading had already written.
  LibraryOpening read(std::vector<ChatEditor> others = {}) {
    return library->transaction(
        [&] { return LibraryOpening::read(*library, std::nullopt, others); });
  }
  void trash(const std::string& chat) {
    ChatStore(*library).save(Place{.status = ChatStatus::trash, .trashedAt = Date{0}}, chat);
  }
  // A chat is hidden through a tag it carries, not through a field of its own, so the tag is
  // stored before it is set on the chat.
  void hide(const std::string& chat) {
    TagStore(*library).storeTag(ChatTag{.id = "h", .name = "private", .hidden = true});
    library->transaction([&] { TagStore(*library).setTag("h", {chat}, true); });
  }
};

// The whole text has to match, and only capital hexadecimal digits are accepted.
bool isUUID(const std::string& text) {
  return std::regex_match(
      text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
}

TEST_F(LibraryOpeningTest, WithoutAChatToShowANewChatIsWrittenAndShown) {
  // Empty, all in the Trash, only hidden: each opens a new chat that is stored at once.
  LibraryOpening empty = read();
  EXPECT_TRUE(isUUID(empty.selected.editor.chat.id));
  EXPECT_EQ(empty.selected.editor.chat.title, "New chat");
  EXPECT_TRUE(ChatStore(*library).chat(empty.selected.editor.chat.id));

  // Each case starts from a fresh library, because the chat stored by the reading before would
  // otherwise be found and opened.
  library = Library::open(std::nullopt);
  WorkspaceFixture::addChat(*library, "gone", "Gone");
  trash("gone");
  EXPECT_NE(read().selected.editor.chat.id, "gone");

  library = Library::open(std::nullopt);
  WorkspaceFixture::addChat(*library, "secret", "Secret");
  hide("secret");
  EXPECT_NE(read().selected.editor.chat.id, "secret");
  // Named as the last chat shown, the hidden chat opens again.
  library->set("last", std::string("secret"));
  EXPECT_EQ(read().selected.editor.chat.id, "secret");
}

TEST_F(LibraryOpeningTest, TheLastChatElseTheNewestDiscoverableOneOpens) {
  WorkspaceFixture::addChat(*library, "old", "Old");
  WorkspaceFixture::addChat(*library, "new", "New");
  // With no last chat named, the one added later wins.
  EXPECT_EQ(read().selected.editor.chat.id, "new");
  library->set("last", std::string("old"));
  EXPECT_EQ(read().selected.editor.chat.id, "old");
  // The setting still names "old", but a chat in the Trash is passed over, unlike a hidden chat,
  // which opens when it is named.
  trash("old");
  EXPECT_EQ(read().selected.editor.chat.id, "new");
}

TEST_F(LibraryOpeningTest, SettingsAreReadWithTheirDefaults) {
  library->set("catalogDate", Date{1000});
  LibraryOpening opening = read();
  // The stored date counts only together with catalogDraws: it reads as absent here and as 1000
  // once that setting is true.
  EXPECT_FALSE(opening.catalogDate);
  EXPECT_TRUE(opening.inspector);
  EXPECT_EQ(opening.preferences.fontSize, 14);
  library->set("catalogDraws", true);
  library->set("inspector", false);
  library->set("favorites", std::vector<std::string>{"a/b"});
  opening = read();
  EXPECT_EQ(opening.catalogDate, Date{1000});
  EXPECT_FALSE(opening.inspector);
  EXPECT_EQ(opening.favorites, std::vector<std::string>{"a/b"});

  // A value of the wrong shape is an error and does not fall back to the default. A valid list is
  // stored afterwards so that the next reading can succeed.
  library->storeSetting("favorites", R"({"a": 1})");
  EXPECT_NE(messageOf([&] { read(); }), "(no error)");
  library->storeSetting("favorites", "[]");
  // Keys missing from stored preferences take their defaults.
  library->storeSetting("preferences", R"({"vim": true})");
  opening = read();
  EXPECT_TRUE(opening.preferences.vim);
  EXPECT_EQ(opening.preferences.columns, 80);
}

TEST_F(LibraryOpeningTest, ThemeSettingsAndPreferencesAreReconciled) {
  // Without theme settings, the preferences stay and the settings are stored from them.
  library->storeSetting("preferences", R"({"fontSize": 17, "lineHeight": 1.8})");
  LibraryOpening first = read();
  EXPECT_EQ(first.preferences.fontSize, 17);
  const ThemeSettings stored = ThemeStore(*library).themeSettings();
  ASSERT_TRUE(stored.reading);
  EXPECT_EQ(stored.reading->size, 17);
  EXPECT_EQ(stored.reading->lineHeight, 1.8);
  // A second reading finds both sides in agreement and changes nothing.
  EXPECT_EQ(read().preferences, first.preferences);

  // A stored reading style wins, clamped to its range.
  ThemeSettings wide = stored;
  // Size 40 comes out as 30 and line height 0.5 as 1, while the family is taken as it stands.
  wide.reading = ReadingStyle{.family = "Serif", .size = 40, .lineHeight = 0.5};
  library->storeSetting("themeSettings", library->encode(wide));
  LibraryOpening clamped = read();
  EXPECT_EQ(clamped.preferences.family, "Serif");
  EXPECT_EQ(clamped.preferences.fontSize, 30);
  EXPECT_EQ(clamped.preferences.lineHeight, 1);

  // Settings stored without a reading style are completed from the preferences.
  library->storeSetting(
      "themeSettings",
      R"({"themes": [], "lightTheme": "", "darkTheme": "", "appearance": "Dark"})");
  LibraryOpening completed = read();
  EXPECT_EQ(completed.preferences.appearance, ThemeAppearance::dark);
  // The size is 17, from the stored preferences, and not the 30 of the reading before, so that
  // clamped look was returned without being stored there. The appearance travels the other way,
  // from the settings into the preferences.
  EXPECT_EQ(completed.preferences.fontSize, 17);
  ASSERT_TRUE(ThemeStore(*library).themeSettings().reading);
  EXPECT_EQ(ThemeStore(*library).themeSettings().reading->size, 17);
}

TEST_F(LibraryOpeningTest, AFailedReadingRollsBackItsWrites) {
  library->storeSetting("transcribers", "{}");
  EXPECT_NE(messageOf([&] { read(); }), "(no error)");
  // A reading of an empty library that succeeds stores a new chat and theme settings, so finding
  // neither shows that the writes were undone.
  EXPECT_EQ(ChatStore(*library).chatCount(), 0u);
  EXPECT_FALSE(library->settingText("themeSettings"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
