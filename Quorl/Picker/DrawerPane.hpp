#pragma once

// What the picker drawer's pane shows and what its pointer does, free of the toolkit: the head's
// symbol, title and prompt by drawer kind, the head's controls, the sentence of an empty list, the
// parts of one row and their geometry, the hover and parked-pointer rule of the chat lists, and
// the actions of a click, a tick, a star and a row's menu. The views (Picker/Widgets) paint what
// these say and forward their events here.
//
// Invariants kept here:
// - Nothing here is stored beyond `RowHover`; every text is computed from the window each time.
// - A row index outside the rows does nothing, whatever the caller.

#include "Quorl/Workspace/ChoiceRow.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct Message;

enum class DrawerGroup { chatList, choosing, other };

struct DrawerPane {
  static DrawerGroup group(Drawer::Kind kind);
  // The rows carry a tick: tags, server tools, models, instructions, MCP servers and effort.
  static bool choosing(Drawer::Kind kind);
  // The search field's kind: one field serves the three chat lists.
  static Drawer::Kind fieldKind(Drawer::Kind kind);
  // The head's symbol by its name ("magnifyingglass", "trash", …).
  static std::string symbol(Drawer::Kind kind);
  static std::string title(const Workspace& window, const Drawer& drawer);
  static std::string prompt(const Workspace& window, const Drawer& drawer);
  // Whether the field should hold the keyboard: the list may take it in a few kinds.
  static bool fieldWantsFocus(Drawer::Kind fieldKind, bool listFocus);
  // The list's largest height: 262 for the short lists, infinite for the rest.
  static double listLimit(Drawer::Kind kind);
  // What an empty list says.
  static std::string emptyText(const Workspace& window, Drawer::Kind kind);
  // The button beside the empty sentence in find ("Show 1 match elsewhere in this chat"); none
  // elsewhere.
  static std::optional<std::string> elsewhereButton(const Workspace& window, Drawer::Kind kind);
  static void showElsewhere(Workspace& window);
  // After every change of the query: the chat lists search again at once, the others go back to
  // the first row.
  static void queryChanged(Workspace& window, Drawer::Kind kind);
};

// One control of the drawer's head, right of the field.
struct HeadControl {
  enum class Type { text, button, toggle, menu };
  enum class Action {
    none,
    filterByTag,
    switchChatList,
    openTrash,
    refreshCatalog,
    switchCatalog,
    customInstruction,
    newInstruction,
    switchTreeSearch,
    emptyTrash,
    recentChats,
  };
  Type type = Type::text;
  Action action = Action::none;
  // A text's words, a button's title; a menu's symbol.
  std::string text;
  std::string key;
  std::string symbol;
  std::string help;
  std::string accessibility;
  bool enabled = true;
  // The two-way switch: its two titles and which is on.
  std::string left;
  std::string right;
  bool rightOn = false;
  friend bool operator==(const HeadControl&, const HeadControl&) = default;
};

struct DrawerHead {
  static std::vector<HeadControl> controls(const Workspace& window, const Drawer& drawer);
  // Runs a control; `emptyTrash` is the view's (it asks first) and `filterByTag` takes a tag.
  static void perform(Workspace& window, HeadControl::Action action);
  // The "Filter by tag" menu: the tag names in stored order; choosing one puts its filter text in
  // the query and searches.
  static std::vector<std::string> tagNames(const Workspace& window);
  static void filterByTag(Workspace& window, std::size_t index);
};

// The parts of one row as the list draws them.
struct RowLook {
  enum class Mark { none, effort, tick };
  Mark mark = Mark::none;
  // The tick fades out on listed rows that are not active.
  double markOpacity = 1;
  // The running reply drawn in the tick's place.
  bool runIndicator = false;
  bool icon = false;
  bool keyCap = false;
  bool toolsButton = false;
  bool star = false;
  double starOpacity = 1;
  // Of the star when it is a favourite: `secondary` in models, `accent` elsewhere.
  bool starAccent = false;
  bool dayHeading = false;
  bool partialHeading = false;
  // The detail as a second line (title block); the listing layout puts it at the trailing end.
  bool detailLine = false;
  // The row's own height and padding, without headings.
  double minHeight = 34;
  double verticalPadding = 6;
  // Above the day heading: 6 for the first row, 14 after.
  double dayHeadingTop = 14;
  friend bool operator==(const RowLook&, const RowLook&) = default;

  static RowLook of(Drawer::Kind kind, const std::vector<ChoiceRow>& rows, std::size_t index,
                    bool active, bool searchSelecting);

  static constexpr double rowSpacing = 1;
  static constexpr double listPadding = 5;
  static constexpr double horizontalPadding = 9;
  static constexpr double partSpacing = 9;
  static constexpr double cornerRadius = 7;
  static constexpr double hoverOpacity = 0.45;
  static constexpr double dayHeadingBelow = 4;
  static constexpr double partialHeadingTop = 8;
};

// The hover of the list's rows and the parked pointer of the chat lists.
class RowHover {
 public:
  struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  explicit RowHover(Point pointer) : parked_(pointer) {}

  const std::optional<std::string>& hoveredRow() const { return hovered_; }
  // The pointer entered or moved over (true) or left (false) the row; answers whether the hover
  // changed. In a chat list a pointer still where it was parked hovers nothing.
  bool changed(bool inside, const std::string& row, Drawer::Kind kind, Point pointer);
  // The list moved under the pointer: rows hover again only once it moves.
  void park(Point pointer);
  // The highlight moved to `index`: in a chat list the pointer is parked, and the answer says
  // whether the row must be scrolled into view (not when the pointer itself made the highlight).
  bool highlightMoved(Drawer::Kind kind, const std::vector<ChoiceRow>& rows, int index,
                      Point pointer);

  // After the dwell: the search row the hovered row stands for, when the highlight should move to
  // it; none outside the chat lists or when nothing changes.
  static std::optional<int> dwellTarget(const Workspace& window, Drawer::Kind kind,
                                        const std::string& row);
  static constexpr int dwellMilliseconds = 140;

 private:
  std::optional<std::string> hovered_;
  Point parked_;
};

struct RowActions {
  struct Keys {
    bool shift = false;
    bool command = false;
  };
  // A click on the row.
  static void tapped(Workspace& window, Drawer::Kind kind, int index, Keys keys);
  // The tick (or a chat list's selection mark).
  static void tick(Workspace& window, Drawer::Kind kind, int index);
  // The star.
  static void toggleFavorite(Workspace& window, Drawer::Kind kind, const ChoiceRow& row);

  struct MenuItem {
    enum class Action { newTab, newWindow, assignKey, copyModelID };
    std::string title;
    Action action;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
  };
  // The row's context menu; `commandWithoutShortcut` answers whether a palette row's id names a
  // command that can take a ⌘K key.
  static std::vector<MenuItem> menu(const Workspace& window, Drawer::Kind kind,
                                    const ChoiceRow& row,
                                    const std::function<bool(const std::string&)>& canTakeKey);
  // Runs a menu item on row `index`; copying and asking for a key are the view's.
  static void perform(Workspace& window, const MenuItem& item, int index);
};

// The bar of "Add models" between the head and the list.
struct AnsweringBar {
  std::string chosenNames;
  // Original and current instructions differ: the names are a menu.
  bool menu = false;
  std::string originalItem;
  std::string currentItem;
  bool useCurrent = false;
  std::optional<std::string> runButton;
  std::optional<std::string> perModel;
  friend bool operator==(const AnsweringBar&, const AnsweringBar&) = default;

  // None when no answered message is in the tree.
  static std::optional<AnsweringBar> of(const Workspace& window);
  static void runWithComposerSelection(Workspace& window);
};

// The instruction editor's texts and buttons.
struct InstructionEditorLook {
  bool custom = false;
  std::string saveLabel;
  bool clearCustom = false;
  bool deletes = false;
  friend bool operator==(const InstructionEditorLook&, const InstructionEditorLook&) = default;

  static InstructionEditorLook of(const Workspace& window);
  // Takes the draft's custom instruction away, saves and closes; a failed save is the notice and
  // the drawer stays.
  static void clearCustomInstruction(Workspace& window);
};

} // namespace quorl
