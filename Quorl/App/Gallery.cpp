/*
 * Holds the list of gallery scenes and the runner that turns each one into a PNG file. runGallery
 * checks the names asked for, shows the current window at a fixed size, runs the scene's setup,
 * lets the event loop settle, and grabs the window, the screen or whatever the scene's own picture
 * function returns. The scenes share a window and a store, so they clear the pane first or put
 * back what they changed, and the order of the list matters. Waiting is done by running the event
 * loop through GalleryStage, because layout, painting and finished background work arrive there.
 */
#include "Quorl/App/Gallery.hpp"

#include "Quorl/App/CloudGallery.hpp"

#include "Quorl/Canvas/Widgets/BottomBarView.hpp"
#include "Quorl/Canvas/Widgets/InspectorLayerView.hpp"
#include "Quorl/Canvas/Widgets/ModeLineItemsView.hpp"
#include "Quorl/Canvas/Widgets/SpendItemsView.hpp"
#include "Quorl/Settings/Widgets/EndpointSettingsView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Canvas/Widgets/LightboxView.hpp"
#include "Quorl/Canvas/Widgets/TrashBarView.hpp"
#include "Quorl/Composer/Widgets/AttachmentStripView.hpp"
#include "Quorl/Composer/Widgets/DraftComposerView.hpp"
#include "Quorl/Composer/Widgets/FilePreviewView.hpp"
#include "Quorl/Composer/Widgets/MadePicturesView.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Composer/Widgets/ThumbnailView.hpp"
#include "Quorl/Composer/Widgets/VoiceButtonView.hpp"
#include "Quorl/Look/DockIcon.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/DockIconArt.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Settings/Widgets/AppearancePageView.hpp"
#include "Quorl/Settings/Widgets/MCPServerEditorView.hpp"
#include "Quorl/Settings/Widgets/ManualToolView.hpp"
#include "Quorl/Sharing/Widgets/ExportPanels.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Transcript/Widgets/CompareControlView.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "Quorl/Transcript/Widgets/ReasoningView.hpp"
#include "Quorl/Transcript/Widgets/ToolTraceView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/ChatExport.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/EditorDocuments.hpp"
#include "Quorl/Workspace/FilePreviews.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Providers/VoiceInput.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPdfWriter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <map>

namespace quorl {

namespace {

// One window with `count` tabs, the last one selected.
GalleryScene tabs(std::string name, std::size_t count, ThemeAppearance appearance) {
  return {std::move(name), [count, appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            // Opens or closes tabs from whatever number the scene before left: tabs-1-dark comes
            // after tabs-12-light and so closes eleven.
            stage.setTabCount(count);
          }};
}

// One menu of the menu bar, open over its window.
GalleryScene menu(std::string name, std::string title, ThemeAppearance appearance) {
  return {std::move(name),
          [title = std::move(title), appearance](GalleryStage& stage) {
            // Back to a single tab, since the tab scenes that come before in the list end with
            // twelve.
            stage.setTabCount(1);
            stage.setAppearance(appearance);
            // Opened last, once the appearance is set. The popup is a window of its own, which a
            // grab of the chat window would miss, so the scene takes the screen; the runner closes
            // the menu afterwards.
            stage.openMenu(title);
          },
          GalleryScene::Grab::screen};
}

// The application icon at 256 pixels: the stock colours, or the colours of the theme the
// preferences choose for one appearance.
GalleryScene icon(std::string name, std::optional<bool> dark) {
  return {std::move(name), [](GalleryStage& stage) { stage.closeMenus(); },
          GalleryScene::Grab::picture,
          [dark](GalleryStage& stage) {
            // Read from the store of the tab shown, so the themed icons follow the preferences in
            // force when the runner reaches them.
            const Preferences& prefs = stage.window().tab().workspace().store().prefs().get();
            // The optional carries three cases: no value takes the stock colours, false the
            // theme's light colours and true its dark ones. The test asks whether there is a
            // value, not what it is, so an explicit false still picks the theme.
            const DockIcon::Variants variants =
                dark ? DockIcon::Variants::of(prefs) : DockIcon::Variants::stock();
            const DockIcon colors = variants.forAppearance(dark.value_or(false));
            return DockIconArt::icon(colors).pixmap(256, 256);
          }};
}

// A long reply with every kind of block: headings, nested lists, quotes, footnotes, both table
// forms, code in several languages, inline and display formulas, one that fails and one too wide.
constexpr std::string_view passageDemoText = R"demo(# Reading a long reply

Quorl draws each reply as **passages**: styled text, code with colours, tables, formulas and footnotes[^1]. Inline math such as $e^{i\pi} + 1 = 0$ sits on the text's baseline, and `inline code` gets a quiet background. Links open only for the web: [the SQLite docs](https://sqlite.org/docs.html).

## Lists and quotes

**What the parser keeps:**

1. Every block once, in order.
   A second line of the first item.
2. Nested lists:
   - bullets under numbers
   - and one more level:
     - deep item with *emphasis*
3. A third item whose text runs long enough to wrap across the reading column, so that the hanging indent of the marker shows clearly on the second line.

> A quoted remark from the user.
>
> > And a quote inside it, with its own bar[^2].

---

## Code

```python
def fib(n: int) -> int:
    """Return the n-th Fibonacci number."""
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b  # the pair moves one step
    return a
```

```cpp
// A very long line that does not fit in the reading column scrolls sideways rather than wrapping, with a fade at the right edge.
template <typename T> T clamp(T v, T lo, T hi) { return v < lo ? lo : (hi < v ? hi : v); }
```

```json
{"model": "openrouter/auto", "stream": true, "max_tokens": 2048}
```

```
plain text without a language
```

## Tables

| Command | Shortcut | Notes |
|---|---|---|
| New chat | Ctrl+N | opens an empty chat |
| Search | Ctrl+F | searches within the chat |
| Copy | Ctrl+C | copies the selection |

| Model | Price | Café ☕ |
|:---|---:|:---:|
| small | $0.10 | oui |
| large | $12.00 | non |

## Formulas

The Gaussian integral:

$$
\int_{-\infty}^{\infty} e^{-x^2}\,dx = \sqrt{\pi}
$$

A sum that is far too wide for the column and scrolls:

$$
\sum_{k=0}^{n} \binom{n}{k} x^k y^{n-k} = (x+y)^n \quad\text{and}\quad \prod_{i=1}^{n} (1 + a_i) = 1 + \sum_{i} a_i + \sum_{i<j} a_i a_j + \sum_{i<j<k} a_i a_j a_k + \cdots + a_1 a_2 \cdots a_n
$$

A formula that fails to typeset:

$$
\frac{1}{\undefinedmacro{x}
$$

### A smaller heading

Closing paragraph after the formulas, with a second footnote reference[^3].

[^1]: Footnotes show in a popover when the pointer rests on their label.
[^2]: Quotes nest; each level draws its own bar.
[^3]: The last note, with `code` and a [link](https://example.com).
)demo";

// The demo reply as one finished message in a reading column, taken whole (taller than a screen).
GalleryScene passageDemo(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            constexpr int margin = 32;
            constexpr double column = 640;
            QWidget page;
            // Lets the page be shown, which runs its polish and layout, without a window appearing
            // on the screen.
            page.setAttribute(Qt::WA_DontShowOnScreen);
            // The page has no parent to paint behind it, so it fills itself with the paper colour;
            // otherwise the margins would keep the style's default background.
            page.setAutoFillBackground(true);
            QPalette colors = page.palette();
            colors.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
            page.setPalette(colors);
            auto* layout = new QVBoxLayout(&page);
            layout->setContentsMargins(margin, margin, margin, margin);
            // Owned by the page through its parent. The page stands on the stack, so the view and
            // the layout go with it when the function returns, after the grab.
            auto* text = new MarkdownTextView(stage.scheduler(), stage.formulas(), &page);
            layout->addWidget(text);
            text->setSource(std::string(passageDemoText), column, column + 80, "gallery-demo", {},
                            false);
            // The width is 640 + 80 + 2 * 32 = 784, room for the wider of the two widths passed
            // above and both margins. The height of 400 is provisional and only serves the first
            // layout.
            page.resize(static_cast<int>(column) + 80 + 2 * margin, 400);
            page.show();
            // Formulas arrive after the first layout and change the height of their passages, so
            // the page is measured only when none is pending or the time limit has passed.
            stage.settleFormulas();
            // For a top-level widget adjustSize stops at two thirds of the screen, which a long
            // reply can exceed. The resize after it therefore sets the full height from the size
            // hint, and sets the width again in case it was changed.
            page.adjustSize();
            page.resize(static_cast<int>(column) + 80 + 2 * margin, page.sizeHint().height());
            stage.settle();
            return page.grab();
          }};
}

// A chat that shows the transcript's states at once: a long prompt folded, a reply with its
// reasoning and sources among a second run of its model, a failed and a queued sibling, then a
// failed reply beside one still writing. Shown in the window's open chat, read from its top.
Tree transcriptDemoTree() {
  std::string longPrompt = "Review this plan for the garden, step by step:\n";
  // Thirty numbered steps under one opening line make 31 lines, enough for the transcript to fold
  // the prompt.
  for (int line = 1; line <= 30; ++line)
    longPrompt += std::to_string(line) + ". Step " + std::to_string(line) +
                  ": water the beds, check the soil and note what grew.\n";
  // The ids are fixed because other scenes find messages by them: the cost, the comparison and the
  // export look up demo-r1a, and the checklist's panel name ends in it. Changing an id here means
  // changing it there.
  Message p1{.id = "demo-p1", .role = Role::user, .text = longPrompt};
  Message r1a{.id = "demo-r1a",
              .parent = p1.id,
              .role = Role::assistant,
              .text = "The plan holds up. Two changes would help:\n\n1. **Water in the morning**, "
                      "so the leaves dry before night.\n2. Mulch the beds after step 12.",
              .model = "anthropic/claude-sonnet-4"};
  r1a.info.reasoning = std::string("The user lists thirty steps. Most repeat; the useful advice is "
                                   "about timing and mulch.");
  // The first source has a title and the second has none, so both forms of a source are in the
  // picture.
  r1a.info.sources = std::vector<Source>{{"https://www.rhs.org.uk/advice/watering", "Watering"},
                                         {"https://extension.umn.edu/mulch", std::nullopt}};
  // Same parent and same model as the reply above, which gives the chat two runs of one model
  // beside replies of other models.
  Message r1b{.id = "demo-r1b",
              .parent = p1.id,
              .role = Role::assistant,
              .text = "A second run of the same model: the plan is fine.",
              .model = "anthropic/claude-sonnet-4"};
  // This reply and the queued one carry no text; what the transcript shows for them has to come
  // from the state and, here, the error.
  Message r1c{.id = "demo-r1c",
              .parent = p1.id,
              .role = Role::assistant,
              .model = "openai/gpt-4o",
              .state = RunState::failed,
              .error = "The service refused the request: the rate limit was reached."};
  Message r1d{.id = "demo-r1d",
              .parent = p1.id,
              .role = Role::assistant,
              .model = "google/gemini-2.5-pro",
              .state = RunState::queued};
  // Hangs under the first reply, so the conversation goes on through demo-r1a while its three
  // siblings stay beside it.
  Message p2{.id = "demo-p2",
             .parent = r1a.id,
             .role = Role::user,
             .text = "And which mulch for tomatoes?"};
  Message r2a{.id = "demo-r2a",
              .parent = p2.id,
              .role = Role::assistant,
              .model = "openai/gpt-4o",
              .state = RunState::failed,
              .error = "The connection to the service was lost."};
  // The text breaks off in the middle of a sentence, as that of a reply still being written does.
  // No run stands behind it, so the state stays streaming for as long as the tree is shown.
  Message r2b{.id = "demo-r2b",
              .parent = p2.id,
              .role = Role::assistant,
              .text = "Straw works well: it keeps the soil moist and",
              .model = "anthropic/claude-sonnet-4",
              .state = RunState::streaming};
  // Its first words arrived: the run is writing, not waiting.
  r2b.info.firstOutput = Date::now();
  // Parents stand before their children in this list, and siblings in the order in which they were
  // made above.
  return Tree({p1, r1a, r1b, r1c, r1d, p2, r2a, r2b});
}

GalleryScene transcriptDemo(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            // Replaces the messages of the open chat instead of opening another one, so the tree
            // stays in the window until a later scene sets its own.
            workspace.setTree(transcriptDemoTree());
            stage.settle();
          }};
}

// The same chat with the first reply's reasoning open and its compare menu showing.
GalleryScene transcriptDetails(std::string name, ThemeAppearance appearance) {
  return {std::move(name),
          [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            workspace.setTree(transcriptDemoTree());
            stage.settle();
            // Opening one section lays its row out again, which may build others anew.
            // The section has no meta-object of its own: found by its C++ type.
            ReasoningSectionView* section = nullptr;
            for (QWidget* widget : stage.window().findChildren<QWidget*>()) {
              if ((section = dynamic_cast<ReasoningSectionView*>(widget))) break;
            }
            // Scenes throw when a view they are about is absent, so a change that removes it ends
            // the run instead of producing a picture that lacks the point.
            if (!section) throw AppError("The gallery's chat shows no reasoning.");
            section->setOpen(true);
            // Settled before the controls are looked up: a control found earlier could belong to a
            // row that has since been built anew, and its pointer would dangle.
            stage.settle();
            const auto controls = stage.window().findChildren<CompareControlView*>();
            if (controls.isEmpty()) throw AppError("The gallery's chat shows no compare control.");
            CompareControlView* control = controls.front();
            QMenu* menu = control->buildMenu(control);
            // popup returns at once, where exec would wait for a choice and hold up the run. The
            // menu opens at the control's lower left corner, in a window of its own, so this scene
            // takes the screen.
            menu->popup(control->mapToGlobal(QPoint(0, control->height())));
            stage.settle();
          },
          GalleryScene::Grab::screen};
}

// A reply many screens long, read from its middle: its footer is pinned above the bottom edge on
// its backdrop (shown as under the pointer), and the scroll bar's knob stands part way down.
GalleryScene transcriptScrolled(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            std::string answer = "Here is the season, month by month.\n\n";
            const char* months[] = {"March", "April", "May", "June", "July", "August", "September"};
            for (const char* month : months) {
              answer += std::string("## ") + month + "\n\n";
              // Seven months with three paragraphs each make 21 paragraphs under seven headings,
              // many times what one window shows.
              for (int k = 1; k <= 3; ++k)
                answer += "Water the beds early, before the sun reaches them, and check the soil a "
                          "finger deep: dry soil wants a long soak, damp soil can wait a day. Note "
                          "what grew and what struggled, so next year's plan starts from it.\n\n";
            }
            Message p1{.id = "scroll-p1",
                       .role = Role::user,
                       .text = "Plan the garden's watering for the whole season."};
            Message r1{.id = "scroll-r1",
                       .parent = p1.id,
                       .role = Role::assistant,
                       .text = answer,
                       .model = "anthropic/claude-sonnet-4"};
            workspace.setTree(Tree({p1, r1}));
            stage.settle();
            TranscriptView* view = nullptr;
            // Takes the first transcript that is not showing a preview. A preview uses the same
            // class, so the first match by type alone could be the wrong one to scroll.
            for (TranscriptView* candidate : stage.window().findChildren<TranscriptView*>())
              if (!view && !candidate->showsPreview()) view = candidate;
            if (!view) throw AppError("The gallery's window shows no transcript.");
            const std::optional<std::size_t> row = view->stack().indexOf(r1.id);
            if (!row) throw AppError("The gallery's chat shows no long reply.");
            // The offset counts from the top of the stack. Starting at the reply's own top, 908
            // pixels further down lies well inside the reply however tall the prompt above it is.
            view->scrollToOffset(view->stack().top(*row) + 8 + 900);
            stage.settle();
            // Looked up after the scroll has settled, when the rows for the new position are in
            // place. dynamic_cast gives null both for a missing view and for a row of another
            // kind, so one check covers both.
            auto* reply = dynamic_cast<MessageRowView*>(view->rowView(r1.id));
            if (!reply) throw AppError("The gallery's long reply has no row.");
            // Nobody moves a pointer over the window during the run, so the hover state is set by
            // hand.
            reply->setOver(true);
            stage.settle();
          }};
}

// The window's draft set to a recipe of several models and choices, as the chips show it.
void chipsRecipe(Workspace& workspace, std::vector<std::string> models, std::string text = "") {
  // Starts from the draft in force and replaces its text, models, instructions and generation
  // choices; whatever else the draft holds, such as its attachments, stays. The text defaults to
  // empty, so a call without one also clears what an earlier scene typed. The change is not undone
  // here, so the recipe stays until another scene sets the draft.
  Draft draft = workspace.draft().get();
  draft.text = std::move(text);
  draft.recipe.models = std::move(models);
  draft.recipe.instructions = {Instruction{.id = "gallery-terse", .name = "Terse"},
                               Instruction{.id = "gallery-cite", .name = "Cite sources"}};
  draft.recipe.generation = Generation{.effort = "high", .web = true};
  workspace.setDraft(std::move(draft));
}

// Changes the preferences in the store, which reaches further than one pane, so a caller that
// turns Vim on has to turn it off again; the mode line scene does so after its grab.
void chipsVim(Workspace& workspace, bool vim) {
  Preferences preferences = workspace.store().prefs().get();
  preferences.vim = vim;
  workspace.store().setPrefs(std::move(preferences));
}

// The demo chat with a cost on its first reply, so that there is an amount spent to show. The
// message is copied, changed and handed back through update. The id has to stay in step with
// transcriptDemoTree, because the result of find is dereferenced at once.
Tree chipsTree() {
  Tree tree = transcriptDemoTree();
  Message costed = *tree.find("demo-r1a");
  costed.info.usage = Usage{.cost = 0.0184};
  tree.update(costed);
  return tree;
}

// Scenes share one window: each pane scene starts without the layers of the one before.
void clearPane(Workspace& workspace) {
  // Takes down the warnings, the notice, the lightbox, the panel, the comparison and any open
  // drawer. The tree, the draft, the preferences and the inspector are left alone, so a scene that
  // depends on one of those sets it itself, and one that changes them for its picture puts them
  // back.
  workspace.cautions().showWarnings(false);
  workspace.clearNotice();
  workspace.setLightbox(std::nullopt);
  workspace.setPanel(std::nullopt);
  workspace.setComparison(std::nullopt);
  if (workspace.drawer().get()) workspace.closeDrawer();
}

// The pane's layers come and go with their motion; a scene shows them settled.
void settlePane(GalleryStage& stage) {
  // The first settle lets the changed state start its motions, finish takes those to their end,
  // and the second settle lays out and paints the final positions. Without the first, finish could
  // come before a motion had begun and leave it running in the picture.
  stage.settle();
  for (LayerMotion* motion : stage.window().findChildren<LayerMotion*>()) motion->finish();
  stage.settle();
}

// The pane's view of type `View` in the tab shown (for a controller, the one whose widget shows).
template <class View> View& shownPaneView(GalleryStage& stage) {
  for (View* view : stage.window().findChildren<View*>()) {
    // A view that is itself a widget ends the climb at once; a controller is followed up to its
    // nearest widget parent. One with no widget above it ends at null and is passed over, as is
    // one whose widget is hidden, for example in a tab behind the one shown.
    QObject* at = view;
    while (at && !at->isWidgetType()) at = at->parent();
    if (at && static_cast<QWidget*>(at)->isVisible()) return *view;
  }
  throw AppError("The gallery's pane shows no such view.");
}

GalleryScene modeLineScene(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(chipsTree());
            chipsRecipe(workspace, {"openai/gpt-4o", "anthropic/claude-sonnet-4"});
            // Vim comes on before normal mode is asked for, and both are set back after the grab.
            chipsVim(workspace, true);
            workspace.setMode(Mode::normal);
            workspace.setInspector(false);
            settlePane(stage);
            // The pane's own bottom bar, its jump to the latest output shown.
            shownPaneView<ModeLineItemsView>(stage).setLatestBelow(true);
            stage.settle();
            // With a little of the pane above it, where the send button's request count stands.
            const QWidget& bar = shownPaneView<BottomBarView>(stage);
            // grab takes its rectangle in window coordinates, so the bar's corner is mapped there
            // first. The adjustment below moves only the top edge, by 24 pixels: a bar of 900 by
            // 40 at (0, 760) gives an area of 900 by 64 at (0, 736).
            const QRect area(bar.mapTo(&stage.window(), QPoint(0, 0)), bar.size());
            QPixmap picture = stage.window().grab(area.adjusted(0, -24, 0, 0));
            // The store and the workspace live on after the scene, so Vim goes off and the mode
            // returns to insert, whatever they were before.
            chipsVim(workspace, false);
            workspace.setMode(Mode::insert);
            return picture;
          }};
}

GalleryScene inspectorScene(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            // The ids are kept in variables because the draft names a connection's model as an @,
            // the connection's id, a slash and the model. Of the five models below, two belong to
            // the home server, one to the lab, and two use no connection.
            const std::string home = "0F8FAD5B-D9CB-469F-A165-70867728950E";
            const std::string lab = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
            // Set before the draft, so that both connection ids have a name by the time the
            // inspector lists their models.
            workspace.store().setConnections({ChatConnection{.id = home, .name = "Home server"},
                                              ChatConnection{.id = lab, .name = "Lab"}});
            chipsRecipe(workspace,
                        {"openai/gpt-4o", "@" + home + "/llama3.3-70b", "anthropic/claude-sonnet-4",
                         "@" + home + "/qwen3-32b", "@" + lab + "/mistral-small"});
            workspace.setInspector(true);
            settlePane(stage);
            // The pane's own inspector, where the window shows it.
            QPixmap picture = shownPaneView<InspectorLayerView>(stage).grab();
            // Puts in an empty list, so the two made-up servers do not reach later scenes. The
            // inspector stays open; the send warnings scene, which follows in the list, closes it
            // for itself.
            workspace.store().setConnections({});
            return picture;
          }};
}

GalleryScene sendWarningsScene(std::string name, ThemeAppearance appearance) {
  return {
      std::move(name),
      [appearance](GalleryStage& stage) {
        stage.setAppearance(appearance);
        Workspace& workspace = stage.window().tab().workspace();
        workspace.setTree(chipsTree());
        workspace.store().setCatalog(
            {CatalogModel{.id = "openai/gpt-4o", .context_length = 128000},
             CatalogModel{.id = "vendor/small-context", .context_length = 200}});
        // By the usual rule of about four characters a token, 1200 characters are some 300 tokens:
        // more than a context of 200 holds and next to nothing of 128,000. So one of the two
        // models gives a reason for a warning and the other does not.
        chipsRecipe(workspace, {"openai/gpt-4o", "vendor/small-context"}, std::string(1200, 'x'));
        workspace.setInspector(false);
        stage.settle();
        // The pane's own mode line, its warnings open and the estimate's help shown.
        const auto lines = stage.window().findChildren<ModeLineItemsView*>();
        if (lines.isEmpty()) throw AppError("The gallery's pane shows no mode line.");
        workspace.cautions().showWarnings(true);
        stage.settle();
        // No pointer rests on the label, so its tool tip is raised by hand, six pixels below it. A
        // tip is a window of its own, and only a grab of the screen includes it. When there is no
        // estimate label, the picture is taken without the tip.
        if (QLabel* estimate = lines.front()->spend()->estimateLabel()) {
          QToolTip::showText(estimate->mapToGlobal(QPoint(0, estimate->height() + 6)),
                             estimate->toolTip(), estimate);
        }
        stage.settle();
      },
      GalleryScene::Grab::screen};
}

// The demo chat, tagged, in the whole pane with its bottom bar.
GalleryScene canvasDemo(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            WorkspaceStore& store = workspace.store();
            // Tags and memberships are written through a TagStore straight into the library, past
            // the workspace store, so the store's tag index is refreshed afterwards; until then it
            // would not know of them. Nothing here removes them, so the open chat keeps both tags
            // in the scenes that follow.
            TagStore tags(store.library());
            for (const char* tagName : {"Garden", "Plans"}) {
              const ChatTag tag = ChatTag::make(tagName, false, "");
              // The tag goes in before the membership, which refers to it by its id.
              tags.storeTag(tag);
              tags.storeMembership(true, workspace.editor().get().chat.id, tag.id);
            }
            store.refreshTagIndex();
            workspace.setTree(transcriptDemoTree());
            settlePane(stage);
          }};
}

// A notice that can be undone, over the demo chat. The notice clears itself after 7 s, so it is
// shown once the chat has settled, and the stage's last settle is the only wait after it.
GalleryScene noticeUndo(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            stage.settle();
            workspace.showNotice("Moved “Watering plan” to the Trash");
            // The id belongs to no chat made in this gallery. It is there to have an undo offered
            // beside the notice, and nothing in the scene presses it.
            workspace.setTrashUndo(TrashUndo{.ids = {"gallery-trashed"}});
            // A settle takes at least 150 ms and can take five seconds, and settlePane runs two,
            // which could use up the notice's time. So the motions are ended directly, and one
            // pass of the loop delivers what that set off.
            for (LayerMotion* motion : stage.window().findChildren<LayerMotion*>())
              motion->finish();
            QCoreApplication::processEvents();
          }};
}

// A picture drawn for the gallery: a sky, two hills and a sun, 1600 × 1000 pixels.
std::string galleryPicture() {
  QImage image(1600, 1000, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 1000);
  sky.setColorAt(0, QColor(0x7f, 0xb6, 0xe8));
  sky.setColorAt(1, QColor(0xf4, 0xd9, 0xb0));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xf7, 0xc3, 0x4a));
  painter.drawEllipse(QPointF(1180, 300), 110, 110);
  // The far hill is painted before the near one, which then covers its foot. Each hill is a curve
  // along its upper edge, closed through the two lower corners of the picture.
  QPainterPath far;
  far.moveTo(0, 760);
  far.cubicTo(400, 560, 800, 640, 1600, 700);
  far.lineTo(1600, 1000);
  far.lineTo(0, 1000);
  painter.setBrush(QColor(0x6e, 0x9a, 0x5c));
  painter.drawPath(far);
  QPainterPath near;
  near.moveTo(0, 900);
  near.cubicTo(500, 760, 1100, 980, 1600, 820);
  near.lineTo(1600, 1000);
  near.lineTo(0, 1000);
  painter.setBrush(QColor(0x3f, 0x6b, 0x3a));
  painter.drawPath(near);
  // Ended before the image is saved, because an image should not be read while a painter is still
  // active on it.
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // The size is passed along because PNG data holds zero bytes, and a string made from the pointer
  // alone would end at the first of them.
  return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

// The picture in the lightbox over the demo chat.
GalleryScene lightboxDemo(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            // The lightbox refers to pictures by id, so the picture is stored in the library first
            // and only its id is handed on.
            const std::string id =
                AttachmentStore(workspace.store().library()).store(galleryPicture());
            workspace.setLightbox(PicturePreview{.pictures = {id}});
            settlePane(stage);
          }};
}

// A photo-like picture for the attachment scenes: a sky of `top` over `bottom`, a round sun and
// one hill, `width` × `height` pixels.
std::string galleryPhoto(int width, int height, QColor top, QColor bottom, QColor hill) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, top);
  sky.setColorAt(1, bottom);
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xfb, 0xf1, 0xc8));
  // Each measure is a share of the width or the height, so one drawing fits landscape, portrait
  // and square pictures. At 1200 by 900 the sun stands at (360, 288) with a radius of 90. Both
  // radii come from the height, which keeps it round in any shape.
  painter.drawEllipse(QPointF(width * 0.3, height * 0.32), height * 0.1, height * 0.1);
  QPainterPath ground;
  // The ground's edge runs from 75 percent of the height at the left to 68 percent at the right,
  // which for a height of 900 is from 675 to 612. The lower corners then close the shape.
  ground.moveTo(0, height * 0.75);
  ground.cubicTo(width * 0.35, height * 0.55, width * 0.65, height * 0.9, width, height * 0.68);
  ground.lineTo(width, height);
  ground.lineTo(0, height);
  painter.setBrush(hill);
  painter.drawPath(ground);
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

// A two-page PDF drawn with Qt's own PDF writer: a planting plan with a heading, text and a table.
std::string galleryPDF() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPageSize(QPageSize(QPageSize::A5));
  // At 144 dots per inch one painter unit is half a point, so a table row of 56 units comes out 28
  // points tall, just under a centimetre. Font sizes are in points and do not depend on this
  // number, so changing it alone would shift the text against its boxes.
  writer.setResolution(144);
  writer.setTitle(QStringLiteral("Planting plan"));
  QPainter painter(&writer);
  // Measured once for both pages, which have the same size. The page size and the resolution are
  // set before the painter begins, because this rectangle follows from them.
  const QRect page = painter.viewport();
  // Draws on whatever page the writer is at, so newPage has to stand between the two calls. Number
  // 1 gets the planting text and any other number the watering text; the table and the footer are
  // drawn on both.
  const auto draw = [&](int number) {
    painter.fillRect(QRect(0, 0, page.width(), 110), QColor(0x3f, 0x6b, 0x3a));
    QFont heading(QStringLiteral("DejaVu Sans"), 20, QFont::Bold);
    painter.setFont(heading);
    painter.setPen(Qt::white);
    painter.drawText(QRect(40, 0, page.width() - 80, 110), Qt::AlignVCenter,
                     number == 1 ? QStringLiteral("Planting plan") : QStringLiteral("Watering"));
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.setFont(QFont(QStringLiteral("DejaVu Serif"), 10));
    const QString body =
        number == 1
            ? QStringLiteral("Beds by the fence get the beans and squash; the raised beds take "
                             "the herbs and lettuce. Sow in May once the nights stay above ten "
                             "degrees, and thin the rows after two weeks.")
            : QStringLiteral("Water in the early morning, twice a week in June and every other "
                             "day through the dry weeks of July and August.");
    painter.drawText(QRect(40, 150, page.width() - 80, 220), Qt::TextWordWrap, body);
    const QStringList rows = {QStringLiteral("Bed"), QStringLiteral("Fence"),
                              QStringLiteral("Raised 1"), QStringLiteral("Raised 2")};
    const QStringList crops = {QStringLiteral("Crop"), QStringLiteral("Beans, squash"),
                               QStringLiteral("Basil, thyme"), QStringLiteral("Lettuce")};
    // Row i starts at 400 + 56 * i, so the tinted heading row is at 400 and the last row at 568.
    // Both lists are read with the same index and must stay equally long.
    for (int i = 0; i < rows.size(); ++i) {
      const QRect row(40, 400 + i * 56, page.width() - 80, 56);
      painter.fillRect(row, i == 0 ? QColor(0xe4, 0xee, 0xdc) : QColor(0xfa, 0xfa, 0xf6));
      painter.setPen(QColor(0xc8, 0xd2, 0xc0));
      painter.drawRect(row);
      painter.setPen(QColor(0x22, 0x22, 0x22));
      painter.drawText(row.adjusted(16, 0, 0, 0), Qt::AlignVCenter, rows[i]);
      // Moving only the left edge to the middle of the row leaves its right half, which serves as
      // the second column.
      painter.drawText(row.adjusted(row.width() / 2, 0, 0, 0), Qt::AlignVCenter, crops[i]);
    }
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    painter.drawText(QRect(0, page.height() - 60, page.width(), 40), Qt::AlignCenter,
                     QStringLiteral("Page %1 of 2").arg(number));
  };
  draw(1);
  writer.newPage();
  draw(2);
  // Ending the painter finishes the document, and its closing parts are written to the buffer
  // then. Bytes read before this line would not be a complete PDF.
  painter.end();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string storeGalleryBytes(Workspace& workspace, const std::string& bytes) {
  Library& library = workspace.store().library();
  // Returns the id under which messages, drafts and the viewer refer to these bytes. The store
  // runs inside one library transaction, as a single change.
  return library.transaction([&] { return AttachmentStore(library).store(bytes); });
}

// Settles until the predicate holds (pictures decode off the main thread), five seconds at most.
void settleUntil(GalleryStage& stage, const std::function<bool()>& done) {
  // Settles at least once before the first test. When time runs out it returns without an error,
  // so a scene that cannot do without the awaited state has to check for it. The limit is looked
  // at only between two settles, and one settle can itself last five seconds, so the whole wait
  // can come close to ten.
  QElapsedTimer total;
  total.start();
  do {
    stage.settle();
  } while (!done() && total.elapsed() < 5000);
}

// A short prompt with its one picture beside it, and a reply's two generated pictures with their
// download buttons.
GalleryScene replyPictures(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            // The pictures are stored before the messages are built, because a message holds only
            // their ids. Their shapes differ on purpose of the layout: the prompt's is 4:3, and
            // the reply's two are one landscape and one portrait.
            const std::string bed = storeGalleryBytes(
                workspace, galleryPhoto(1200, 900, QColor(0xcf, 0xe8, 0xf3),
                                        QColor(0xff, 0xff, 0xff), QColor(0x9a, 0xb8, 0x7a)));
            const std::string dawn = storeGalleryBytes(
                workspace, galleryPhoto(1024, 768, QColor(0x7f, 0xb6, 0xe8),
                                        QColor(0xf4, 0xd9, 0xb0), QColor(0x4f, 0x7f, 0x44)));
            const std::string dusk = storeGalleryBytes(
                workspace, galleryPhoto(768, 1024, QColor(0x2b, 0x3a, 0x67),
                                        QColor(0xe0, 0x8e, 0x6b), QColor(0x2f, 0x2f, 0x3f)));
            Message p1{.id = "pictures-p1",
                       .role = Role::user,
                       .text = "Draw this bed at dawn and at dusk."};
            p1.info.images = std::vector<std::string>{bed};
            Message r1{.id = "pictures-r1",
                       .parent = p1.id,
                       .role = Role::assistant,
                       .text = "Here it is in the early light, and again as the sun sets.",
                       .model = "google/gemini-2.5-flash-image"};
            r1.info.images = std::vector<std::string>{dawn, dusk};
            workspace.setTree(Tree({p1, r1}));
            // Looks the views up again at each test, since rows can be rebuilt while the stage
            // settles. The test for an empty list comes first because front needs an element. Then
            // each thumbnail of the first view must have its decoded image.
            settleUntil(stage, [&stage] {
              const auto views = stage.window().findChildren<MadePicturesView*>();
              return !views.isEmpty() &&
                     std::all_of(views.front()->pictures().begin(), views.front()->pictures().end(),
                                 [](ThumbnailView* picture) { return !picture->image().isNull(); });
            });
          }};
}

// The composer in the pane under the demo chat with two files and three pictures in its strip,
// with their controls. The draft is put back after the grab.
GalleryScene attachmentStrip(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            // A full copy of the draft, although only its pictures and files are changed and put
            // back.
            const Draft kept = workspace.draft().get();
            const std::vector<std::string> pictures = {
                storeGalleryBytes(workspace,
                                  galleryPhoto(1600, 1000, QColor(0x7f, 0xb6, 0xe8),
                                               QColor(0xf4, 0xd9, 0xb0), QColor(0x4f, 0x7f, 0x44))),
                storeGalleryBytes(workspace,
                                  galleryPhoto(1000, 1400, QColor(0x2b, 0x3a, 0x67),
                                               QColor(0xe0, 0x8e, 0x6b), QColor(0x2f, 0x2f, 0x3f))),
                storeGalleryBytes(workspace, galleryPhoto(1200, 1200, QColor(0xcf, 0xe8, 0xf3),
                                                          QColor(0xff, 0xff, 0xff),
                                                          QColor(0x9a, 0xb8, 0x7a)))};
            const std::vector<Attachment> files = {
                {storeGalleryBytes(workspace, galleryPDF()), "Planting plan.pdf",
                 Attachment::Kind::pdf},
                {storeGalleryBytes(workspace, "Beans in May, squash in June.\n"),
                 "watering schedule for the summer beds.txt", Attachment::Kind::text}};
            // Pictures and files are set in one edit, so the strip gets both at once rather than
            // passing through a state with only one of them.
            workspace.attachments().editAttachments([&](Draft& draft, Library&) {
              draft.images = pictures;
              draft.files = files;
            });
            workspace.setTree(transcriptDemoTree());
            settlePane(stage);
            // The composer's own strip, once every thumbnail is drawn.
            auto* strip = stage.window().findChild<AttachmentStripView*>();
            // Without a strip the wait ends at once, as there is nothing to wait for. Otherwise
            // each cell has to have its decoded image; an image still being decoded would leave
            // its cell without a picture in the grab.
            settleUntil(stage, [&] {
              if (!strip) return true;
              const auto cells = strip->cells();
              return std::all_of(cells.begin(), cells.end(), [](PictureCellView* cell) {
                return !cell->thumbnail().image().isNull();
              });
            });
            // Settled again, since the last thumbnail may have arrived just before the wait ended
            // and still has to be laid out and painted.
            settlePane(stage);
            QPixmap picture = stage.window().grab();
            // Puts back just the two lists the scene changed. The stored bytes stay in the
            // library, where nothing in the draft refers to them any more.
            workspace.attachments().editAttachments([&](Draft& draft, Library&) {
              draft.images = kept.images;
              draft.files = kept.files;
            });
            settlePane(stage);
            return picture;
          }};
}

// Three pictures in the viewer, the second zoomed in by a double click.
GalleryScene pictureViewer(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            const std::string first = storeGalleryBytes(workspace, galleryPicture());
            const std::string second = storeGalleryBytes(
                workspace, galleryPhoto(2400, 1600, QColor(0x2b, 0x3a, 0x67),
                                        QColor(0xe0, 0x8e, 0x6b), QColor(0x2f, 0x2f, 0x3f)));
            // The 1 is an index counted from zero, so the viewer opens at the second of three
            // pictures. The first picture appears twice under one id, which saves drawing a third.
            workspace.setLightbox(PicturePreview{{first, second, first}, 1});
            settlePane(stage);
            const auto boxes = stage.window().findChildren<LightboxView*>();
            if (boxes.isEmpty()) throw AppError("The gallery’s pane shows no picture viewer.");
            LightboxView& box = *boxes.front();
            // The click lands 80 pixels left of the frame's centre and 40 below it. The frame is
            // read after the pane has settled, because before that it need not have its final
            // place.
            const QPointF at = QRectF(box.pictureFrame()).center() + QPointF(-80, 40);
            // The order in which Qt delivers a double click: press, release, double click,
            // release. Events sent straight to a widget skip the step in which Qt recognises a
            // double click from two quick presses, so the third event has to be sent as one.
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                      QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
              // A mouse event names the button that caused it and, separately, the buttons still
              // held. After a release the left button is no longer held, so the second of these is
              // empty while the first still names it.
              QMouseEvent click(type, at, box.mapToGlobal(at), Qt::LeftButton,
                                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                                Qt::NoModifier);
              QCoreApplication::sendEvent(&box, &click);
            }
            settlePane(stage);
          }};
}

// A PDF attachment in the preview panel, at its first page.
GalleryScene pdfPreview(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            const Attachment plan{storeGalleryBytes(workspace, galleryPDF()), "Planting plan.pdf",
                                  Attachment::Kind::pdf};
            workspace.filePreviews().preview(plan);
            // The preview need not be there when the call returns, so the panel is looked for only
            // once something is shown or the wait has run out.
            settleUntil(stage, [&] { return workspace.filePreviews().shown().get().has_value(); });
            const auto panels = stage.window().findChildren<FilePreviewView*>();
            if (panels.isEmpty()) throw AppError("The gallery’s window has no preview panel.");
            FilePreviewView& panel = *panels.front();
            // The panel is grabbed alone, so it gets a fixed size for the picture, whatever share
            // of the window it had before.
            panel.resize(560, 720);
            stage.settle();
            QPixmap picture = panel.grab();
            workspace.filePreviews().close();
            stage.settle();
            return picture;
          }};
}

// The demo chat filed in the Trash with an unsent draft, its disclosure open: the pane's bottom bar
// shows the Trash bar in place of the composer and the mode line. The filing and the draft are put
// back after the grab.
// A catalogue of a few makers' models, the kind the drawer lists.
std::vector<CatalogModel> galleryCatalog() {
  // Twelve models from seven makers. They differ in context size but share one price, written as
  // decimal strings in dollars a token as OpenRouter gives them: 0.000003 is 3 dollars for a
  // million prompt tokens, and 0.000015 is 15 dollars for a million written ones.
  std::vector<CatalogModel> models;
  for (const auto& [id, name, context] : std::vector<std::tuple<std::string, std::string, int>>{
           {"anthropic/claude-sonnet-4", "Anthropic: Claude Sonnet 4", 200'000},
           {"anthropic/claude-opus-4.1", "Anthropic: Claude Opus 4.1", 200'000},
           {"anthropic/claude-3.5-haiku", "Anthropic: Claude 3.5 Haiku", 200'000},
           {"openai/gpt-4.1", "OpenAI: GPT-4.1", 1'047'576},
           {"openai/gpt-4o", "OpenAI: GPT-4o", 128'000},
           {"openai/o3", "OpenAI: o3", 200'000},
           {"google/gemini-2.5-pro", "Google: Gemini 2.5 Pro", 1'048'576},
           {"google/gemini-2.5-flash", "Google: Gemini 2.5 Flash", 1'048'576},
           {"mistralai/mistral-large", "Mistral Large", 128'000},
           {"meta-llama/llama-3.3-70b-instruct", "Meta: Llama 3.3 70B Instruct", 131'072},
           {"deepseek/deepseek-r1", "DeepSeek: R1", 163'840},
           {"x-ai/grok-4", "xAI: Grok 4", 256'000}}) {
    models.push_back(CatalogModel{
        .id = id,
        .name = name,
        .context_length = context,
        .pricing = CatalogModel::Pricing{.prompt = "0.000003", .completion = "0.000015"}});
  }
  return models;
}

// The models drawer over the demo chat: the catalogue, three models chosen, a search typed.
GalleryScene modelsDrawer(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            WorkspaceStore& store = workspace.store();
            // The draft, the catalogue and the favourites are all replaced for this picture. The
            // last two live in the store, so without these copies the made-up models would stay in
            // the gallery for later scenes.
            const Draft keptDraft = workspace.draft().get();
            const auto keptCatalog = store.catalog().get();
            const auto keptFavorites = store.favorites().get();
            workspace.setTree(transcriptDemoTree());
            store.setCatalog(galleryCatalog());
            store.setFavorites(
                {"anthropic/claude-sonnet-4", "openai/gpt-4.1", "google/gemini-2.5-pro"});
            // Built from the kept draft, so its text and attachments are unchanged and only the
            // models and the instructions differ.
            Draft chosen = keptDraft;
            chosen.recipe.models = {"anthropic/claude-sonnet-4", "anthropic/claude-opus-4.1",
                                    "openai/gpt-4.1"};
            chosen.recipe.instructions = {
                Instruction{.id = "gallery-terse", .name = "Terse"},
                Instruction{.id = "gallery-cite", .name = "Cite sources"}};
            workspace.setDraft(std::move(chosen));
            workspace.drawers().openDrawer(Drawer{.kind = Drawer::Kind::models});
            // Set after the drawer has been opened, as the other drawer scenes do with the
            // picker's state; keep this order when changing them.
            workspace.picker().setAllModels(true);
            settlePane(stage);
            // The letters occur only in the three Claude models of galleryCatalog, two of which
            // are chosen above. The row is highlighted after the query is set, because the number
            // then counts within the narrowed list; 1 is its second row.
            workspace.picker().setQuery("cl");
            workspace.drawers().highlightRow(1);
            settlePane(stage);
            // The filtered rows resize the drawer on a later turn.
            settlePane(stage);
            QPixmap picture = stage.window().grab();
            // The drawer is closed before the kept values return, so it does not have to follow
            // them while it is still open.
            workspace.closeDrawer();
            workspace.setDraft(keptDraft);
            store.setCatalog(keptCatalog);
            store.setFavorites(keptFavorites);
            settlePane(stage);
            return picture;
          }};
}

// The chats drawer with a search typed: its highlighted chat shows in the pane behind it, in
// place of the open chat.
GalleryScene chatsPreview(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.drawers().openDrawer(Drawer{.kind = Drawer::Kind::chats});
            settlePane(stage);
            // The library has to hold a chat that matches this word. When none does, there is
            // nothing to preview and the check below ends the run.
            workspace.picker().setQuery("sourdough");
            // The search is started by an explicit call, so its rows can be there when the stage
            // has settled and a row is highlighted.
            workspace.search().runSearch({});
            settlePane(stage);
            workspace.drawers().highlightRow(0);
            // The preview's chat loads off the main thread; its rows are laid out on a later turn.
            settlePane(stage);
            settlePane(stage);
            // Without a preview the pane would simply show the open chat, a picture that looks
            // plausible and misses the point, so this counts as a failure.
            if (!workspace.picker().preview().get())
              throw AppError("The chats drawer previews no chat.");
            QPixmap picture = stage.window().grab();
            workspace.closeDrawer();
            settlePane(stage);
            return picture;
          }};
}

// One tool server's tools, two of them chosen for the next send.
GalleryScene toolsDrawer(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            WorkspaceStore& store = workspace.store();
            const Draft keptDraft = workspace.draft().get();
            workspace.setTree(transcriptDemoTree());
            // The tools get a name and a description but no input schema; the scene only lists
            // them and calls none.
            const auto tool = [](std::string title, std::string description) {
              return MCPTool{.name = std::move(title), .description = std::move(description)};
            };
            // The server has to be in the registry before the drawer can list its tools. The rest
            // of the scene uses the value that configure returns: its id leads the tool ids,
            // selects the drawer, and finds the entry to remove at the end.
            const MCPServer server = store.mcp().configure(
                MCPServer::make("gallery-files", "Garden notes", MCPServer::Kind::stdio,
                                "/usr/bin/garden-notes", {}, {}, false,
                                {tool("search_notes", "Find notes by words, tags or dates"),
                                 tool("read_note", "Read one note with its attachments"),
                                 tool("append_note", "Add a paragraph to the end of a note"),
                                 tool("list_beds", "The beds of the garden plan with their plants"),
                                 tool("weather_log", "Rain and temperature logged this season")}),
                {});
            Draft chosen = keptDraft;
            // A draft without generation choices starts from the defaults; one that has some keeps
            // them, and only the chosen tools are replaced.
            Generation generation = chosen.recipe.generation.value_or(Generation{});
            // A chosen tool is written as its server's id, a slash and the tool's name. Both names
            // must match entries in the list above, or the drawer would have no row to mark for
            // them.
            generation.toolIDs =
                std::vector<std::string>{server.id + "/read_note", server.id + "/search_notes"};
            chosen.recipe.generation = generation;
            workspace.setDraft(std::move(chosen));
            workspace.drawers().openDrawer(
                Drawer{.kind = Drawer::Kind::serverTools, .server = server.id});
            settlePane(stage);
            workspace.drawers().highlightRow(1);
            settlePane(stage);
            QPixmap picture = stage.window().grab();
            // The order matters: the drawer closes and the draft drops its tool ids first, so that
            // neither still refers to the server when it is removed.
            workspace.closeDrawer();
            workspace.setDraft(keptDraft);
            store.mcp().remove(server);
            settlePane(stage);
            return picture;
          }};
}

GalleryScene trashBar(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            WorkspaceStore& store = workspace.store();
            const std::string chat = workspace.editor().get().chat.id;
            // All places are kept, not only this chat's. Putting the whole set back also covers a
            // chat that had no place before, for which there would be no single value to restore.
            const auto kept = store.places().get();
            const Draft keptDraft = workspace.draft().get();
            workspace.setTree(transcriptDemoTree());
            // Trashed twelve days ago, that is 12 * 86,400 = 1,036,800 seconds back. Counting from
            // the present keeps the age shown the same on whatever day the picture is taken.
            store.setPlace(chat, Place{.status = ChatStatus::trash,
                                       .trashedAt = Date::now().adding(-12 * 86'400)});
            Draft unsent = keptDraft;
            unsent.text = "One more question about the watering schedule: should the beds by the "
                          "fence get the same amount in August, or less once the evenings cool?";
            workspace.setDraft(std::move(unsent));
            settlePane(stage);
            // Looked up only after the settle, since the bar takes the composer's place as a
            // result of the filing above.
            const auto bars = stage.window().findChildren<TrashBarView*>();
            if (bars.isEmpty()) throw AppError("The gallery's pane shows no Trash bar.");
            bars.front()->disclosure()->setChecked(true);
            settlePane(stage);
            QPixmap picture = stage.window().grab();

            // The chat leaves the Trash before its old draft returns, and the settle after both
            // lets the composer and the mode line come back for the next scene.
            store.setPlaces(kept);
            workspace.setDraft(keptDraft);
            settlePane(stage);
            return picture;
          }};
}

// The composer in the pane under the demo chat, with a draft of a few lines: typing in insert
// mode, or in Vim with a word selected in visual mode. The draft and the preferences are put back
// after the grab.
GalleryScene composerScene(std::string name, ThemeAppearance appearance, bool vim) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [vim](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            WorkspaceStore& store = workspace.store();
            // The scene changes three things, the preferences, the draft and the mode, so it keeps
            // all three.
            const Preferences keptPrefs = store.prefs().get();
            const Draft keptDraft = workspace.draft().get();
            const Mode keptMode = workspace.mode().get();
            workspace.setTree(transcriptDemoTree());
            Preferences prefs = keptPrefs;
            prefs.vim = vim;
            store.setPrefs(prefs);
            Draft draft = keptDraft;
            draft.text = "Plan for the beds by the fence:\n- [x] mulch before the heat\n- [ ] "
                         "water deeply twice a week\n- [ ] ";
            draft.recipe.models = {"anthropic/claude-sonnet-4", "openai/gpt-4.1"};
            // Carets and selections count UTF-16 units, as Qt does, while the draft's text is
            // UTF-8. For plain ASCII the numbers agree, but a letter such as é takes two bytes and
            // one unit, so a byte length would put the caret too far along.
            const auto length = static_cast<std::int64_t>(utf16Length(draft.text));
            // Visual mode over "deeply"; insert mode with the caret at the end.
            const std::int64_t start =
                vim ? static_cast<std::int64_t>(utf16Length("Plan for the beds by the fence:\n- "
                                                            "[x] mulch before the heat\n- [ ] "
                                                            "water "))
                    : length;
            // With Vim the caret is at 72: 32 units for the first line, 28 for the second, then 6
            // for the list mark and 6 for "water ". The six units selected from there are
            // "deeply". Without Vim the caret is at the end, 98, and nothing is selected. The
            // prefix measured above repeats the start of the draft, so a change to one needs the
            // same change in the other.
            draft.caret = start;
            draft.selectionLength = vim ? 6 : 0;
            workspace.setDraft(std::move(draft));
            workspace.draftDocument().setMode(vim ? Mode::visual : Mode::insert);
            settlePane(stage);
            // The text view is brought up to date and given the focus, so the caret or the
            // selection is drawn as it is during typing. A window without a composer is grabbed as
            // it stands.
            if (auto* composer = stage.window().findChild<DraftComposerView*>()) {
              composer->textView().sync();
              composer->textView().setFocus();
            }
            settlePane(stage);
            QPixmap picture = stage.window().grab();

            // The mode goes back before the preferences do, so visual mode is left while Vim is
            // still on.
            workspace.setDraft(keptDraft);
            workspace.draftDocument().setMode(keptMode);
            store.setPrefs(keptPrefs);
            settlePane(stage);
            return picture;
          }};
}

// Dictation under way in the composer under the demo chat: the draft so far, and among the
// controls the discard button, the elapsed time and the microphone over its level pulse. The take
// is staged (begun 7 s before the scene settles, the level at 0.6) and thrown away after the grab.
GalleryScene voiceRecording(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            const Draft keptDraft = workspace.draft().get();
            workspace.setTree(transcriptDemoTree());
            Draft draft = keptDraft;
            draft.text = "Remind me to water the beds by the fence on Thursday, and";
            // The caret goes to the end of the text, counted in UTF-16 units, as if the words had
            // just been written.
            draft.caret = static_cast<std::int64_t>(utf16Length(draft.text));
            draft.selectionLength = 0;
            workspace.setDraft(std::move(draft));
            VoiceInput& input = workspace.dictation().voiceInput();
            // The time comes from the scheduler's clock, which is also the one used for the button
            // below. The state is set directly, without starting a take, and its beginning lies
            // seven seconds back so that the elapsed time has something to show.
            const Instant now = workspace.store().scheduler().now();
            input.state.set(VoiceState{VoiceState::Kind::recording, now - std::chrono::seconds(7)});
            settlePane(stage);
            // No sound comes in, so the button's look is worked out here from the state, a level
            // of 0.6 and the current time. This is done after the settle and straight before the
            // grab, so that no update in between replaces it.
            if (auto* voice = stage.window().findChild<VoiceButtonView*>()) {
              voice->microphoneButton()->setPresentation(
                  VoiceButton::of(input.state.get(), 0.6, workspace.store().scheduler().now()));
            }
            QPixmap picture = stage.window().grab();
            // The take is cancelled before the old draft returns, so nothing of it is left under
            // way when the next scene uses the composer.
            input.cancel();
            workspace.setDraft(keptDraft);
            settlePane(stage);
            return picture;
          }};
}

// The ⌘K drawer's grid over the demo chat: the ⌘K commands, or (`keys`) the keyboard shortcuts.
GalleryScene commandGrid(std::string name, ThemeAppearance appearance, bool keys) {
  return {std::move(name), [appearance, keys](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            // Left open for the runner, which grabs the window after setup; the clearPane of the
            // next pane scene closes it.
            workspace.drawers().openDrawer(Drawer{.kind = Drawer::Kind::commands});
            // Both switches are set outright, so the grid does not depend on what an earlier scene
            // left: with keys false it shows the commands, with keys true the shortcuts.
            workspace.picker().setShowsExport(false);
            workspace.picker().setShowsKeys(keys);
            settlePane(stage);
          }};
}

// Two replies of the demo chat's first prompt side by side in place of the transcript.
GalleryScene replyComparison(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            Tree tree = transcriptDemoTree();
            // A child of the same prompt as demo-r1a, because a comparison sets two answers to one
            // question side by side.
            Message other{.id = "demo-r1e",
                          .parent = std::string("demo-p1"),
                          .role = Role::assistant,
                          .text = "Three small changes:\n\n- **Water at dawn**, so the leaves dry "
                                  "by noon.\n- Mulch after step 12, a hand deep.\n- Check the "
                                  "soil a finger deep before each watering.\n\nThe rest of the "
                                  "plan can stay as it is.",
                          .model = "openai/gpt-4.1"};
            // The messages of the old tree are copied into a list with the new reply at the end,
            // and a new tree is built from it. The lambda has finished reading the old tree before
            // the assignment replaces it.
            tree = Tree([&] {
              std::vector<Message> all(tree.begin(), tree.end());
              all.push_back(other);
              return all;
            }());
            workspace.setTree(tree);
            // Both replies are looked up in the local tree, which holds the same messages as the
            // one just given to the workspace, so both finds succeed.
            workspace.navigation().compare(*tree.find("demo-r1a"), *tree.find("demo-r1e"));
            settlePane(stage);
          }};
}

// The instruction library sheet over the demo chat, with a few saved instructions.
GalleryScene instructionLibrary(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            // One of the four is archived, so the sheet has both kinds to deal with. The list
            // replaces what was saved before and is not put back, so it stays in the store for the
            // scenes that follow.
            workspace.store().setSavedInstructions(
                {Instruction{.id = "gallery-terse",
                             .name = "Terse",
                             .body = "Answer in as few words as the question allows. No preamble, "
                                     "no summary at the end."},
                 Instruction{.id = "gallery-cite",
                             .name = "Cite sources",
                             .body = "Name the source of every fact you state, with a link when "
                                     "there is one. Say so plainly when you are unsure, and never "
                                     "invent a reference. Prefer primary sources over summaries, "
                                     "and recent ones over old."},
                 Instruction{.id = "gallery-old",
                             .name = "Pirate",
                             .body = "Talk like a pirate.",
                             .archived = true},
                 Instruction{.id = "gallery-review",
                             .name = "Code review",
                             .body = "Review the code as a careful colleague would: correctness "
                                     "first, then clarity.\nPoint at lines, suggest the fix."}});
            // Panels are chosen by a string, which the compiler cannot check, so this name has to
            // match the one the detail panel knows.
            workspace.setPanel(std::string("instructionLibrary"));
            settlePane(stage);
          }};
}

// The gist sheet in the detail panel over the demo chat, its options on the whole tree.
GalleryScene gistSheet(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            // The sheet opens in the detail panel and stays there for the runner's grab; the next
            // scene's clearPane takes it down through setPanel.
            workspace.exports().export_(ExportKind::gist);
            settlePane(stage);
          }};
}

// The save panel of "Save HTML…" with its options beneath the name field, "This exchange" picked
// on the demo chat's first prompt, so that the replies' checklist shows.
GalleryScene exportOptions(std::string name, ThemeAppearance appearance) {
  return {std::move(name),
          [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            settlePane(stage);
          },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            // The export works on a tree built here, equal to the one in the window but separate
            // from it, so choosing a scope changes nothing in the open chat.
            const Tree tree = transcriptDemoTree();
            ChatExport chatExport("Garden plan", tree,
                                  {*tree.find("demo-p1"), *tree.find("demo-r1a")},
                                  *tree.find("demo-r1a"), {}, false);
            // Chosen before the dialog is built, so that its options start out on the exchange.
            chatExport.setScope(ExportScope::exchange);
            QFileDialog* dialog = ExportPanels::exportDialog("html", "Garden plan.html", chatExport,
                                                             false, &stage.window());
            // An empty folder of its own, so the picture shows no files of the machine.
            const QTemporaryDir empty;
            dialog->setDirectory(empty.path());
            dialog->resize(760, 560);
            dialog->show();
            // The dialog is shown without exec, so the loop has to be run by hand for it to be
            // laid out and painted. Five passes are a fixed effort, not a wait for quiet as in
            // settle.
            for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
            const QPixmap picture = dialog->grab();
            // Its parent is the chat window, so it would otherwise live as long as that does.
            // Deleting it here also takes it away before the temporary folder it looks into is
            // removed at the end of the function.
            delete dialog;
            return picture;
          }};
}

// The reply checklist of the demo chat's first prompt, as the detail panel's sheet.
GalleryScene replyChecklist(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            workspace.setTree(transcriptDemoTree());
            // The panel's name is "collect-" followed by a message's id, here the first reply to
            // demo-p1. It has to change along with the ids in transcriptDemoTree.
            workspace.setPanel(std::string("collect-demo-r1a"));
            settlePane(stage);
          }};
}

// One prompt answered by models of many makers: each reply's header shows its maker's icon.
GalleryScene modelIcons(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
            clearPane(workspace);
            std::vector<Message> messages = {
                Message{.id = "icons-p", .role = Role::user, .text = "Which mulch for tomatoes?"}};
            const char* models[] = {"anthropic/claude-sonnet-4", "openai/gpt-4.1",
                                    "google/gemini-2.5-pro",     "meta-llama/llama-4-maverick",
                                    "mistralai/mistral-large",   "deepseek/deepseek-r1",
                                    "qwen/qwen3-235b",           "x-ai/grok-4",
                                    "vendor/small-context"};
            int n = 0;
            for (const char* model : models) {
              // The counter is raised before it is used, so the ids run from icons-r1 to icons-r9.
              // All nine replies share one parent and one text and differ only in their model.
              messages.push_back(Message{.id = "icons-r" + std::to_string(++n),
                                         .parent = std::string("icons-p"),
                                         .role = Role::assistant,
                                         .text = "Straw: it keeps the soil moist and cool.",
                                         .model = model});
            }
            workspace.setTree(Tree(messages));
            // The draft asks the later ones again: the inspector lists each with its icon, down
            // to the fallback of a maker without one.
            Draft draft = workspace.draft().get();
            // Skips the first four and keeps five: the models of Mistral, DeepSeek, Qwen and xAI,
            // and last vendor/small-context, which has no icon of its own.
            draft.recipe.models.assign(std::begin(models) + 4, std::end(models));
            workspace.setDraft(std::move(draft));
            settlePane(stage);
          }};
}

// Every model icon at the sizes the window draws them, with its name, on the pane's paper.
GalleryScene modelIconSheet(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage&) {
            const std::vector<std::string> names = {
                "claude",       "anthropic",  "openai",    "gemini",  "gemma",     "google",
                "meta",         "qwen",       "deepseek",  "mistral", "grok",      "xai",
                "kimi",         "moonshot",   "zai",       "minimax", "cohere",    "perplexity",
                "aws",          "nvidia",     "microsoft", "ai21",    "liquid",    "hunyuan",
                "ibm",          "yi",         "arcee",     "baidu",   "bytedance", "inception",
                "nousresearch", "openrouter", "stepfun",   "tencent", "venice"};
            constexpr int columns = 6;
            constexpr int cellWidth = 150;
            constexpr int cellHeight = 64;
            // Rounds up, so a last row that is only partly filled still counts. The 35 names in
            // six columns give (35 + 5) / 6 = 6 rows, and the picture is 932 by 416 pixels with a
            // margin of 16 on each side.
            const int rows = (static_cast<int>(names.size()) + columns - 1) / columns;
            QPixmap picture(columns * cellWidth + 32, rows * cellHeight + 32);
            // The content of a new pixmap is undefined, so it is filled before anything is painted
            // on it.
            picture.fill(Appearance::color(Palette::Role::paper));
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setFont(Appearance::interfaceFont(12));
            for (std::size_t i = 0; i < names.size(); ++i) {
              // The remainder picks the column and the quotient the row. Index 8, deepseek, falls
              // in column 2 and row 1, so its cell starts at x = 16 + 2 * 150 = 316 and y = 16 +
              // 64 = 80.
              const int x = 16 + static_cast<int>(i % columns) * cellWidth;
              const int y = 16 + static_cast<int>(i / columns) * cellHeight;
              // A model id whose icon is this name: the provider table's, or the family word.
              static const std::map<std::string, std::string> providers = {
                  {"meta", "meta-llama"}, {"xai", "x-ai"},   {"moonshot", "moonshotai"},
                  {"zai", "z-ai"},        {"aws", "amazon"}, {"ibm", "ibm-granite"},
                  {"arcee", "arcee-ai"}};
              // A name without an entry serves as its own provider, so qwen becomes qwen/qwen,
              // while meta becomes meta-llama/meta. A name whose icon hangs on a provider spelt
              // differently needs an entry in the table above.
              const auto provider = providers.find(names[i]);
              const std::string model =
                  (provider == providers.end() ? names[i] : provider->second) + "/" + names[i];
              paintModelIcon(painter, QRectF(x, y, 28, 28), model,
                             Appearance::color(Palette::Role::ink));
              paintModelIcon(painter, QRectF(x + 36, y + 6, 16, 16), model,
                             Appearance::color(Palette::Role::secondary));
              paintModelIcon(painter, QRectF(x + 58, y + 9, 10, 10), model,
                             Appearance::color(Palette::Role::tertiary));
              painter.setPen(Appearance::color(Palette::Role::secondary));
              painter.drawText(QRectF(x, y + 32, cellWidth - 8, 20), Qt::AlignLeft,
                               QString::fromStdString(names[i]));
            }
            // Ended by hand, so that no painter is active on the pixmap when it is returned.
            painter.end();
            return picture;
          }};
}

// The Appearance page after a theme was imported and a second address failed, scrolled to the
// import section.
void importStatus(GalleryStage&, QWidget& settings) {
  AppearancePageView* page = nullptr;
  // The page has no meta-object of its own, so findChild would take any widget for it.
  for (QWidget* child : settings.findChildren<QWidget*>()) {
    if ((page = dynamic_cast<AppearancePageView*>(child))) break;
  }
  if (!page) throw AppError("The settings window shows no Appearance page.");
  // Takes slate's values under an id and a name of its own, so it is installed as a separate theme
  // and not as slate itself.
  Theme harbor = Theme::slate();
  harbor.id = "harbor-night";
  harbor.name = "Harbor Night";
  page->themeImport().install(harbor);
  // This is the address that fails. It is tried after the install, so the failure is the last
  // thing the import section has to report, with the new theme already there.
  page->themeImport().setAddress("ftp://themes.example/harbor.json");
  page->themeImport().importFromAddress();
  // The focus goes to the address field, which lies in the import section, so the page has reason
  // to scroll there.
  page->addressField()->setFocus();
}

// The settings window on one page, grabbed alone at its own size; `stage` sets up what the page
// shows first (a typed address, an open editor).
GalleryScene settingsScene(std::string name, SettingsPage page, ThemeAppearance appearance,
                           std::function<void(GalleryStage&, QWidget&)> stage = {}) {
  return {std::move(name),
          [page, appearance](GalleryStage& gallery) {
            gallery.setAppearance(appearance);
            Workspace& workspace = gallery.window().tab().workspace();
            // Chosen before the window is shown, so that it opens on this page rather than on the
            // one used last.
            workspace.setSettingsPage(page);
            gallery.shell().showSettings(workspace);
            // A missing window is passed over here, because the picture function asks for it again
            // and throws.
            if (QWidget* settings = gallery.shell().settingsWindow()) {
              settings->resize(720, 560);
              settings->show();
            }
            gallery.settle();
          },
          GalleryScene::Grab::picture,
          [stage = std::move(stage)](GalleryStage& gallery) {
            QWidget* settings = gallery.shell().settingsWindow();
            if (!settings) throw AppError("The gallery has no settings window.");
            // An empty function means that the page is shown as it opens. The step runs here and
            // not in the setup, so the page is already shown and settled and its widgets can be
            // found.
            if (stage) {
              stage(gallery, *settings);
              gallery.settle();
            }
            QPixmap picture = settings->grab();
            // The runner's closeMenus closes popups only, so the settings window has to be closed
            // here. Otherwise it would lie over the chat window in later scenes that grab the
            // screen.
            settings->close();
            gallery.settle();
            return picture;
          }};
}

// The Connections page with two endpoints listed (one fetched, one failing), shown in the store
// only for the picture; with `editor`, the sheet of a new endpoint over it, where a sheet hangs.
GalleryScene connectionsScene(std::string name, ThemeAppearance appearance, bool editor) {
  GalleryScene scene = settingsScene(std::move(name), SettingsPage::openRouter, appearance);
  // Keeps the setup of settingsScene and replaces only the picture function. The new one therefore
  // has to repeat what the replaced one did at the end: close the window and settle.
  scene.picture = [editor](GalleryStage& gallery) {
    QWidget* settings = gallery.shell().settingsWindow();
    if (!settings) throw AppError("The gallery has no settings window.");
    WorkspaceStore& store = gallery.window().tab().workspace().store();
    // Copies of all three values, since the picture replaces each of them in the store that the
    // chat window also uses.
    const auto connections = store.connections().get();
    const auto dates = store.endpointDates().get();
    const auto errors = store.endpointErrors().get();
    const std::string box = "6F1C2A34-7B7E-4F0B-9C51-2D3E4F5A6B7C";
    const std::string lab = "0A9B8C7D-6E5F-4A3B-8C2D-1E0F9A8B7C6D";
    store.setConnections({{box, "4090", "http://192.168.1.20:8080/v1", std::nullopt},
                          {lab, "Lab server", "https://llm.lab.example/v1", std::nullopt}});
    // Dates and errors are keyed by the connection's id. The first server gets a date and no
    // error, the second an error and no date, so the page shows one endpoint that answered and one
    // that did not.
    store.setEndpointDates({{box, Date::now()}});
    store.setEndpointErrors({{lab, "Lab server: HTTP 502 Bad Gateway"}});
    gallery.settle();
    // The view declares no meta-object of its own, so it is told apart by its C++ type.
    EndpointSettingsView* endpoints = nullptr;
    for (QWidget* child : settings->findChildren<QWidget*>()) {
      if ((endpoints = dynamic_cast<EndpointSettingsView*>(child))) break;
    }
    // In the plain scene, or when the page has no endpoint view, no editor is opened, and the
    // sheet looked up below is then expected to be null.
    if (editor && endpoints) {
      endpoints->settings().addEndpoint();
      gallery.settle();
    }
    QPixmap picture = settings->grab();
    // The sheet is a window of its own and is missing from the grab of the settings window, so it
    // is grabbed apart and painted in. First the page is dimmed with black at 40 of 255, then the
    // sheet goes 40 pixels from the top, centred: one 480 wide on a page of 720 starts at x = 120.
    if (EndpointEditorView* sheet = endpoints ? endpoints->editorSheet() : nullptr) {
      const QPixmap front = sheet->grab();
      QPainter painter(&picture);
      painter.fillRect(picture.rect(), QColor(0, 0, 0, 40));
      painter.drawPixmap((picture.width() - front.width()) / 2, 40, front);
      painter.setPen(Appearance::color(Palette::Role::rule));
      // With a pen one pixel wide, drawRect covers one pixel more than the width and height it is
      // given. Both are cut by one so that the frame lies on the sheet's own edge.
      painter.drawRect(
          QRect((picture.width() - front.width()) / 2, 40, front.width() - 1, front.height() - 1));
      // Rejected, so the unfinished endpoint is not kept, and done before the old connections
      // return to the store.
      sheet->reject();
    }
    store.setConnections(connections);
    store.setEndpointDates(dates);
    store.setEndpointErrors(errors);
    settings->close();
    gallery.settle();
    return picture;
  };
  return scene;
}

// A widget of its own, shown at its size on the paper colour, grabbed and closed.
QPixmap grabAlone(GalleryStage& gallery, QWidget& widget) {
  // The widget belongs to the caller, and those that call this keep it on the stack, so it is only
  // closed here and not deleted. It has no parent, which is why it is given the paper colour to
  // paint behind itself.
  widget.setAutoFillBackground(true);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
  widget.setPalette(palette);
  widget.show();
  gallery.settle();
  QPixmap picture = widget.grab();
  widget.close();
  gallery.settle();
  return picture;
}

// The tool server editor for a local command, after a save the editor itself refused.
GalleryScene mcpServerEditor(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& gallery) {
            Workspace& workspace = gallery.window().tab().workspace();
            MCPServer server =
                MCPServer::make("gallery-search", "Web search", MCPServer::Kind::stdio,
                                "search-server", {"--region", "eu"});
            // One name listed twice gives the editor something to refuse when the scene saves, and
            // that refusal is what the picture is for.
            server.keys = {"SEARCH_API_KEY", "SEARCH_API_KEY"};
            // The server is opened in the editor without having been added to the registry. As
            // long as the save is refused, nothing reaches the registry, so the scene has nothing
            // to remove at the end.
            MCPServerEditor editor =
                MCPServerEditor::opening(workspace.store().mcp(), nullptr, server,
                                         {{"SEARCH_API_KEY", "sk-gallery-0123456789"}});
            MCPServerEditorView view(std::move(editor));
            view.save();
            return grabAlone(gallery, view);
          }};
}

// A reply's tool calls, the second waiting for the user's decision.
GalleryScene toolTraceApproval(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& gallery) {
            const auto workspace = gallery.window().tab().sharedWorkspace();
            // The reply is built by hand and given straight to the view. It belongs to no chat, so
            // the open tree is not touched and nothing has to be put back.
            Message reply;
            reply.id = "gallery-tool-reply";
            reply.role = Role::assistant;
            reply.state = RunState::awaitingTool;
            ToolRound round;
            round.text = "Let me look that up and save a note.";
            ToolStep search;
            search.call.id = "call_1";
            search.call.function.name = "search";
            search.call.function.arguments = R"({"query":"tide tables Brest March"})";
            search.label = "Web search / search";
            // Dispatched and with a result, this call counts as done. The second call gets
            // neither, which leaves it open for a decision.
            search.dispatched = true;
            search.result = "3 results: shom.fr, maree.info, windguru.cz";
            ToolStep note;
            note.call.id = "call_2";
            note.call.function.name = "write_note";
            note.call.function.arguments =
                R"({"title":"Tides","body":"High water 06:12 and 18:40, coefficient 94."})";
            note.label = "Notes / write_note";
            round.calls = {search, note};
            reply.info.toolRounds = std::vector<ToolRound>{round};
            QWidget frame;
            frame.setFixedWidth(560);
            // The layout and the trace have the frame as their parent, and the frame stands on the
            // stack, so both last until the picture has been taken and go with it.
            auto* column = new QVBoxLayout(&frame);
            column->setContentsMargins(24, 20, 24, 20);
            auto* trace = new ToolTraceView(workspace, reply, &frame);
            // Names the call that waits for a decision: the round's index, a slash and the call's
            // id, so round 0 and call_2. The id has to match the one given to the note above, or
            // none of the calls shown would be the waiting one.
            trace->setApprovalSource([] { return std::optional<std::string>("0/call_2"); });
            trace->setOpen(0, true);
            column->addWidget(trace);
            return grabAlone(gallery, frame);
          }};
}

// The manual tool sheet of a tool with a description and a schema, arguments typed.
GalleryScene manualToolSheet(std::string name, ThemeAppearance appearance) {
  return {
      std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
      GalleryScene::Grab::picture,
      [](GalleryStage& gallery) {
        const auto workspace = gallery.window().tab().sharedWorkspace();
        OfferedTool tool;
        tool.server = "gallery-search";
        tool.tool.name = "search";
        tool.tool.description =
            "Searches the web and returns the titles, addresses and snippets of the best "
            "matches, newest first.";
        // The schema requires a text named query and allows a count from 1 to 20. The arguments
        // typed below fit it, with a query and a count of 5.
        tool.tool.inputSchema = parseJSON(
            R"({"type":"object","properties":{"query":{"type":"string"},"count":{"type":"integer","minimum":1,"maximum":20}},"required":["query"]})");
        ManualToolView view(workspace, tool, nullptr);
        view.argumentsEditor().setPlainText("{\n  \"query\": \"tide tables Brest\",\n  "
                                            "\"count\": 5\n}");
        // The schema is folded away at first; the click opens it, so that it is in the picture
        // together with the arguments.
        view.schemaDisclosure().click();
        return grabAlone(gallery, view);
      }};
}

// The scenes of the cloud views go before the last ones, which leave a theme behind.
std::vector<GalleryScene> withCloudScenes(std::vector<GalleryScene> scenes) {
  // Finds the first import scene by its name, which has to match the list in galleryScenes. If it
  // did not, find_if would give the end, and the cloud scenes would run after the imported theme
  // has been left in the preferences.
  const auto last = std::find_if(scenes.begin(), scenes.end(), [](const GalleryScene& scene) {
    return scene.name == "settings-appearance-import-light";
  });
  std::vector<GalleryScene> cloud = cloudGalleryScenes();
  // The scenes are moved, since the local list is thrown away afterwards. The insertion can move
  // the vector's storage and make the position found above invalid, so it is not used again.
  scenes.insert(last, std::make_move_iterator(cloud.begin()), std::make_move_iterator(cloud.end()));
  return scenes;
}

} // namespace

// Built on the first call and shared by the later ones, so references to its scenes stay valid
// until the program ends. Each name serves both to ask for a scene and as the name of its file, so
// no two may be the same, or the later picture would overwrite the earlier one. The order counts
// as well: scenes that leave something behind affect those after them.
const std::vector<GalleryScene>& galleryScenes() {
  static const std::vector<GalleryScene> scenes = withCloudScenes({
      {"window-light", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::light); }},
      {"window-dark", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::dark); }},
      {"screen-light", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::light); },
       GalleryScene::Grab::screen},
      tabs("tabs-1-light", 1, ThemeAppearance::light),
      tabs("tabs-3-light", 3, ThemeAppearance::light),
      tabs("tabs-12-light", 12, ThemeAppearance::light),
      tabs("tabs-1-dark", 1, ThemeAppearance::dark),
      tabs("tabs-3-dark", 3, ThemeAppearance::dark),
      tabs("tabs-12-dark", 12, ThemeAppearance::dark),
      menu("menu-chat-light", "Chat", ThemeAppearance::light),
      menu("menu-message-dark", "Message", ThemeAppearance::dark),
      menu("menu-view-light", "View", ThemeAppearance::light),
      icon("icon-stock", std::nullopt),
      icon("icon-theme-light", false),
      icon("icon-theme-dark", true),
      passageDemo("passage-demo-light", ThemeAppearance::light),
      passageDemo("passage-demo-dark", ThemeAppearance::dark),
      transcriptDemo("transcript-light", ThemeAppearance::light),
      transcriptDemo("transcript-dark", ThemeAppearance::dark),
      transcriptDetails("transcript-details-light", ThemeAppearance::light),
      transcriptDetails("transcript-details-dark", ThemeAppearance::dark),
      transcriptScrolled("transcript-scrolled-light", ThemeAppearance::light),
      transcriptScrolled("transcript-scrolled-dark", ThemeAppearance::dark),
      modeLineScene("mode-line-light", ThemeAppearance::light),
      modeLineScene("mode-line-dark", ThemeAppearance::dark),
      inspectorScene("inspector-light", ThemeAppearance::light),
      inspectorScene("inspector-dark", ThemeAppearance::dark),
      sendWarningsScene("send-warnings-light", ThemeAppearance::light),
      sendWarningsScene("send-warnings-dark", ThemeAppearance::dark),
      canvasDemo("canvas-light", ThemeAppearance::light),
      canvasDemo("canvas-dark", ThemeAppearance::dark),
      noticeUndo("notice-undo-light", ThemeAppearance::light),
      noticeUndo("notice-undo-dark", ThemeAppearance::dark),
      lightboxDemo("lightbox-light", ThemeAppearance::light),
      lightboxDemo("lightbox-dark", ThemeAppearance::dark),
      trashBar("trash-bar-light", ThemeAppearance::light),
      trashBar("trash-bar-dark", ThemeAppearance::dark),
      modelsDrawer("models-drawer-light", ThemeAppearance::light),
      modelsDrawer("models-drawer-dark", ThemeAppearance::dark),
      chatsPreview("chats-preview-light", ThemeAppearance::light),
      chatsPreview("chats-preview-dark", ThemeAppearance::dark),
      toolsDrawer("tools-drawer-light", ThemeAppearance::light),
      toolsDrawer("tools-drawer-dark", ThemeAppearance::dark),
      composerScene("composer-insert-light", ThemeAppearance::light, false),
      composerScene("composer-insert-dark", ThemeAppearance::dark, false),
      composerScene("composer-normal-light", ThemeAppearance::light, true),
      composerScene("composer-normal-dark", ThemeAppearance::dark, true),
      voiceRecording("voice-recording-light", ThemeAppearance::light),
      voiceRecording("voice-recording-dark", ThemeAppearance::dark),
      replyPictures("reply-pictures-light", ThemeAppearance::light),
      replyPictures("reply-pictures-dark", ThemeAppearance::dark),
      attachmentStrip("attachment-strip-light", ThemeAppearance::light),
      attachmentStrip("attachment-strip-dark", ThemeAppearance::dark),
      pictureViewer("picture-viewer-light", ThemeAppearance::light),
      pictureViewer("picture-viewer-dark", ThemeAppearance::dark),
      pdfPreview("pdf-preview-light", ThemeAppearance::light),
      pdfPreview("pdf-preview-dark", ThemeAppearance::dark),
      commandGrid("command-grid-light", ThemeAppearance::light, false),
      commandGrid("command-grid-dark", ThemeAppearance::dark, false),
      commandGrid("command-keys-light", ThemeAppearance::light, true),
      commandGrid("command-keys-dark", ThemeAppearance::dark, true),
      replyComparison("detail-panel-light", ThemeAppearance::light),
      replyComparison("detail-panel-dark", ThemeAppearance::dark),
      replyChecklist("reply-checklist-light", ThemeAppearance::light),
      replyChecklist("reply-checklist-dark", ThemeAppearance::dark),
      instructionLibrary("instruction-library-light", ThemeAppearance::light),
      instructionLibrary("instruction-library-dark", ThemeAppearance::dark),
      gistSheet("gist-sheet-light", ThemeAppearance::light),
      gistSheet("gist-sheet-dark", ThemeAppearance::dark),
      exportOptions("export-options-light", ThemeAppearance::light),
      exportOptions("export-options-dark", ThemeAppearance::dark),
      modelIcons("model-icons-light", ThemeAppearance::light),
      modelIcons("model-icons-dark", ThemeAppearance::dark),
      modelIconSheet("model-icon-sheet-light", ThemeAppearance::light),
      modelIconSheet("model-icon-sheet-dark", ThemeAppearance::dark),
      mcpServerEditor("mcp-server-editor-light", ThemeAppearance::light),
      mcpServerEditor("mcp-server-editor-dark", ThemeAppearance::dark),
      toolTraceApproval("tool-trace-approval-light", ThemeAppearance::light),
      toolTraceApproval("tool-trace-approval-dark", ThemeAppearance::dark),
      manualToolSheet("manual-tool-light", ThemeAppearance::light),
      manualToolSheet("manual-tool-dark", ThemeAppearance::dark),
      settingsScene("settings-general-light", SettingsPage::general, ThemeAppearance::light),
      settingsScene("settings-general-dark", SettingsPage::general, ThemeAppearance::dark),
      settingsScene("settings-appearance-light", SettingsPage::appearance, ThemeAppearance::light),
      settingsScene("settings-appearance-dark", SettingsPage::appearance, ThemeAppearance::dark),
      settingsScene("settings-typography-light", SettingsPage::typography, ThemeAppearance::light),
      settingsScene("settings-typography-dark", SettingsPage::typography, ThemeAppearance::dark),
      connectionsScene("settings-connections-light", ThemeAppearance::light, false),
      connectionsScene("settings-connections-dark", ThemeAppearance::dark, false),
      connectionsScene("settings-endpoint-editor-light", ThemeAppearance::light, true),
      connectionsScene("settings-endpoint-editor-dark", ThemeAppearance::dark, true),
      settingsScene("settings-storage-light", SettingsPage::storage, ThemeAppearance::light),
      settingsScene("settings-storage-dark", SettingsPage::storage, ThemeAppearance::dark),
      // Last: the import leaves a theme in the gallery's preferences.
      settingsScene("settings-appearance-import-light", SettingsPage::appearance,
                    ThemeAppearance::light, importStatus),
      settingsScene("settings-appearance-import-dark", SettingsPage::appearance,
                    ThemeAppearance::dark, importStatus),
  });
  return scenes;
}

// Asks the shell at each call and keeps no pointer, so a scene that changes the current window
// goes on with the right one. It throws when there is none, which spares the scenes a null check.
ChatWindow& GalleryStage::window() const {
  ChatWindow* window = shell_.currentWindow();
  if (!window) throw AppError("The gallery has no window to show.");
  return *window;
}

// Changes one field in a copy of the preferences, sets the copy in the store and saves it. The
// choice outlasts the scene, so each scene that cares about the appearance sets its own instead of
// counting on a default.
void GalleryStage::setAppearance(ThemeAppearance appearance) const {
  Workspace& workspace = window().tab().workspace();
  WorkspaceStore& store = workspace.store();
  Preferences preferences = store.prefs().get();
  preferences.appearance = appearance;
  store.setPrefs(std::move(preferences));
  workspace.preferences().savePreferences();
}

// Works in both directions from the present number of tabs: new ones are opened from the current
// tab's workspace, and surplus ones are closed from the end of the strip. When the count already
// fits, it only settles. The scenes pass one or more, so the window is not left without a tab.
void GalleryStage::setTabCount(std::size_t count) const {
  WindowTabs& strip = window().tabs();
  while (strip.count() < count) shell_.newTab(window().tab().workspace());
  while (strip.count() > count) {
    // The last tab is asked for again in each round, because closing one changes the list.
    ChatTab* last = strip.items().back();
    shell_.closeTab(*last);
  }
  settle();
}

void GalleryStage::openMenu(const std::string& title) const {
  auto* bar = window().findChild<QMenuBar*>();
  if (!bar) throw AppError("The gallery’s window has no menu bar.");
  for (QAction* action : bar->actions()) {
    // A menu's title can carry an & before its shortcut letter, so "&View" has to be compared as
    // "View". The sign is removed from the copy that text returns; the action keeps its own.
    if (action->text().remove(QLatin1Char('&')).toStdString() != title) continue;
    // Making the entry active opens its menu and returns, so the scene can go on to settle and be
    // grabbed while the menu is open.
    bar->setActiveAction(action);
    settle();
    return;
  }
  throw AppError("The menu bar has no menu “" + title + "”.");
}

// A menu can have a submenu open on top of it, so popups are closed one after another until none
// is active. With none open it only settles.
void GalleryStage::closeMenus() const {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  settle();
}

// Settles at least once, then for as long as formulas are pending and the limit, in milliseconds,
// has not passed. Without a set of formula images there is nothing to ask, and the loop ends after
// one round. Running out of time is not an error: the picture is then taken with the formulas that
// are there.
void GalleryStage::settleFormulas(int limit) const {
  QElapsedTimer total;
  total.start();
  do {
    settle();
  } while (formulas_ && formulas_->pending() > 0 && total.elapsed() < limit);
  // The last answers are announced on the next frame, and the passages lay out again after.
  settle();
}

// Two clocks run: the quiet one starts again whenever a pass handled something, the total one does
// not. A window that falls still after 300 ms is let go at about 450 ms, while one with an endless
// animation is held for five seconds at most. So each settle costs at least 150 ms.
void GalleryStage::settle() const {
  // Posted work can post more (a layout, then its paint); a quiet stretch of the loop ends it.
  QElapsedTimer quiet;
  quiet.start();
  QElapsedTimer total;
  total.start();
  while (quiet.elapsed() < 150 && total.elapsed() < 5000) {
    // The dispatcher is called directly because its processEvents tells whether anything was
    // handled; the static function of QCoreApplication returns nothing.
    if (QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents)) {
      quiet.restart();
    }
    // Delivers what the handlers of this pass have posted, without leaving it for the next round.
    QApplication::sendPostedEvents();
  }
}

// Takes the scenes in the order of the list, not in that of the names asked for; no names at all
// means the whole list. Returns the files written, in the same order. The first failure throws and
// ends the run, and pictures written before it stay in the folder.
std::vector<std::filesystem::path> runGallery(WindowShell& shell, Scheduler& scheduler,
                                              FormulaImages* formulas,
                                              const std::filesystem::path& folder,
                                              const std::vector<std::string>& only) {
  const auto& scenes = galleryScenes();
  // All names are checked before the folder is made or a window is shown, so a misspelt last name
  // does not come to light only after many pictures.
  for (const std::string& name : only) {
    if (std::none_of(scenes.begin(), scenes.end(),
                     [&](const GalleryScene& scene) { return scene.name == name; })) {
      throw AppError("The gallery has no scene “" + name + "”.");
    }
  }
  // Also makes missing parent folders, and a folder that is already there is no error; files of
  // the same names in it are written over.
  std::filesystem::create_directories(folder);
  GalleryStage stage(shell, scheduler, formulas);
  std::vector<std::filesystem::path> written;
  for (const GalleryScene& scene : scenes) {
    if (!only.empty() && std::find(only.begin(), only.end(), scene.name) == only.end()) continue;
    ChatWindow& window = stage.window();
    // Size and place are set anew for each scene, so that a window resized or moved in between
    // does not change the next picture.
    window.resize(GalleryStage::width, GalleryStage::height);
    window.move(40, 40);
    window.show();
    // Brought to the front and made active, because a grab of the screen shows whatever lies on
    // top.
    window.raise();
    window.activateWindow();
    stage.settle();
    scene.setup(stage);
    // The last wait before the window or the screen is grabbed; setups that end by only posting
    // work count on it.
    stage.settle();
    QPixmap picture;
    if (scene.grab == GalleryScene::Grab::window) {
      // Asks the stage for the window again instead of using the reference above, since the setup
      // may have changed which one is current.
      picture = stage.window().grab();
    } else if (scene.grab == GalleryScene::Grab::picture) {
      // This function does the scene's remaining work, takes the picture and puts back what it
      // changed, so it is called exactly once.
      picture = scene.picture(stage);
    } else {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) throw AppError("The gallery has no screen to grab.");
      // The id 0 stands for the whole screen, which brings in menus and tool tips that are windows
      // of their own.
      picture = screen->grabWindow(0);
    }
    const std::filesystem::path file = folder / (scene.name + ".png");
    // A failed grab gives a null picture and a failed save returns false; neither throws by
    // itself, so both are turned into an error that names the file.
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
      throw AppError("The gallery couldn’t write " + file.string() + ".");
    }
    written.push_back(file);
    // A menu left open would cover the window in the next scene and take its input.
    stage.closeMenus();
  }
  return written;
}

} // namespace quorl
