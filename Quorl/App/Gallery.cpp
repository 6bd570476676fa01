#include "Quorl/App/Gallery.hpp"

#include "Quorl/Canvas/Widgets/TrashBarView.hpp"

#include "Quorl/Look/DockIcon.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/DockIconArt.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Transcript/Widgets/CompareControlView.hpp"
#include "Quorl/Transcript/Widgets/ReasoningView.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Date.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace quorl {

namespace {

// One window with `count` tabs, the last one selected.
GalleryScene tabs(std::string name, std::size_t count, ThemeAppearance appearance) {
  return {std::move(name), [count, appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            stage.setTabCount(count);
          }};
}

// One menu of the menu bar, open over its window.
GalleryScene menu(std::string name, std::string title, ThemeAppearance appearance) {
  return {std::move(name),
          [title = std::move(title), appearance](GalleryStage& stage) {
            stage.setTabCount(1);
            stage.setAppearance(appearance);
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
            const Preferences& prefs = stage.window().tab().workspace().store().prefs().get();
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
            page.setAttribute(Qt::WA_DontShowOnScreen);
            page.setAutoFillBackground(true);
            QPalette colors = page.palette();
            colors.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
            page.setPalette(colors);
            auto* layout = new QVBoxLayout(&page);
            layout->setContentsMargins(margin, margin, margin, margin);
            auto* text = new MarkdownTextView(stage.scheduler(), stage.formulas(), &page);
            layout->addWidget(text);
            text->setSource(std::string(passageDemoText), column, column + 80, "gallery-demo", {},
                            false);
            page.resize(static_cast<int>(column) + 80 + 2 * margin, 400);
            page.show();
            stage.settleFormulas();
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
  for (int line = 1; line <= 30; ++line)
    longPrompt += std::to_string(line) + ". Step " + std::to_string(line) +
                  ": water the beds, check the soil and note what grew.\n";
  Message p1{.id = "demo-p1", .role = Role::user, .text = longPrompt};
  Message r1a{.id = "demo-r1a",
              .parent = p1.id,
              .role = Role::assistant,
              .text = "The plan holds up. Two changes would help:\n\n1. **Water in the morning**, "
                      "so the leaves dry before night.\n2. Mulch the beds after step 12.",
              .model = "anthropic/claude-sonnet-4"};
  r1a.info.reasoning = std::string("The user lists thirty steps. Most repeat; the useful advice is "
                                   "about timing and mulch.");
  r1a.info.sources = std::vector<Source>{{"https://www.rhs.org.uk/advice/watering", "Watering"},
                                         {"https://extension.umn.edu/mulch", std::nullopt}};
  Message r1b{.id = "demo-r1b",
              .parent = p1.id,
              .role = Role::assistant,
              .text = "A second run of the same model: the plan is fine.",
              .model = "anthropic/claude-sonnet-4"};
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
  Message r2b{.id = "demo-r2b",
              .parent = p2.id,
              .role = Role::assistant,
              .text = "Straw works well: it keeps the soil moist and",
              .model = "anthropic/claude-sonnet-4",
              .state = RunState::streaming};
  // Its first words arrived: the run is writing, not waiting.
  r2b.info.firstOutput = Date::now();
  return Tree({p1, r1a, r1b, r1c, r1d, p2, r2a, r2b});
}

GalleryScene transcriptDemo(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            Workspace& workspace = stage.window().tab().workspace();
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
            if (!section) throw AppError("The gallery's chat shows no reasoning.");
            section->setOpen(true);
            stage.settle();
            const auto controls = stage.window().findChildren<CompareControlView*>();
            if (controls.isEmpty()) throw AppError("The gallery's chat shows no compare control.");
            CompareControlView* control = controls.front();
            QMenu* menu = control->buildMenu(control);
            menu->popup(control->mapToGlobal(QPoint(0, control->height())));
            stage.settle();
          },
          GalleryScene::Grab::screen};
}

// The bottom bar of the window's chat filed in the Trash, with its unsent draft open, at a pane's
// width on the page; the chat's filing and draft are put back after the grab.
GalleryScene trashBar(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& stage) {
            Workspace& workspace = stage.window().tab().workspace();
            WorkspaceStore& store = workspace.store();
            const std::string chat = workspace.editor().get().chat.id;
            const auto kept = store.places().get();
            const Draft keptDraft = workspace.draft().get();
            store.setPlace(chat, Place{.status = ChatStatus::trash,
                                       .trashedAt = Date::now().adding(-12 * 86'400)});
            Draft unsent = keptDraft;
            unsent.text = "One more question about the watering schedule: should the beds by the "
                          "fence get the same amount in August, or less once the evenings cool?";
            workspace.setDraft(std::move(unsent));

            QWidget page;
            page.setAttribute(Qt::WA_DontShowOnScreen);
            page.setAutoFillBackground(true);
            QPalette colors = page.palette();
            colors.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
            page.setPalette(colors);
            auto* layout = new QVBoxLayout(&page);
            layout->setContentsMargins(0, 24, 0, 0);
            layout->setSpacing(0);
            layout->addWidget(new HairlineView(&page));
            auto* bar = new TrashBarView(workspace.shared_from_this(), &page);
            layout->addWidget(bar);
            bar->disclosure()->setChecked(true);
            page.resize(GalleryStage::width, 10);
            page.show();
            stage.settle();
            page.resize(GalleryStage::width, page.sizeHint().height());
            stage.settle();
            QPixmap picture = page.grab();

            store.setPlaces(kept);
            workspace.setDraft(keptDraft);
            return picture;
          }};
}

} // namespace

const std::vector<GalleryScene>& galleryScenes() {
  static const std::vector<GalleryScene> scenes = {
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
      trashBar("trash-bar-light", ThemeAppearance::light),
      trashBar("trash-bar-dark", ThemeAppearance::dark),
  };
  return scenes;
}

ChatWindow& GalleryStage::window() const {
  ChatWindow* window = shell_.currentWindow();
  if (!window) throw AppError("The gallery has no window to show.");
  return *window;
}

void GalleryStage::setAppearance(ThemeAppearance appearance) const {
  Workspace& workspace = window().tab().workspace();
  WorkspaceStore& store = workspace.store();
  Preferences preferences = store.prefs().get();
  preferences.appearance = appearance;
  store.setPrefs(std::move(preferences));
  workspace.preferences().savePreferences();
}

void GalleryStage::setTabCount(std::size_t count) const {
  WindowTabs& strip = window().tabs();
  while (strip.count() < count) shell_.newTab(window().tab().workspace());
  while (strip.count() > count) {
    ChatTab* last = strip.items().back();
    shell_.closeTab(*last);
  }
  settle();
}

void GalleryStage::openMenu(const std::string& title) const {
  auto* bar = window().findChild<QMenuBar*>();
  if (!bar) throw AppError("The gallery’s window has no menu bar.");
  for (QAction* action : bar->actions()) {
    if (action->text().remove(QLatin1Char('&')).toStdString() != title) continue;
    bar->setActiveAction(action);
    settle();
    return;
  }
  throw AppError("The menu bar has no menu “" + title + "”.");
}

void GalleryStage::closeMenus() const {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  settle();
}

void GalleryStage::settleFormulas(int limit) const {
  QElapsedTimer total;
  total.start();
  do {
    settle();
  } while (formulas_ && formulas_->pending() > 0 && total.elapsed() < limit);
  // The last answers are announced on the next frame, and the passages lay out again after.
  settle();
}

void GalleryStage::settle() const {
  // Posted work can post more (a layout, then its paint); a quiet stretch of the loop ends it.
  QElapsedTimer quiet;
  quiet.start();
  QElapsedTimer total;
  total.start();
  while (quiet.elapsed() < 150 && total.elapsed() < 5000) {
    if (QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents)) {
      quiet.restart();
    }
    QApplication::sendPostedEvents();
  }
}

std::vector<std::filesystem::path> runGallery(WindowShell& shell, Scheduler& scheduler,
                                              FormulaImages* formulas,
                                              const std::filesystem::path& folder,
                                              const std::vector<std::string>& only) {
  const auto& scenes = galleryScenes();
  for (const std::string& name : only) {
    if (std::none_of(scenes.begin(), scenes.end(),
                     [&](const GalleryScene& scene) { return scene.name == name; })) {
      throw AppError("The gallery has no scene “" + name + "”.");
    }
  }
  std::filesystem::create_directories(folder);
  GalleryStage stage(shell, scheduler, formulas);
  std::vector<std::filesystem::path> written;
  for (const GalleryScene& scene : scenes) {
    if (!only.empty() && std::find(only.begin(), only.end(), scene.name) == only.end()) continue;
    ChatWindow& window = stage.window();
    window.resize(GalleryStage::width, GalleryStage::height);
    window.move(40, 40);
    window.show();
    window.raise();
    window.activateWindow();
    stage.settle();
    scene.setup(stage);
    stage.settle();
    QPixmap picture;
    if (scene.grab == GalleryScene::Grab::window) {
      picture = stage.window().grab();
    } else if (scene.grab == GalleryScene::Grab::picture) {
      picture = scene.picture(stage);
    } else {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) throw AppError("The gallery has no screen to grab.");
      picture = screen->grabWindow(0);
    }
    const std::filesystem::path file = folder / (scene.name + ".png");
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
      throw AppError("The gallery couldn’t write " + file.string() + ".");
    }
    written.push_back(file);
    stage.closeMenus();
  }
  return written;
}

} // namespace quorl
