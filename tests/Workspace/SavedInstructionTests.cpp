/*
 * Covers saving, editing and deleting instructions and starring models, together with what each
 * does to the current draft. The fixture opens a window on a library with three saved instructions
 * and stands in for the user: it answers alerts, and its picker hooks report ticking and the
 * highlighted row from plain members. A test sets these and the draft, calls one action and
 * compares the store, the draft, the drawer and the notice. Some then make writes fail or open the
 * library again, to see what was really kept.
 */
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The name follows from the id, so two instructions made with the same id and body are equal.
Instruction named(const std::string& id, const std::string& body = "Be brief.") {
  return Instruction{.id = id, .name = "Name " + id, .body = body};
}

std::vector<std::string> ids(const std::vector<Instruction>& list) {
  std::vector<std::string> result;
  for (const Instruction& i : list) result.push_back(i.id);
  return result;
}

class SavedInstructionTest : public ::testing::Test, public testing::WorkspaceFixture {
 protected:
  // The chat, the instructions and the last chat are written before open(), so that they are there
  // when the workspace starts.
  SavedInstructionTest() {
    addChat(*library, "A", "A");
    SharedSettings(*library).saveInstructions({named("one"), named("two"), named("three")});
    library->set("last", std::string("A"));
    open();
  }
  // Alerts and picker hooks are set on the window, so each new window needs them again; that is
  // why restart() comes through here too.
  void open() {
    window = start();
    testing::install(*window, &WindowHooks::alerts, std::static_pointer_cast<Alerts>(alerts));
    window->instructions().setPickerHooks(
        {.ticking = [this] { return ticking; },
         .highlighted = [this] { return highlighted; },
         .highlight = [this](const std::string& id) { highlights.push_back(id); },
         .rehighlight = [this] { ++rehighlights; }});
  }
  // Ends the store and opens the library again, as a restart does.
  void restart() {
    // The window goes first, so that its store has ended before the library is replaced. The new
    // one is opened on the same file and sees only what was written there.
    window.reset();
    library = Library::open(folder / "library.sqlite3");
    open();
  }
  void choose(std::vector<Instruction> chosen, std::optional<Instruction> custom = std::nullopt) {
    Draft draft = window->draft().get();
    draft.recipe.instructions = std::move(chosen);
    draft.recipe.customInstruction = std::move(custom);
    // Takes away the mark that the recipe was chosen, so a test can see whether a later action
    // sets it.
    draft.recipeSelected.reset();
    window->setDraft(std::move(draft));
  }
  const Recipe& recipe() { return window->draft().get().recipe; }
  std::vector<std::string> saved() { return ids(window->store().savedInstructions().get()); }
  // Makes SQLite abort every insert and update on the setting table, with a message the tests look
  // for in the notice. Both triggers are needed, as a setting may be new or already there. Reading
  // still works.
  void refuseSettings() {
    window->store().library().script(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT, 'disk "
        "is full'); END; CREATE TRIGGER refuse_update BEFORE UPDATE ON setting BEGIN SELECT "
        "RAISE(ABORT, 'disk is full'); END;");
  }

  std::shared_ptr<testing::FakeAlerts> alerts = std::make_shared<testing::FakeAlerts>();
  std::shared_ptr<Workspace> window;
  // The hooks read this and the highlighted row at each call, so a test can change them between
  // two actions.
  bool ticking = false;
  std::optional<std::string> highlighted;
  std::vector<std::string> highlights;
  int rehighlights = 0;
};

TEST_F(SavedInstructionTest, ANewInstructionJoinsOrReplacesTheDraftsChoice) {
  struct Case {
    std::string saved;
    std::vector<Instruction> chosen;
    bool ticking;
    std::vector<std::string> after;
  };
  // With nothing chosen the new instruction stands alone, and a single choice is replaced by it.
  // With two chosen it is added at the end. Ticking makes it join even a single choice, so "one"
  // is kept beside "n3".
  for (const Case& c : {Case{"n0", {}, false, {"n0"}}, Case{"n1", {named("one")}, false, {"n1"}},
                        Case{"n2", {named("one"), named("two")}, false, {"one", "two", "n2"}},
                        Case{"n3", {named("one")}, true, {"one", "n3"}}}) {
    SCOPED_TRACE(c.saved);
    window->setDrawer(Drawer{.kind = Drawer::Kind::instructionEditor});
    choose(c.chosen, Instruction::custom("Just this once"));
    ticking = c.ticking;
    window->instructions().saveEditingInstruction(named(c.saved));
    EXPECT_EQ(ids(recipe().instructions), c.after);
    // The text for one use was set in choose() to show that saving a new instruction clears it
    // from the draft.
    EXPECT_FALSE(recipe().customInstruction);
    EXPECT_EQ(saved().back(), c.saved);
    EXPECT_EQ(window->drawer().get()->kind, Drawer::Kind::instructions);
    EXPECT_EQ(highlights.back(), c.saved);
  }
  // Written with the draft, which now counts as chosen.
  EXPECT_EQ(ids(window->store().library().setting<std::vector<Instruction>>("instructions", {})),
            (std::vector<std::string>{"one", "two", "three", "n0", "n1", "n2", "n3"}));
  // choose() had cleared this mark, so it was the save that set it and wrote it with the draft.
  EXPECT_EQ(LocalDrafts(window->store().library()).draft("A", "composer")->recipeSelected, true);
}

TEST_F(SavedInstructionTest, AnEditedInstructionChangesOnlyTheDraftsCopyOfIt) {
  choose({named("two"), named("one")});
  // The id is one already saved, so this is an edit. The draft's copy takes the new text in its
  // place, second in the list, and nothing is added.
  Instruction edited = named("one", "Be thorough.");
  window->instructions().saveEditingInstruction(edited);
  EXPECT_EQ(recipe().instructions, (std::vector<Instruction>{named("two"), edited}));

  choose({named("two")});
  Draft before = window->draft().get();
  window->instructions().saveEditingInstruction(named("three", "Changed."));
  // The draft does not use "three", so neither its recipe nor its mark of being chosen may change;
  // only the saved list does.
  EXPECT_EQ(window->draft().get().recipe, before.recipe);
  EXPECT_FALSE(window->draft().get().recipeSelected.value_or(false));
  EXPECT_EQ(window->store().savedInstructions().get()[2].body, "Changed.");
}

TEST_F(SavedInstructionTest, ABlankNameOrTextIsRefused) {
  // Spaces, tabs and line breaks alone count as blank, in the name as in the text.
  for (const Instruction& blank : {Instruction{.id = "b", .name = " \n\t", .body = "Text"},
                                   Instruction{.id = "b", .name = "Name", .body = "\n "}}) {
    window->instructions().saveEditingInstruction(blank);
    EXPECT_EQ(window->notice().get(), "Give the instruction a name and text");
    EXPECT_EQ(saved(), (std::vector<std::string>{"one", "two", "three"}));
    // A refused save does not move on to the list, which would have opened a drawer.
    EXPECT_FALSE(window->drawer().get());
  }
}

TEST_F(SavedInstructionTest, DeletingAsksThenRemovesItEverywhereAndSaysSo) {
  choose({named("one"), named("two")});
  window->setDrawer(Drawer{.kind = Drawer::Kind::instructionEditor});
  window->instructions().setEditingInstruction(named("two"));
  // The answer is set before the question is asked: 1 presses Cancel and 0 presses Delete.
  alerts->press(1);
  window->instructions().deleteInstruction();
  const Alert& asked = alerts->asked.back();
  EXPECT_EQ(asked.message, "Delete \u201cName two\u201d?");
  EXPECT_EQ(asked.informative, "Existing replies keep their snapshot. This can't be undone.");
  EXPECT_EQ(asked.buttons[0], (Alert::Button{.title = "Delete", .destructive = true}));
  EXPECT_EQ(saved().size(), 3U) << "Cancel changes nothing";

  alerts->press(0);
  // Called without an id, it still means "two", because the cancelled attempt left that
  // instruction in editing.
  window->instructions().deleteInstruction();
  EXPECT_EQ(saved(), (std::vector<std::string>{"one", "three"}));
  // The draft loses its copy too, while the other chosen instruction stays.
  EXPECT_EQ(ids(recipe().instructions), std::vector<std::string>{"one"});
  EXPECT_EQ(window->notice().get(), "Deleted \u201cName two\u201d");
  EXPECT_FALSE(window->instructions().editingInstruction().get());
  EXPECT_EQ(window->drawer().get()->kind, Drawer::Kind::instructions);
  EXPECT_EQ(rehighlights, 1);

  // From the list: the highlighted row; outside the rows, nothing is asked.
  highlighted = "three";
  // Nothing is being edited any more after the deletion above, so the highlighted row decides what
  // is deleted.
  alerts->press(0);
  window->instructions().deleteInstruction();
  EXPECT_EQ(saved(), std::vector<std::string>{"one"});
  highlighted.reset();
  // Neither call below may ask anything: one has no row to go by, the other an id that is not in
  // the saved list.
  const auto questions = alerts->asked.size();
  window->instructions().deleteInstruction();
  window->instructions().deleteInstruction(std::string("gone"));
  EXPECT_EQ(alerts->asked.size(), questions);
}

TEST_F(SavedInstructionTest, AFailedDeletionLosesNothingAndSaysWhatFailed) {
  choose({named("two")});
  refuseSettings();
  alerts->press(0);
  window->instructions().deleteInstruction(std::string("two"));
  EXPECT_NE(window->notice().get().find("disk is full"), std::string::npos)
      << window->notice().get();
  EXPECT_EQ(saved(), (std::vector<std::string>{"one", "two", "three"}));
  // The saved list and the draft must stay together: neither may lose the instruction when the
  // write fails.
  EXPECT_EQ(ids(recipe().instructions), std::vector<std::string>{"two"});

  // With writes allowed again the same deletion goes through, so the failed attempt left nothing
  // in its way.
  window->store().library().script("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;");
  alerts->press(0);
  window->instructions().deleteInstruction(std::string("two"));
  EXPECT_EQ(window->notice().get(), "Deleted \u201cName two\u201d");
}

TEST_F(SavedInstructionTest, StarringTwiceChangesNothingAndOneUnstarRemovesEveryCopy) {
  window->setDrawer(Drawer{.kind = Drawer::Kind::models});
  window->instructions().toggleFavoriteModel("vendor/a");
  window->instructions().toggleFavoriteModel("vendor/b");
  EXPECT_EQ(window->store().favorites().get(), (std::vector<std::string>{"vendor/a", "vendor/b"}));
  window->instructions().toggleFavoriteModel("vendor/b");
  EXPECT_EQ(window->store().favorites().get(), std::vector<std::string>{"vendor/a"});
  // One for each of the three toggles, for taking a star away as well as for giving one.
  EXPECT_EQ(rehighlights, 3);

  // Sets a list with "vendor/a" twice, which toggling would not produce. One toggle has to remove
  // both.
  window->store().setFavorites({"vendor/a", "vendor/c", "vendor/a"});
  window->instructions().toggleFavoriteModel("vendor/a");
  EXPECT_EQ(window->store().favorites().get(), std::vector<std::string>{"vendor/c"});

  // A failed write keeps the change in memory.
  refuseSettings();
  window->instructions().toggleFavoriteModel("vendor/d");
  EXPECT_NE(window->notice().get().find("disk is full"), std::string::npos);
  // Unlike a failed deletion, which is undone, a star that could not be written stays in the list
  // shown.
  EXPECT_EQ(window->store().favorites().get(), (std::vector<std::string>{"vendor/c", "vendor/d"}));
}

TEST_F(SavedInstructionTest, FavouritesAndSavedInstructionsSurviveARestart) {
  window->instructions().toggleFavoriteModel("vendor/a");
  window->instructions().saveEditingInstruction(named("new"));
  alerts->press(0);
  window->instructions().deleteInstruction(std::string("one"));
  // No extra save is asked for before this, so each action must have written its own result: "new"
  // was added at the end and "one" taken out.
  restart();
  EXPECT_EQ(window->store().favorites().get(), std::vector<std::string>{"vendor/a"});
  EXPECT_EQ(saved(), (std::vector<std::string>{"two", "three", "new"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
