/*
 * Drives footnote popovers through a scripted port and a clock moved by hand, so hover delays,
 * pointer checks, presses and Escape can be followed without a toolkit. A test sets what the port
 * reports, sends the controller a hover, pin, press or key event, advances the scheduler, then
 * reads the controller's state and what the port recorded. The popover counted as shown is static
 * state shared between controllers, so opening one can close another. Nesting comes from the
 * windows: a controller whose source window is another popover's own window becomes its child. The
 * last two tests check sizing and placement as plain arithmetic.
 */
#include "Quorl/Passage/FootnotePopover.hpp"
#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Kind = FootnotePopover::Event::Kind;

// Distinct window identities: the main window, another one, and popover windows.
std::array<int, 6> windowTokens{};
// Only the address serves as identity; the integers are never read. An index past 5 makes `at`
// throw, so a test that needs more windows must enlarge the array.
PopoverWindow windowAt(std::size_t i) {
  return &windowTokens.at(i);
}
// Slots 0 and 1 stand for ordinary windows and slots 2 to 5 for popover windows. Passing slot 2 as
// one controller's own window and as another's source window is what nests the second in the
// first.
const PopoverWindow mainWindow = windowAt(0);
const PopoverWindow otherWindow = windowAt(1);

// The second note refers to the first, so a shown note can hold a label that needs the other
// definition. The blocks are copied into a vector of their own because `blocks` ends with this
// function.
std::vector<MarkdownDocument::Block> noteDefinitions() {
  const auto blocks =
      MarkdownDocument::parse("See[^a] and[^b].\n\n[^a]: The first note.\n\n[^b]: Second[^a].");
  const auto notes = footnoteDefinitions(blocks);
  return {notes.begin(), notes.end()};
}

// A marker is a note number and the range of its label. With each label shown as one digit the
// text reads "See1 and2.", which puts them at 3 and 8. Number 9 has no definition among the notes.
const FootnoteMarker first{1, {3, 1}};
const FootnoteMarker second{2, {8, 1}};
const FootnoteMarker undefined{9, {12, 1}};

// The toolkit as a test sets it: a source view in a window, and the popover's window.
struct FakePort final : FootnotePopover::Port {
  // Clearing this also makes `sourceWindow` null, whatever `window` holds; clearing `window` alone
  // stands for a view that exists but is in no window.
  bool source = true;
  PopoverWindow window = mainWindow;
  bool key = true;
  bool buttonHeld = false;
  std::optional<FootnoteMarker> underMouse;
  // What a press at a screen point hits: the marker when x < 100, else nothing.
  std::optional<FootnoteMarker> pressedLabel;
  bool labelVisible = true;
  // Two different absences can be set: no value means the view has no group, while an empty vector
  // means a group without the note asked for.
  std::optional<std::vector<MarkdownDocument::Block>> notes = noteDefinitions();
  PassageRect frame{0, 0, 1000, 800};
  std::vector<UTF16Range> focused;
  bool madeKey = false;

  // Reported by `popoverWindow` only while `onScreen` is true, so a parent must be open before a
  // child can be matched to its window.
  PopoverWindow ownWindow = windowAt(2);
  bool onScreen = false;
  bool refuseToOpen = false;
  bool inPopover = false;
  bool monitors = false;
  // Gains an entry on each call to `open`, refused ones included, so its size counts attempts
  // rather than popovers on screen.
  std::vector<FootnotePopover::Showing> opened;

  bool hasSource() const override { return source; }
  PopoverWindow sourceWindow() const override { return source ? window : nullptr; }
  bool sourceWindowIsKey() const override { return key; }
  // `key` is a condition the tests also set themselves, so `madeKey` is kept apart to show that
  // the controller asked for it.
  void makeSourceWindowKey() override { madeKey = key = true; }
  PassageRect sourceWindowFrame() const override { return frame; }
  bool mouseButtonHeld() const override { return buttonHeld; }
  std::optional<FootnoteMarker> markerUnderMouse() const override { return underMouse; }
  std::optional<FootnoteMarker> markerAt(PassagePoint point) const override {
    return point.x < 100 ? pressedLabel : std::nullopt;
  }
  // Eight points per character: the label at location 3 gets x = 24, the value the first test
  // expects in the showing. A label is found for any marker, even an undefined one.
  std::optional<PassageRect> labelRect(const FootnoteMarker& marker) const override {
    return PassageRect{static_cast<double>(marker.range.location) * 8, 0, 8, 12};
  }
  bool isVisible(const PassageRect&) const override { return labelVisible; }
  std::optional<std::vector<MarkdownDocument::Block>> definitions() const override { return notes; }
  void focusLabel(UTF16Range range) override { focused.push_back(range); }

  // The result follows `refuseToOpen`, letting a test fail the very last step, after the other
  // conditions for showing have passed.
  bool open(const FootnotePopover::Showing& showing) override {
    opened.push_back(showing);
    onScreen = !refuseToOpen;
    return onScreen;
  }
  void closeWindow() override { onScreen = false; }
  bool isOnScreen() const override { return onScreen; }
  PopoverWindow popoverWindow() const override { return onScreen ? ownWindow : nullptr; }
  bool pointerInPopover() const override { return inPopover; }
  void installMonitors() override { monitors = true; }
  void removeMonitors() override { monitors = false; }
};

// The popover owns the port, so `port` is valid only as long as the popover lives and must not be
// used once the last reference is dropped.
struct Note {
  std::shared_ptr<FootnotePopover> popover;
  FakePort* port = nullptr;
};

// The scheduler belongs to the fixture and the notes are locals of the test body, so the notes are
// gone before the clock their waits run on.
class FootnotePopoverTest : public ::testing::Test {
 protected:
  // The raw pointer has to be taken before the port is moved into the controller. Two controllers
  // made with the defaults would claim the same popover window, so tests with several pass
  // distinct slots.
  Note make(PopoverWindow sourceWindow = mainWindow, PopoverWindow ownWindow = windowAt(2)) {
    auto port = std::make_unique<FakePort>();
    port->window = sourceWindow;
    port->ownWindow = ownWindow;
    FakePort* raw = port.get();
    return {FootnotePopover::make(std::move(port), scheduler), raw};
  }
  // The pointer comes to rest on `marker` and stays there past the delay.
  void restOn(const Note& note, const FootnoteMarker& marker) {
    // Both steps are needed: `hover` starts the wait, but the port is asked again when the wait
    // ends, and a pointer not on the label then would cancel the show.
    note.port->underMouse = marker;
    note.popover->hover(marker);
    scheduler.advance(FootnotePopover::showDelay);
  }
  // The default x of 500 misses the label, since the fake reports one only below 100.
  static FootnotePopover::Event press(PopoverWindow window, double x = 500) {
    return {.kind = Kind::press, .window = window, .point = {x, 10}};
  }
  // The window is the one the key press arrives in, which decides whether the popover may answer
  // it.
  static FootnotePopover::Event escape(PopoverWindow window,
                                       PassageFootnotes::Modifiers modifiers = {}) {
    return {.kind = Kind::key, .window = window, .escape = true, .modifiers = modifiers};
  }

  ManualScheduler scheduler;
};

// The delay is 280 ms: nothing shows after 279 ms and the popover opens on the next one.
// `isWaiting` is true both before and after, first for the delay and then for the pointer watch,
// so it does not tell whether the popover is open.
TEST_F(FootnotePopoverTest, RestingOnALabelShowsItsNoteAfterTheDelay) {
  const Note note = make();
  note.port->underMouse = first;
  note.popover->hover(first);
  EXPECT_TRUE(note.popover->isWaiting());
  scheduler.advance(279ms);
  EXPECT_FALSE(note.popover->isOnScreen());
  scheduler.advance(1ms);
  ASSERT_TRUE(note.popover->isOnScreen());
  EXPECT_EQ(note.popover->marker(), first);
  EXPECT_FALSE(note.popover->isPinned());
  EXPECT_EQ(FootnotePopover::shown(), note.popover);
  EXPECT_TRUE(note.port->monitors);
  // The pointer watch runs while it shows unpinned.
  EXPECT_TRUE(note.popover->isWaiting());

  ASSERT_EQ(note.port->opened.size(), 1u);
  const FootnotePopover::Showing& showing = note.port->opened[0];
  EXPECT_EQ(showing.width, 380);
  EXPECT_EQ(showing.label.x, 24);
  ASSERT_EQ(showing.blocks.size(), 1u);
  EXPECT_EQ(showing.blocks[0].value().text(), "The first note.");
  EXPECT_FALSE(showing.blocks[0].noteNumber);
  // The whole set goes along, so the note's own labels resolve.
  EXPECT_EQ(showing.definitions.size(), 2u);
}

// Leaving the label cancels the wait at once, not when it would have ended. In the second half the
// waits start at 0 and 200 ms: nothing is open at 400 ms, and the popover opens at 480 ms, which
// is 200 + 280.
TEST_F(FootnotePopoverTest, ThePointerCrossingALabelQuicklyShowsNothing) {
  const Note note = make();
  note.port->underMouse = first;
  note.popover->hover(first);
  scheduler.advance(100ms);
  note.port->underMouse.reset();
  note.popover->hover(std::nullopt);
  EXPECT_FALSE(note.popover->isWaiting());
  scheduler.advance(1s);
  EXPECT_TRUE(note.port->opened.empty());
  EXPECT_EQ(note.popover->marker(), std::nullopt);

  // Moving from one label to another restarts the wait for the second.
  note.port->underMouse = second;
  note.popover->hover(first);
  scheduler.advance(200ms);
  note.popover->hover(second);
  scheduler.advance(200ms);
  EXPECT_TRUE(note.port->opened.empty());
  scheduler.advance(80ms);
  ASSERT_EQ(note.port->opened.size(), 1u);
  EXPECT_EQ(note.port->opened[0].marker, second);
}

// Each case starts a valid wait and then breaks one condition before it ends, which proves the
// conditions are read at the end of the delay and not just at the start. Giving up must leave the
// controller as if never hovered: no marker, no wait, no monitors, and not the one shown.
TEST_F(FootnotePopoverTest, TheDelayedShowGivesUpUnlessEverythingStillHolds) {
  struct Case {
    // A plain function pointer, so the lambdas in the table cannot capture; what they change must
    // be reachable from the port.
    const char* what;
    void (*change)(FakePort&);
  };
  const Case cases[] = {
      {"a button is held", [](FakePort& p) { p.buttonHeld = true; }},
      {"the window is not key", [](FakePort& p) { p.key = false; }},
      {"the pointer moved to another label", [](FakePort& p) { p.underMouse = second; }},
      {"the pointer left the label", [](FakePort& p) { p.underMouse.reset(); }},
      {"the view left its window", [](FakePort& p) { p.window = nullptr; }},
      {"the view is gone", [](FakePort& p) { p.source = false; }},
      {"the label scrolled out of sight", [](FakePort& p) { p.labelVisible = false; }},
      {"the group has no note of that number", [](FakePort& p) { p.notes->clear(); }},
      {"the view has no group", [](FakePort& p) { p.notes.reset(); }},
      {"the window does not show", [](FakePort& p) { p.refuseToOpen = true; }},
  };
  for (const Case& c : cases) {
    const Note note = make();
    note.port->underMouse = first;
    note.popover->hover(first);
    c.change(*note.port);
    scheduler.advance(FootnotePopover::showDelay);
    EXPECT_FALSE(note.popover->isOnScreen()) << c.what;
    EXPECT_EQ(note.popover->marker(), std::nullopt) << c.what;
    EXPECT_FALSE(note.popover->isWaiting()) << c.what;
    EXPECT_FALSE(note.port->monitors) << c.what;
    EXPECT_NE(FootnotePopover::shown(), note.popover) << c.what;
  }
}

// Number 9 has no definition, so the show ends before the port's `open` is called. The pinned
// state and the marker are cleared with it; otherwise the controller would go on counting as
// pinned with nothing on screen.
TEST_F(FootnotePopoverTest, ALabelWithoutADefinitionResetsEvenWhenPinned) {
  const Note note = make();
  note.port->underMouse = undefined;
  note.popover->pinned(undefined);
  EXPECT_TRUE(note.port->opened.empty());
  EXPECT_FALSE(note.popover->isPinned());
  EXPECT_EQ(note.popover->marker(), std::nullopt);
}

// The last four steps run miss, hit, miss, miss. The hit sets the count back to zero, so the third
// step leaves it at one and the popover open, and the fourth closes it. The grace of one miss lets
// the pointer cross the gap between label and popover.
TEST_F(FootnotePopoverTest, ThePointerWatchClosesOnTheSecondMissInARow) {
  const Note note = make();
  restOn(note, first);
  ASSERT_TRUE(note.popover->isOnScreen());
  // On the label, then into the popover: it stays.
  scheduler.advance(500ms);
  note.port->underMouse.reset();
  note.popover->hover(std::nullopt); // leaving the label alone decides nothing
  note.port->inPopover = true;
  scheduler.advance(500ms);
  EXPECT_TRUE(note.popover->isOnScreen());
  // One miss, back inside: the count starts again.
  note.port->inPopover = false;
  scheduler.advance(100ms);
  note.port->inPopover = true;
  scheduler.advance(100ms);
  note.port->inPopover = false;
  scheduler.advance(100ms);
  EXPECT_TRUE(note.popover->isOnScreen());
  scheduler.advance(100ms);
  EXPECT_FALSE(note.popover->isOnScreen());
  EXPECT_EQ(note.popover->marker(), std::nullopt);
  EXPECT_FALSE(note.port->monitors);
  EXPECT_EQ(FootnotePopover::shown(), nullptr);
}

// The first popover closes as soon as the other label is hovered, not when the second is due. From
// then on `marker` already names the label waited for, so it can have a value while nothing is on
// screen.
TEST_F(FootnotePopoverTest, HoveringAnotherLabelClosesAndWaitsForIt) {
  const Note note = make();
  restOn(note, first);
  note.port->underMouse = second;
  note.popover->hover(second);
  EXPECT_FALSE(note.popover->isOnScreen());
  EXPECT_EQ(note.popover->marker(), second);
  scheduler.advance(FootnotePopover::showDelay);
  EXPECT_TRUE(note.popover->isOnScreen());
  EXPECT_EQ(note.popover->marker(), second);
}

// Pinning skips the delay and the conditions a hover must meet: here the window is not key and no
// marker is under the mouse, yet the popover opens.
TEST_F(FootnotePopoverTest, APinnedPopoverShowsAtOnceAndIgnoresThePointer) {
  const Note note = make();
  note.port->key = false;
  note.popover->pinned(first);
  EXPECT_TRUE(note.popover->isOnScreen());
  EXPECT_TRUE(note.popover->isPinned());
  EXPECT_FALSE(note.popover->isWaiting());
  EXPECT_FALSE(note.port->madeKey); // only an unpinned showing makes the window key
  note.popover->hover(second);
  note.popover->hover(std::nullopt);
  scheduler.advance(5s);
  EXPECT_TRUE(note.popover->isOnScreen());
  EXPECT_EQ(note.popover->marker(), first);
  // Pinning the label shown does not show it again; pinning another does.
  note.popover->pinned(first);
  EXPECT_EQ(note.port->opened.size(), 1u);
  note.popover->pinned(second);
  EXPECT_EQ(note.port->opened.size(), 2u);
  EXPECT_EQ(note.popover->marker(), second);

  // Clicking the label of an unpinned popover pins it: the watch stops.
  const Note hovered = make(otherWindow, windowAt(3));
  // The pinned popover has to go first, because an unpinned one elsewhere gives way to it and
  // would not open.
  note.popover->close();
  restOn(hovered, first);
  hovered.popover->pinned(first);
  // With the watch still running, one second with the pointer off the label would be enough for
  // two misses and a close.
  EXPECT_FALSE(hovered.popover->isWaiting());
  hovered.port->underMouse.reset();
  scheduler.advance(1s);
  EXPECT_TRUE(hovered.popover->isOnScreen());
}

// The press is handed to the parent, which must recognise its child's window as its own territory.
// When the parent does close, it takes the child along.
TEST_F(FootnotePopoverTest, PressesCloseUnlessOnThePopoverItsNestedOnesOrItsLabel) {
  struct Case {
    const char* what;
    PopoverWindow window;
    // The position counts only together with the window: the last case presses at 10, where the
    // fake reports the label, but in another window, and so still closes.
    double x; // below 100: on the label the fake reports
    bool staysOpen;
  };
  const Case cases[] = {
      {"in the popover", windowAt(2), 500, true},
      {"in a nested popover", windowAt(3), 500, true},
      {"on the label shown", mainWindow, 10, true},
      {"elsewhere in the source window", mainWindow, 500, false},
      {"in another window", otherWindow, 10, false},
  };
  for (const Case& c : cases) {
    const Note note = make(mainWindow, windowAt(2));
    const Note child = make(windowAt(2), windowAt(3));
    note.port->pressedLabel = first;
    restOn(note, first);
    // The child opens after the parent because the link is found through the parent's window,
    // which the fake reports only once it is open.
    child.popover->pinned(second);
    ASSERT_EQ(note.popover->childNote(), child.popover) << c.what;
    EXPECT_FALSE(note.popover->handle(press(c.window, c.x))) << c.what; // presses pass on
    EXPECT_EQ(note.popover->isOnScreen(), c.staysOpen) << c.what;
    if (!c.staysOpen) {
      EXPECT_FALSE(child.popover->isOnScreen()) << c.what;
    }
  }
  // A press on another label of the source window closes.
  const Note note = make();
  note.port->pressedLabel = second;
  restOn(note, first);
  note.popover->handle(press(mainWindow, 10));
  EXPECT_FALSE(note.popover->isOnScreen());
}

// Escape comes in two ways, through the controller's `handle` and through the static
// `closeOnEscape`, which picks the shown popover. The result tells whether the key was used up;
// with a modifier, in an unrelated window or with nothing shown it is false, so the key can go on
// to others.
TEST_F(FootnotePopoverTest, EscapeClosesTheShownPopoverAndGivesFocusBackWhenPinned) {
  const Note note = make();
  note.popover->pinned(first);
  PassageFootnotes::Modifiers command;
  command.command = true;
  EXPECT_FALSE(FootnotePopover::closeOnEscape(escape(mainWindow, command)));
  EXPECT_FALSE(FootnotePopover::closeOnEscape(escape(otherWindow)));
  FootnotePopover::Event other = escape(mainWindow);
  other.escape = false;
  EXPECT_FALSE(note.popover->handle(other));
  EXPECT_TRUE(note.popover->isOnScreen());

  EXPECT_TRUE(note.popover->handle(escape(mainWindow)));
  EXPECT_FALSE(note.popover->isOnScreen());
  // Focus returns to the range of the label that was pinned, so the keyboard goes on from where
  // the note was opened.
  EXPECT_EQ(note.port->focused, std::vector<UTF16Range>{first.range});
  EXPECT_FALSE(FootnotePopover::closeOnEscape(escape(mainWindow))); // nothing shown

  // Unpinned: closed, focus left where it was; Escape in the popover's own window counts too.
  restOn(note, second);
  EXPECT_TRUE(FootnotePopover::closeOnEscape(escape(windowAt(2))));
  EXPECT_FALSE(note.popover->isOnScreen());
  EXPECT_EQ(note.port->focused.size(), 1u);
}

// Three controllers form a chain, each one's source window being the popover window of the one
// before: slots 0 to 2, 2 to 3 and 3 to 4. `shown` names the innermost, and closing it hands that
// place back to its parent.
TEST_F(FootnotePopoverTest, NestedPopoversCloseChildFirstAndHandShownBack) {
  const Note parent = make(mainWindow, windowAt(2));
  const Note child = make(windowAt(2), windowAt(3));
  const Note grandchild = make(windowAt(3), windowAt(4));
  parent.popover->pinned(first);
  // Hovering a label in the pinned popover's own text waits; one elsewhere does nothing.
  const Note elsewhere = make(otherWindow, windowAt(5));
  // A pinned popover is on screen and this label lies in a window outside it, so the hover is
  // dropped without even starting a wait.
  elsewhere.popover->hover(first);
  EXPECT_EQ(elsewhere.popover->marker(), std::nullopt);
  restOn(child, second);
  ASSERT_TRUE(child.popover->isOnScreen());
  EXPECT_EQ(child.popover->parentNote(), parent.popover);
  EXPECT_EQ(parent.popover->childNote(), child.popover);
  EXPECT_EQ(FootnotePopover::shown(), child.popover);
  EXPECT_TRUE(parent.popover->isOnScreen());

  // Escape in the child's window closes the child only; shown falls back to the parent.
  EXPECT_TRUE(FootnotePopover::closeOnEscape(escape(windowAt(3))));
  EXPECT_FALSE(child.popover->isOnScreen());
  EXPECT_TRUE(parent.popover->isOnScreen());
  EXPECT_EQ(FootnotePopover::shown(), parent.popover);
  EXPECT_EQ(parent.popover->childNote(), nullptr);

  // Escape in a grandchild's window reaches the shown one; closing the parent closes them all.
  child.popover->pinned(second);
  grandchild.popover->pinned(first);
  EXPECT_EQ(FootnotePopover::shown(), grandchild.popover);
  // Closing starts at the top of the chain and must reach two levels down. The links are cleared
  // as well, so a child opened later does not find a stale parent.
  parent.popover->close();
  EXPECT_FALSE(grandchild.popover->isOnScreen());
  EXPECT_FALSE(child.popover->isOnScreen());
  EXPECT_EQ(FootnotePopover::shown(), nullptr);
  EXPECT_EQ(child.popover->parentNote(), nullptr);
}

// Both children have slot 2 as source window, so they compete for the parent's single child place.
// The second must close the first and take over the link, while the parent stays open.
TEST_F(FootnotePopoverTest, AnotherLabelInTheSameNoteReplacesItsSiblingUnderTheSameParent) {
  const Note parent = make(mainWindow, windowAt(2));
  const Note child = make(windowAt(2), windowAt(3));
  const Note sibling = make(windowAt(2), windowAt(4));
  parent.popover->pinned(first);
  restOn(child, second);
  ASSERT_EQ(FootnotePopover::shown(), child.popover);
  restOn(sibling, first);
  EXPECT_FALSE(child.popover->isOnScreen());
  EXPECT_TRUE(sibling.popover->isOnScreen());
  EXPECT_EQ(parent.popover->childNote(), sibling.popover);
  // Linked, so a press in it leaves the parent open and closing the parent closes it.
  parent.popover->handle(press(windowAt(4)));
  EXPECT_TRUE(parent.popover->isOnScreen());
  parent.popover->close();
  EXPECT_FALSE(sibling.popover->isOnScreen());
}

// Who wins depends on pinning first and on age second: pinned replaces hovered, hovered yields to
// pinned, and between two pinned ones the newer stays.
TEST_F(FootnotePopoverTest, ANewerPopoverElsewhereReplacesTheShownOneUnlessThatIsPinned) {
  const Note a = make(mainWindow, windowAt(2));
  const Note b = make(otherWindow, windowAt(3));
  restOn(a, first);
  // A pinned popover elsewhere takes over from a hovered one.
  b.popover->pinned(first);
  EXPECT_FALSE(a.popover->isOnScreen());
  EXPECT_EQ(FootnotePopover::shown(), b.popover);
  // An unpinned one gives way to a pinned one.
  a.popover->show(second);
  EXPECT_FALSE(a.popover->isOnScreen());
  EXPECT_TRUE(b.popover->isOnScreen());
  // A newer pinned one replaces it.
  a.popover->pinned(second);
  EXPECT_TRUE(a.popover->isOnScreen());
  EXPECT_FALSE(b.popover->isOnScreen());
  EXPECT_EQ(FootnotePopover::shown(), a.popover);
}

// Resetting the pointer drops the last reference while the watch is still queued. The destructor
// must clear the static `shown`, and the queued check must find its controller gone and do
// nothing.
TEST_F(FootnotePopoverTest, AControllerGoneWithItsViewLeavesNothingBehind) {
  Note note = make();
  restOn(note, first);
  note.popover.reset();
  EXPECT_EQ(FootnotePopover::shown(), nullptr);
  scheduler.advance(1s); // the watch holds it weakly
}

TEST(FootnotePopoverGeometryTest, WidthAndHeightFollowTheWindow) {
  struct Case {
    double windowWidth, windowHeight, content;
    FootnotePopoverGeometry expected;
  };
  // The rows fit a width of the window's less 56, held between 180 and 380, with the text 28
  // narrower. For a window 300 wide that gives 244 and 216; for 200 it gives 144, raised to 180.
  // The height is the content rounded up, capped at 55 % of the window's height, and the flag is
  // set when the content exceeds the cap, as 440.2 does with 440.
  const Case cases[] = {
      {1000, 800, 120, {380, 352, 120, false}},  {1000, 800, 900, {380, 352, 440, true}},
      {1000, 800, 440, {380, 352, 440, false}},  {1000, 800, 440.2, {380, 352, 440, true}},
      {1000, 800, 99.3, {380, 352, 100, false}}, // as tall as its content, rounded up
      {200, 300, 500, {180, 152, 165, true}},    {300, 801, 50, {244, 216, 50, false}},
      {437, 801, 441, {380, 352, 440, true}}, // 55 % of 801 rounds down to 440
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FootnotePopoverGeometry::make(c.windowWidth, c.windowHeight, c.content), c.expected)
        << c.windowWidth << "x" << c.windowHeight << ", content " << c.content;
  }
}

TEST(FootnotePopoverGeometryTest, ThePopoverSitsBelowTheLabelOrAboveWhenThereIsNoRoom) {
  const PassageRect screen{0, 0, 1280, 900};
  struct Case {
    const char* what;
    PassageRect label;
    double width, height;
    PassagePoint expected;
  };
  // Below the label, y is its bottom plus 6: 100 + 14 + 6 = 120. Above, it is the top less 6 and
  // the height: 800 - 6 - 200 = 594. Centring gives 505 - 190 = 315, then x is held within the
  // screen. In the last case the lower side has more room, but 320 + 880 passes 900, so y becomes
  // 20.
  const Case cases[] = {
      {"below, centred", {500, 100, 10, 14}, 380, 200, {315, 120}},
      {"above, near the bottom", {500, 800, 10, 14}, 380, 200, {315, 594}},
      {"kept on screen at the right", {1270, 100, 10, 14}, 380, 200, {900, 120}},
      {"kept on screen at the left", {2, 100, 10, 14}, 380, 200, {0, 120}},
      {"too tall either way: the roomier side, kept on screen",
       {500, 300, 10, 14},
       200,
       880,
       {405, 20}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FootnotePopoverGeometry::place(c.label, c.width, c.height, screen), c.expected)
        << c.what;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
