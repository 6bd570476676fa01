/*
 * Checks two decisions of the composer that depend on nothing but their arguments. One turns the
 * state of a window into the send button's state, labels, badge and tooltip; the other turns
 * stored draft revisions into a titled list. The button's cases set just the fields that matter to
 * them, so the defaults of its input are part of what is tested.
 */
#include "Quorl/Composer/ComposerControls.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(SendButton, StateLabelsAndBadgeFollowTheWindow) {
  struct Case {
    const char* name;
    SendButton::Input input;
    SendState state;
    bool shown;
    const char* label;
    const char* badge;
    const char* value;
  };
  // A running targeted reply comes before a sendable draft. Without one, running replies count
  // only if they belong to this window: chatRunning with runningReplies at 0 leaves the button
  // disabled. The badge starts at two combinations and goes away on the stop button.
  const Case cases[] = {
      {"nothing to send, nothing running", {}, SendState::disabled, true, "Send message", "", ""},
      {"a draft to send", {.sendable = true}, SendState::send, true, "Send message", "", ""},
      {"the targeted reply runs: stop even with a draft",
       {.targetRunning = true, .sendable = true, .chatRunning = true, .runningReplies = 1},
       SendState::stop,
       true,
       "Stop reply",
       "",
       ""},
      {"replies of the window run",
       {.chatRunning = true, .runningReplies = 2},
       SendState::stop,
       true,
       "Stop all 2 replies",
       "",
       ""},
      {"other windows' runs in the chat do not count",
       {.chatRunning = true, .runningReplies = 0},
       SendState::disabled,
       true,
       "Send message",
       "",
       ""},
      {"two combinations show the badge",
       {.sendable = true, .combinations = 2},
       SendState::send,
       true,
       "Send message",
       "×2",
       "2 requests"},
      {"the badge also shows while disabled",
       {.combinations = 3},
       SendState::disabled,
       true,
       "Send message",
       "×3",
       "3 requests"},
      {"no badge on the stop button",
       {.targetRunning = true, .combinations = 2},
       SendState::stop,
       true,
       "Stop reply",
       "",
       ""},
      {"a loading paste hides the send button",
       {.sendable = true, .pasteLoading = true},
       SendState::send,
       false,
       "Send message",
       "",
       ""},
      {"but not the stop button",
       {.targetRunning = true, .pasteLoading = true},
       SendState::stop,
       true,
       "Stop reply",
       "",
       ""},
  };
  for (const Case& c : cases) {
    const SendButton button = SendButton::decide(c.input);
    EXPECT_EQ(button.state, c.state) << c.name;
    // Being shown is separate from the state: during a loading paste the state is still send while
    // the button is hidden.
    EXPECT_EQ(button.shown, c.shown) << c.name;
    EXPECT_EQ(button.accessibilityLabel, c.label) << c.name;
    EXPECT_EQ(button.badge, c.badge) << c.name;
    EXPECT_EQ(button.accessibilityValue, c.value) << c.name;
  }
}

TEST(SendButton, TooltipSaysWhichKeysSend) {
  EXPECT_EQ(SendButton::decide({.sendable = true}).tooltip, "Send (⌘↩)");
  EXPECT_EQ(SendButton::decide({.sendable = true, .returnToSend = true}).tooltip, "Send (↩ or ⌘↩)");
  // In vim's normal mode return sends although returnToSend is not set. Insert mode follows the
  // preference, so there the tooltip names ⌘↩ alone.
  EXPECT_EQ(SendButton::decide({.vim = true, .mode = Mode::normal}).tooltip, "Send (↩ or ⌘↩)");
  EXPECT_EQ(SendButton::decide({.vim = true, .mode = Mode::insert}).tooltip, "Send (⌘↩)");
  const std::string stop = SendButton::decide({.targetRunning = true}).tooltip;
  // Just the start is compared, which leaves the keys named in the brackets open.
  EXPECT_TRUE(stop.starts_with("Stop reply (")) << stop;
}

TEST(OtherDrafts, TitlesEachDraftWithContent) {
  // Builds a revision from optional content; no value stands for a draft that has nothing to list.
  const auto revision = [](std::optional<DraftContent> content) {
    DraftRevision made;
    made.content = std::move(content);
    return made;
  };
  DraftContent text;
  // Ten characters more than a title holds: the entry below is cut to 80.
  text.text = std::string(90, 'a');
  DraftContent pictures;
  pictures.images = std::vector<std::string>{"p"};
  DraftContent settings;
  settings.recipeSelected = true;
  // An entry keeps its position in the input, not in the result. The revision at 1 has no content
  // and is skipped, so the positions are 0, 2 and 3. Renumbering them would point a choice at the
  // wrong draft. A draft without text is titled by what it does hold, pictures or settings.
  const std::vector<OtherDrafts::Entry> entries = OtherDrafts::entries(
      {revision(text), revision(std::nullopt), revision(pictures), revision(settings)});
  EXPECT_EQ(entries,
            (std::vector<OtherDrafts::Entry>{
                {std::string(80, 'a'), 0}, {"Attachment draft", 2}, {"Saved model settings", 3}}));
  EXPECT_EQ(OtherDrafts::label(2), "Other drafts (2)");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
