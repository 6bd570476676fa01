// A window holding one passage with a footnote label, on the application's own scheduler, for the
// whole-window scene of footnote popovers (tests/scenes). Once shown it prints where the label's
// centre lies in the window: "label X Y".
// Usage: footnote-stage

#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/FootnotePopoverView.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

// Parses a short Markdown text, gives its footnote definitions to the selection group and shows
// its first block in a text view. The scheduler is registered with the popover class before any
// view exists and stays alive until main returns. The label is measured from a zero timer, so only
// after the window has been shown and the event loop has started.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  quorl::QtScheduler scheduler;
  quorl::FootnotePopoverView::setScheduler(&scheduler);

  const auto blocks = quorl::MarkdownDocument::parse(
      "A passage whose label[^1] opens a note.\n\n[^1]: The note, shown in a popover.");
  const auto notes = quorl::footnoteDefinitions(blocks);
  auto group = std::make_shared<quorl::PassageSelection>();
  group->setDefinitions({notes.begin(), notes.end()});

  const quorl::QtPassageMetrics metrics;
  const quorl::Look& look = quorl::Appearance::look();
  const quorl::PassageEnvironment environment{look.preferences().get(), look.palette().get(), false,
                                              metrics, nullptr};
  const quorl::PassageStyle style(blocks.front(), 1.0, environment);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Footnote stage"));
  // The window owns the layout and, once it is added, the view, so neither is deleted by hand.
  auto* column = new QVBoxLayout(&window);
  auto* view = new quorl::PassageTextView;
  column->addWidget(view);
  // Takes up the spare height, which keeps the passage at the top.
  column->addStretch();
  quorl::PassageText{.text =
                         style.attributedText(blocks.front().value(), std::nullopt, environment),
                     .group = group,
                     .order = {0}}
      .update(*view);
  // A fixed size keeps the text's wrapping, and with it the label's place, from changing after the
  // point is printed.
  window.setFixedSize(600, 300);
  window.move(40, 40);
  window.show();

  QTimer::singleShot(0, &window, [&] {
    const auto marker = view->footnoteMarker(view->footnoteRanges().at(0).location);
    // The rectangle is in the view's coordinates. With the view at (10, 10), a centre of (50.4,
    // 8.6) rounds to (50, 9) and is printed as 60 19.
    const QPoint centre = view->mapTo(&window, view->rect(*marker)->center().toPoint());
    std::printf("label %d %d\n", centre.x(), centre.y());
    std::fflush(stdout);
  });
  return QApplication::exec();
}
