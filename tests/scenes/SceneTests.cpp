// Scenes of launching, tabs and windows, passages, the transcript, quitting, keys and the
// clipboard.

#include "tests/scenes/Scene.hpp"

namespace quorl {
namespace QUORL_FILE_SCOPE {

// ---- Launching

TEST_F(Scene, ASecondLaunchHandsItsLinkToTheRunningProgramAndEnds) {
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(lastShown(), "A");

  QProcess second;
  start(second, {QStringLiteral("--library"), QString::fromStdString(library.string()),
                 QString::fromStdString(ChatLink{.chat = "B"}.string())});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

  // The running program shows the chat in its one window and remembers it.
  EXPECT_TRUE(waitFor([&] { return titles() == std::vector<std::string>{"Berries"}; }))
      << "windows: " << titles().size();
  EXPECT_TRUE(waitFor([&] { return lastShown() == "B"; }));

  // A link to a chat the library lacks changes nothing shown; the later launch still ends well.
  QProcess missing;
  start(missing, {QStringLiteral("--library"), QStringLiteral("library.sqlite3"),
                  QString::fromStdString(ChatLink{.chat = "Z"}.string())});
  ASSERT_TRUE(missing.waitForFinished(30000));
  EXPECT_EQ(missing.exitCode(), 0) << missing.readAllStandardError().toStdString();
  EXPECT_EQ(titles(), std::vector<std::string>{"Berries"});
  EXPECT_EQ(lastShown(), "B");
  EXPECT_TRUE(running());
}

// ---- Tabs and windows from the keyboard

TEST_F(Scene, KeysOpenAndCloseTabsAndWindows) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const QString first = windows().at(0);

  key(QStringLiteral("ctrl+t"));
  ASSERT_TRUE(waitFor([&] { return titleOf(first) == "New chat"; })) << titleOf(first);
  key(QStringLiteral("ctrl+1"));
  EXPECT_TRUE(waitFor([&] { return titleOf(first) == "Apples"; })) << "two tabs in one window";
  key(QStringLiteral("ctrl+2"));
  EXPECT_TRUE(waitFor([&] { return titleOf(first) == "New chat"; }));
  EXPECT_EQ(windows().size(), 1u);

  // Closing the blank tab leaves the other, and the blank chat goes with its tab.
  key(QStringLiteral("ctrl+w"));
  EXPECT_TRUE(waitFor([&] { return titleOf(first) == "Apples"; }));
  key(QStringLiteral("ctrl+2"));
  key(QStringLiteral("ctrl+1"));
  EXPECT_EQ(titleOf(first), "Apples");
  EXPECT_EQ(windows().size(), 1u);
  EXPECT_TRUE(waitFor([&] { return chatCount() == 3; })) << chatCount();

  key(QStringLiteral("ctrl+shift+n"));
  ASSERT_TRUE(waitFor([&] { return windows().size() == 2; }));
  EXPECT_TRUE(waitFor([&] { return titles() == std::vector<std::string>{"Apples", "New chat"}; }));
  QString second;
  for (const QString& window : windows()) {
    if (window != first) second = window;
  }
  focus(second);
  key(QStringLiteral("ctrl+w"));
  EXPECT_TRUE(waitFor([&] { return titles() == std::vector<std::string>{"Apples"}; }));
  EXPECT_TRUE(waitFor([&] { return chatCount() == 3; })) << chatCount();

  // The last window's closing quits, and the chat it showed is the one the next launch opens.
  focus(first);
  key(QStringLiteral("ctrl+w"));
  EXPECT_EQ(exitStatus(), 0) << appErrors();
  EXPECT_TRUE(windows().empty());
  EXPECT_EQ(chatCount(), 3u);
  EXPECT_EQ(lastShown(), "A");
  ASSERT_NO_FATAL_FAILURE(launch());
}

// ---- Passages

// The first visible window whose name is exactly `name`, if any.
QString namedWindow(Scene& scene, const QString& name) {
  const std::string found =
      scene.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^%1$").arg(name)});
  return QString::fromStdString(found).split('\n', Qt::SkipEmptyParts).value(0).trimmed();
}

// A stage program (tests/helpers) speaking plain lines on its standard input and output.
struct StageProgram {
  Scene& scene;
  QProcess process;
  QString window;

  explicit StageProgram(Scene& owner) : scene(owner) {}
  ~StageProgram() {
    process.kill();
    process.waitForFinished(30000);
  }

  // The stage's next line of output, without its line feed; none after 20 s.
  std::optional<QString> readLine() {
    if (!waitFor([&] { return process.canReadLine() || process.waitForReadyRead(50); })) {
      return std::nullopt;
    }
    return QString::fromUtf8(process.readLine()).chopped(1);
  }
  // The next line that starts with the word `prefix`, the word and its space removed.
  std::optional<QString> reply(const QString& prefix) {
    while (const std::optional<QString> line = readLine()) {
      if (*line == prefix) return QString();
      if (line->startsWith(prefix + ' ')) return line->mid(prefix.size() + 1);
    }
    return std::nullopt;
  }
  std::string errors() { return process.readAllStandardError().toStdString(); }

  void move(QPoint point) {
    scene.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                   QString::number(point.x()), QString::number(point.y())});
  }
};

// The passage stage (tests/helpers/passage-stage.cpp) shown and focused, with the points it
// reported in screen coordinates.
struct PassageStage : StageProgram {
  std::map<std::string, QPoint> points;

  using StageProgram::StageProgram;

  void open() {
    ASSERT_NO_FATAL_FAILURE(scene.start(process, {}, QStringLiteral(QUORL_PASSAGE_STAGE)));
    std::map<std::string, QPoint> local;
    for (QStringList line; line.value(0) != "ready";) {
      const std::optional<QString> next = readLine();
      ASSERT_TRUE(next) << process.readAllStandardError().toStdString();
      line = next->split(' ');
      if (line.size() == 3) local[line[0].toStdString()] = {line[1].toInt(), line[2].toInt()};
    }
    ASSERT_TRUE(waitFor([&] { return !(window = namedWindow(scene, "Passage stage")).isEmpty(); }));
    scene.focus(window);
    const Geometry frame = scene.geometry(window);
    for (const auto& [name, point] : local) points[name] = point + QPoint(frame.x, frame.y);
  }
};

TEST_F(Scene, ADragAcrossThreePassagesCopiesTheirTextWithFormulasAsSource) {
  PassageStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  const QPoint from = stage.points.at("start");
  const QPoint to = stage.points.at("end");
  stage.move(from);
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  // In steps, as a hand moves, through the quote between.
  for (int step = 1; step <= 6; ++step) stage.move(from + (to - from) * step / 6);
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  key(QStringLiteral("ctrl+c"));
  const std::optional<QString> copied = stage.reply(QStringLiteral("clipboard"));
  ASSERT_TRUE(copied) << stage.process.readAllStandardError().toStdString();
  EXPECT_EQ(copied->toStdString(),
            "First words with $x^2$ inline and a label[^1].\\n\\nThe quoted ocean passage."
            "\\n\\nLast ocean ocean passage.");
}

TEST_F(Scene, SearchHighlightingMarksEveryHitInThePassages) {
  PassageStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  stage.process.write("search ocean\n");
  const std::optional<QString> counted = stage.reply(QStringLiteral("hits"));
  ASSERT_TRUE(counted) << stage.process.readAllStandardError().toStdString();
  // "N painted M": three matches, each a box of its own on the screen.
  EXPECT_EQ(counted->toStdString(), "3 painted 3");
}

TEST_F(Scene, ThePointerOnAFootnoteLabelShowsItsNoteAndEscapeClosesIt) {
  PassageStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  const QPoint label = stage.points.at("label");

  // Away first, then onto the label: the note shows below it after the delay.
  stage.move(label + QPoint(200, 150));
  stage.move(label);
  QString note;
  ASSERT_TRUE(waitFor([&] { return !(note = namedWindow(*this, "Footnote 1")).isEmpty(); }))
      << stage.process.readAllStandardError().toStdString();
  const Geometry shown = geometry(note);
  EXPECT_GT(shown.y, label.y());
  EXPECT_EQ(shown.width, 380 + 2);
  // Resting there keeps it open.
  QThread::msleep(600);
  EXPECT_FALSE(namedWindow(*this, "Footnote 1").isEmpty());

  key(QStringLiteral("Escape"));
  EXPECT_TRUE(waitFor([&] { return namedWindow(*this, "Footnote 1").isEmpty(); }));
  EXPECT_EQ(stage.process.state(), QProcess::Running)
      << stage.process.readAllStandardError().toStdString();
}

// ---- The transcript

// What the transcript stage reports of its view: see tests/helpers/transcript-stage.cpp.
struct TranscriptState {
  double offset = 0;
  double max = 0;
  std::string top;
  double topY = 0;
  double topHeight = 0;
  std::string following;
  std::string picked;
  std::string shown;

  bool atEnd() const { return max - offset < 0.5; }
};

std::ostream& operator<<(std::ostream& out, const TranscriptState& state) {
  return out << "offset " << state.offset << " max " << state.max << " top " << state.top << " "
             << state.topY << " following " << state.following << " picked " << state.picked
             << " shown " << state.shown;
}

// The transcript stage: a long chat whose last prompt has four replies streaming, shown and
// focused.
struct TranscriptStage : StageProgram {
  std::string shown;

  using StageProgram::StageProgram;

  void open() {
    ASSERT_NO_FATAL_FAILURE(scene.start(process, {}, QStringLiteral(QUORL_TRANSCRIPT_STAGE)));
    const std::optional<QString> first = reply(QStringLiteral("shown"));
    ASSERT_TRUE(first) << errors();
    shown = first->toStdString();
    ASSERT_TRUE(reply(QStringLiteral("ready"))) << errors();
    ASSERT_TRUE(
        waitFor([&] { return !(window = namedWindow(scene, "Transcript stage")).isEmpty(); }));
    scene.focus(window);
  }

  // A command and the line that answers it, its first word removed.
  QStringList ask(const QString& command, const QString& answer) {
    process.write((command + '\n').toUtf8());
    const std::optional<QString> line = reply(answer);
    EXPECT_TRUE(line) << command.toStdString() << ": " << errors();
    return line ? line->split(' ') : QStringList();
  }
  TranscriptState state() {
    const QStringList words = ask(QStringLiteral("state"), QStringLiteral("state"));
    if (words.size() < 14) return {};
    return {.offset = words[1].toDouble(),
            .max = words[3].toDouble(),
            .top = words[5].toStdString(),
            .topY = words[6].toDouble(),
            .topHeight = words[7].toDouble(),
            .following = words[9].toStdString(),
            .picked = words[11].toStdString(),
            .shown = words[13].toStdString()};
  }
  // The states over a second or two of streaming, one a tenth of a second.
  std::vector<TranscriptState> watch(int count = 15) {
    std::vector<TranscriptState> states;
    for (int i = 0; i < count; ++i) {
      states.push_back(state());
      QThread::msleep(100);
    }
    return states;
  }
  QPoint screen(QPoint local) {
    const Geometry frame = scene.geometry(window);
    return local + QPoint(frame.x, frame.y);
  }
  void click(QPoint local, int button = 1) {
    move(screen(local));
    scene.xdotool({QStringLiteral("click"), QString::number(button)});
  }
  // The branch tabs of the shown reply by the reply each shows, and the strip's top.
  std::pair<std::map<std::string, QPoint>, int> tabs() {
    process.write("tabs\n");
    std::map<std::string, QPoint> found;
    while (const std::optional<QString> line = readLine()) {
      const QStringList words = line->split(' ');
      if (words.value(0) == "tab" && words.size() == 4) {
        found[words[1].toStdString()] = {words[2].toInt(), words[3].toInt()};
      } else if (words.value(0) == "strip") {
        return {found, words.value(1).toInt()};
      }
    }
    ADD_FAILURE() << "no strip: " << errors();
    return {};
  }
};

class TranscriptScene : public Scene {};

// From anywhere else, End follows the streaming reply: the view stays at its end while it grows.
TEST_F(TranscriptScene, EndFollowsTheStreamingReplyToItsEnd) {
  TranscriptStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  stage.ask(QStringLiteral("place p990 0"), QStringLiteral("placed"));
  const TranscriptState away = stage.state();
  ASSERT_EQ(away.following, "-") << away;
  ASSERT_FALSE(away.atEnd()) << away;

  key(QStringLiteral("End"));
  ASSERT_TRUE(waitFor([&] { return stage.state().following == stage.shown; })) << stage.state();
  const std::vector<TranscriptState> states = stage.watch();
  for (const TranscriptState& state : states) EXPECT_TRUE(state.atEnd()) << state;
  EXPECT_GT(states.back().max, states.front().max + 50) << "the reply did not grow";
}

// One notch of the wheel up while following leaves the reader where they are as the reply grows.
TEST_F(TranscriptScene, AWheelNotchUpStopsFollowing) {
  TranscriptStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  key(QStringLiteral("End"));
  ASSERT_TRUE(waitFor([&] { return stage.state().following == stage.shown; })) << stage.state();
  const Geometry frame = geometry(stage.window);
  stage.click({frame.width / 2, frame.height / 2}, 4);
  ASSERT_TRUE(waitFor([&] { return stage.state().following == "-"; })) << stage.state();

  // The line read stays where it is while the reply grows below it. (Rows measured above it in
  // idle time move the offset and the end by what they gained or lost, not the line.)
  const std::vector<TranscriptState> states = stage.watch();
  for (const TranscriptState& state : states) {
    EXPECT_EQ(state.top, states.front().top) << state;
    EXPECT_EQ(state.topY, states.front().topY) << state;
    EXPECT_FALSE(state.atEnd()) << state;
  }
  const auto below = [](const TranscriptState& state) { return state.max - state.offset; };
  EXPECT_GT(below(states.back()), below(states.front()) + 50) << "the reply did not grow";
}

// Narrowing the window rewraps every row; the line at the top of the viewport stays there.
TEST_F(TranscriptScene, AResizeKeepsTheLineBeingRead) {
  TranscriptStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  // Partway into a reply, so that its rewrapping would move the line read if the view kept only
  // the row's top.
  stage.ask(QStringLiteral("place r993 -120"), QStringLiteral("placed"));
  const TranscriptState before = stage.state();
  ASSERT_EQ(before.top, "r993") << before;
  ASSERT_NEAR(before.topY, -120, 1) << before;
  const double fraction = -before.topY / before.topHeight;

  xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), stage.window,
           QStringLiteral("460"), QStringLiteral("640")});
  // Settled: the same state twice, half a second apart.
  TranscriptState after;
  ASSERT_TRUE(waitFor([&] {
    after = stage.state();
    QThread::msleep(500);
    const TranscriptState again = stage.state();
    return after.topHeight > before.topHeight && again.offset == after.offset;
  })) << after;
  ASSERT_EQ(after.top, "r993") << after;
  // The glyph read: as far into the rewrapped row as it was into the row before.
  EXPECT_NEAR(after.topY + fraction * after.topHeight, 0, 1) << after;
}

// Clicking another reply's tab shows that reply with its tab strip where it was on the screen.
TEST_F(TranscriptScene, ABranchTabClickKeepsItsStripInPlace) {
  TranscriptStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  stage.ask(QStringLiteral("place %1 300").arg(QString::fromStdString(stage.shown)),
            QStringLiteral("placed"));
  const auto [tabs, stripTop] = stage.tabs();
  ASSERT_EQ(tabs.size(), 4u);
  std::string other;
  for (const auto& [id, point] : tabs) {
    if (id != stage.shown) other = id;
  }
  stage.click(tabs.at(other));
  ASSERT_TRUE(waitFor([&] { return stage.state().shown == other; })) << stage.state();
  QThread::msleep(300);
  const auto [now, nowY] = stage.tabs();
  EXPECT_EQ(now.size(), 4u);
  EXPECT_NEAR(nowY, stripTop, 1);
}

// With an earlier turn picked, a click beside the reading column returns to the latest one.
TEST_F(TranscriptScene, AClickOnABlankAreaReturnsToTheLatestTurn) {
  TranscriptStage stage(*this);
  ASSERT_NO_FATAL_FAILURE(stage.open());
  stage.ask(QStringLiteral("pick p500"), QStringLiteral("picked"));
  ASSERT_EQ(stage.state().picked, "p500");
  const QStringList blank = stage.ask(QStringLiteral("blank"), QStringLiteral("blank"));
  ASSERT_EQ(blank.size(), 2) << blank.join(' ').toStdString();
  stage.click({blank[0].toInt(), blank[1].toInt()});
  EXPECT_TRUE(waitFor([&] { return stage.state().picked == "-"; })) << stage.state();
}

// ---- Quitting when a save fails

// The program launched, then another program makes the reading place refuse writes, as a full
// disk would, and the user quits: the alert that asks, focused.
class QuitScene : public Scene {
 public:
  bool placeStored() {
    return !Library::openReadOnly(library)->query("SELECT value FROM place WHERE chat='A'").empty();
  }
  QString alert() {
    for (const QString& shown : visibleWindows()) {
      if (titleOf(shown) == "Quorl") return shown;
    }
    return {};
  }
  void quitWhenSavesFail() {
    ASSERT_NO_FATAL_FAILURE(launch());
    window = windows().at(0);
    ASSERT_NO_FATAL_FAILURE(writeSQL(QStringLiteral("DELETE FROM place")));
    ASSERT_NO_FATAL_FAILURE(
        writeSQL(QStringLiteral("CREATE TRIGGER refuse_place BEFORE INSERT ON place "
                                "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")));
    focus(window);
    key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(waitFor([&] { return !alert().isEmpty() || !running(); }))
        << "no question at quit; " << appErrors();
    ASSERT_TRUE(running()) << "quit without saving: " << appErrors();
    EXPECT_FALSE(placeStored());
    focus(alert());
  }

  QString window;
};

TEST_F(QuitScene, KeepOpenKeepsTheProgramAndQuittingLaterSaves) {
  ASSERT_NO_FATAL_FAILURE(quitWhenSavesFail());
  // "Keep Open" is the alert's default button.
  key(QStringLiteral("Return"));
  EXPECT_TRUE(waitFor([&] { return alert().isEmpty(); }));
  EXPECT_TRUE(running());
  EXPECT_EQ(titles(), std::vector<std::string>{"Apples"});

  // Once writes succeed again, quitting saves what the window holds and ends.
  ASSERT_NO_FATAL_FAILURE(writeSQL(QStringLiteral("DROP TRIGGER refuse_place")));
  focus(window);
  key(QStringLiteral("ctrl+q"));
  EXPECT_EQ(exitStatus(), 0) << appErrors();
  EXPECT_TRUE(placeStored());
  EXPECT_EQ(lastShown(), "A");
}

TEST_F(QuitScene, DiscardAndQuitEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(quitWhenSavesFail());
  // From the default button to the other one, and press it.
  key(QStringLiteral("Tab"));
  key(QStringLiteral("space"));
  EXPECT_EQ(exitStatus(), 0) << appErrors();
  EXPECT_TRUE(visibleWindows().empty());
  EXPECT_FALSE(placeStored());
}

// ---- Key sequences through the command chain

// Keys typed into the window showing "Apples", widened past its reading width first. Each row
// ends with ⌘, typed into that window (the settings window): once it shows, every key before it
// has been handled, so a row can also check that a key did nothing.
struct KeyScene {
  const char* name;
  std::vector<const char*> chords;
  // Every visible window's title, sorted.
  std::vector<std::string> titles;
  // The window fitted back to its reading width.
  bool fitted;
  // The library's "last" chat still the fixture's "A"; none where focus decides it.
  std::optional<bool> lastIsA;
};

std::ostream& operator<<(std::ostream& out, const KeyScene& scene) {
  return out << scene.name;
}

class KeySequence : public Scene, public ::testing::WithParamInterface<KeyScene> {};

TEST_P(KeySequence, HasItsVisibleEffect) {
  const KeyScene& scene = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch());
  const QString window = windows().at(0);
  const Geometry fitted = geometry(window);
  const int wide = fitted.width + 200;
  xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QString::number(wide),
           QString::number(fitted.height)});
  ASSERT_TRUE(waitFor([&] { return geometry(window).width == wide; }));
  focus(window);

  for (const char* chord : scene.chords) key(QString::fromLatin1(chord));
  // A window that opens takes the focus: the last key goes to the first window once it shows.
  std::vector<std::string> opened = scene.titles;
  std::sort(opened.begin(), opened.end());
  EXPECT_TRUE(waitFor([&] { return titles() == opened; }));
  focus(window);
  key(QStringLiteral("ctrl+comma"));
  std::vector<std::string> expected = scene.titles;
  expected.push_back("Settings");
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(waitFor([&] { return titles() == expected; }))
      << "shown: "
      << QStringList([&] {
           QStringList all;
           for (const auto& title : titles()) all << QString::fromStdString(title);
           return all;
         }())
             .join(", ")
             .toStdString();
  EXPECT_EQ(geometry(window).width, scene.fitted ? fitted.width : wide);
  if (scene.lastIsA) {
    EXPECT_EQ(lastShown() == "A", *scene.lastIsA) << lastShown();
  }
  EXPECT_TRUE(running());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, KeySequence,
    ::testing::Values(
        // ⌘K then a key runs the command bound to it: W fits the window.
        KeyScene{"LeaderKeyFitsTheWindow", {"ctrl+k", "w"}, {"Apples"}, true, true},
        // Escape closes the ⌘K drawer, and a second ⌘K toggles it shut: W is a plain key then.
        KeyScene{"EscapeEndsTheChain", {"ctrl+k", "Escape", "w"}, {"Apples"}, false, true},
        KeyScene{"SecondCommandKEndsTheChain", {"ctrl+k", "ctrl+k", "w"}, {"Apples"}, false, true},
        // The recent chats drawer keeps its plain keys: W there is no ⌘K key.
        KeyScene{"AnotherDrawerKeepsItsKeys", {"ctrl+l", "w"}, {"Apples"}, false, true},
        // Shortcuts still run with a drawer open.
        KeyScene{"NewTabFromTheCommandDrawer", {"ctrl+k", "ctrl+t"}, {"New chat"}, false, false},
        KeyScene{"NewWindowFromTheChatsDrawer",
                 {"ctrl+l", "ctrl+shift+n"},
                 {"Apples", "New chat"},
                 false,
                 std::nullopt},
        // A new chat in the tab, and back to the one before.
        KeyScene{"NewChat", {"ctrl+n"}, {"New chat"}, false, false},
        KeyScene{"NewChatThenBack", {"ctrl+n", "ctrl+bracketleft"}, {"Apples"}, false, true},
        // Tabs selected by number and in turn.
        KeyScene{"SelectTabByNumber", {"ctrl+t", "ctrl+1"}, {"Apples"}, false, true},
        KeyScene{"NextTabWraps", {"ctrl+t", "ctrl+shift+bracketright"}, {"Apples"}, false, true}),
    [](const ::testing::TestParamInfo<KeyScene>& row) { return std::string(row.param.name); });

// ---- Dragging tabs

TEST_F(Scene, TabsDragWithinTheirStripOntoAnotherWindowAndOffTheWindow) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const QString first = windows().at(0);
  place(first, 0, 0);
  focus(first);
  key(QStringLiteral("ctrl+t"));
  ASSERT_TRUE(waitFor([&] { return titleOf(first) == "New chat"; }));
  const Geometry frame = geometry(first);
  // Right of two titles, left of the strip's buttons.
  const int stripEnd = 600;

  // Within the strip: "Apples" moves to the end.
  drag(frame.x + firstTitleX, frame.y + stripY, frame.x + stripEnd, frame.y + stripY);
  focus(first);
  key(QStringLiteral("ctrl+1"));
  EXPECT_TRUE(waitFor([&] { return titleOf(first) == "New chat"; })) << "not reordered";
  key(QStringLiteral("ctrl+2"));
  EXPECT_TRUE(waitFor([&] { return titleOf(first) == "Apples"; }));
  EXPECT_EQ(windows().size(), 1u);

  // Off the window: the first tab opens in a window of its own where it is released.
  drag(frame.x + firstTitleX, frame.y + stripY, frame.x + 300, frame.y + frame.height + 250);
  ASSERT_TRUE(waitFor([&] { return windows().size() == 2; })) << "not torn off";
  EXPECT_TRUE(waitFor([&] { return titles() == std::vector<std::string>{"Apples", "New chat"}; }));
  EXPECT_EQ(titleOf(first), "Apples");
  QString torn;
  for (const QString& window : windows()) {
    if (window != first) torn = window;
  }
  place(torn, 1100, 0);

  // Onto another window's strip: with a second tab the first window stays, and the tab joins the
  // other window, selected there.
  focus(first);
  key(QStringLiteral("ctrl+t"));
  ASSERT_TRUE(waitFor([&] { return titleOf(first) == "New chat"; }));
  drag(frame.x + firstTitleX, frame.y + stripY, 1100 + stripEnd, stripY);
  EXPECT_TRUE(waitFor([&] { return titleOf(torn) == "Apples"; })) << titleOf(torn);
  EXPECT_EQ(titleOf(first), "New chat");
  EXPECT_EQ(windows().size(), 2u);
  focus(torn);
  key(QStringLiteral("ctrl+1"));
  EXPECT_TRUE(waitFor([&] { return titleOf(torn) == "New chat"; })) << "joined at the end";
  key(QStringLiteral("ctrl+2"));
  EXPECT_TRUE(waitFor([&] { return titleOf(torn) == "Apples"; }));

  // A window's only tab dropped onto another strip: its window goes.
  drag(frame.x + firstTitleX, frame.y + stripY, 1100 + stripEnd, stripY);
  EXPECT_TRUE(waitFor([&] { return windows().size() == 1; })) << windows().size();
  EXPECT_TRUE(running()) << appErrors();
  focus(windows().at(0));
  key(QStringLiteral("ctrl+3"));
  EXPECT_TRUE(waitFor([&] { return titleOf(windows().at(0)) == "New chat"; })) << "three tabs";
}

// The clipboard's content in `type`, read with xclip; none when xclip can't read it.
std::optional<QByteArray> clipboardData(const Scene& scene, const QString& type) {
  QProcess tool;
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("DISPLAY"), scene.display);
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                       QStringLiteral("-t"), type, QStringLiteral("-o")});
  if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
    tool.kill();
    return std::nullopt;
  }
  return tool.readAllStandardOutput();
}

TEST_F(Scene, ACopiedPictureAndItsCaptionReachTheDesktopsClipboard) {
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
    GTEST_SKIP() << "xclip is not installed: the clipboard can't be read back";
  }
  StageProgram stage(*this);
  ASSERT_NO_FATAL_FAILURE(start(stage.process, {}, QStringLiteral(QUORL_CLIPBOARD_STAGE)));
  const std::optional<QString> copied = stage.reply(QStringLiteral("copied"));
  ASSERT_TRUE(copied) << stage.errors();
  EXPECT_EQ(*copied, QStringLiteral("Copied message"));

  const std::optional<QByteArray> targets = clipboardData(*this, QStringLiteral("TARGETS"));
  ASSERT_TRUE(targets);
  const std::optional<QByteArray> png = clipboardData(*this, QStringLiteral("image/png"));
  ASSERT_TRUE(png) << targets->toStdString();
  EXPECT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(png->size(), 74);
  EXPECT_EQ(clipboardData(*this, QStringLiteral("com.tavelmorin.quorl.attachment-caption")),
            QByteArray("A caption"))
      << targets->toStdString();
  EXPECT_EQ(clipboardData(*this, QStringLiteral("UTF8_STRING")), QByteArray("A caption"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
