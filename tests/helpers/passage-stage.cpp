// A window holding one message's Markdown as the application shows it (its section stack, formula
// images, footnote popovers), for the whole-window scenes of passages (tests/scenes). It speaks
// plain lines:
// - once laid out with its formulas typeset it prints, in window coordinates, the footnote label's
// centre ("label X Y"), the
//   start of the first passage ("start X Y") and a point past the end of the third ("end X Y"),
//   then "ready";
// - whenever the clipboard changes it prints "clipboard " and the text, line feeds written "\n";
// - on "search WORD" it highlights the word, grabs its window from the screen and prints how many
//   matches the passages hold and how many highlight boxes the first line of each shows:
//   "hits N painted M".
// Usage: passage-stage

#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/SearchablePassage.hpp"
#include "Quorl/Passage/Widgets/ApplicationFormulaImages.hpp"
#include "Quorl/Passage/Widgets/FootnotePopoverView.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kSource = "First words with $x^2$ inline and a label[^1].\n\n"
                                "> The quoted ocean passage.\n\n"
                                "Last ocean ocean passage.\n\n"
                                "[^1]: The note, shown in a popover.\n";

// The message's passages, top to bottom.
std::vector<quorl::PassageTextView*> passages(QWidget& window) {
  auto views = window.findChildren<quorl::PassageTextView*>();
  std::sort(views.begin(), views.end(), [&](QWidget* a, QWidget* b) {
    return a->mapTo(&window, QPoint()).y() < b->mapTo(&window, QPoint()).y();
  });
  return {views.begin(), views.end()};
}

void print(const char* name, QPoint point) {
  std::printf("%s %d %d\n", name, point.x(), point.y());
}

// Runs of `color` (within a small tolerance) along the row of `image` with most of them.
int boxesInRows(const QImage& image, QRect band, QColor color) {
  const auto near = [&](QColor pixel) {
    return std::abs(pixel.red() - color.red()) < 5 && std::abs(pixel.green() - color.green()) < 5 &&
           std::abs(pixel.blue() - color.blue()) < 5;
  };
  int best = 0;
  int bestPixels = 0;
  for (int y = std::max(band.top(), 0); y <= std::min(band.bottom(), image.height() - 1); ++y) {
    int runs = 0;
    int pixels = 0;
    bool inside = false;
    for (int x = std::max(band.left(), 0); x <= std::min(band.right(), image.width() - 1); ++x) {
      const bool on = near(image.pixelColor(x, y));
      pixels += on;
      if (on && !inside) ++runs;
      inside = on;
    }
    // The row with the most highlighted pixels has the least ink across it.
    if (pixels > bestPixels) {
      bestPixels = pixels;
      best = runs;
    }
  }
  return best;
}

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  quorl::QtScheduler scheduler;
  const auto formulas = quorl::makeApplicationFormulaImages(scheduler);
  quorl::FootnotePopoverView::setScheduler(&scheduler);
  quorl::FootnotePopoverView::setContentFactory(
      [&](std::span<const quorl::MarkdownDocument::Block> blocks, double width,
          std::shared_ptr<quorl::PassageSelection> group) -> QWidget* {
        return new quorl::MarkdownSectionsView(blocks, width, std::move(group), formulas.get(),
                                               &scheduler);
      });

  QWidget window;
  window.setWindowTitle(QStringLiteral("Passage stage"));
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  auto* text = new quorl::MarkdownTextView(scheduler, formulas.get());
  column->addWidget(text);
  column->addStretch();
  text->setSource(kSource, 600, 640, "stage", {}, false);
  window.setFixedSize(700, 420);
  window.move(40, 40);
  window.show();

  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &window, [] {
    QString copied = QGuiApplication::clipboard()->text();
    copied.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    std::printf("clipboard %s\n", copied.toStdString().c_str());
    std::fflush(stdout);
  });

  // Points are taken once the formulas are typeset: an image narrower than its source moves what
  // follows it on the line.
  QTimer settling;
  int quiet = 0;
  QObject::connect(&settling, &QTimer::timeout, &window, [&] {
    quiet = formulas->pending() > 0 ? 0 : quiet + 1;
    if (quiet < 3) return;
    settling.stop();
    const auto views = passages(window);
    if (views.size() < 3) {
      std::fprintf(stderr, "passage-stage: %zu passages shown, not 3 or more\n", views.size());
      QApplication::exit(1);
      return;
    }
    const auto marker = views[0]->footnoteMarker(views[0]->footnoteRanges().at(0).location);
    print("label", views[0]->mapTo(&window, views[0]->rect(*marker)->center().toPoint()));
    print("start", views[0]->mapTo(&window, QPoint(1, 8)));
    print("end", views[2]->mapTo(&window, QPoint(views[2]->width() - 4, 8)));
    std::printf("ready\n");
    std::fflush(stdout);
  });
  settling.start(100);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (got <= 0) {
      input.setEnabled(false);
      return;
    }
    const std::string line(buffer, static_cast<std::size_t>(got));
    if (!line.starts_with("search ")) return;
    std::string word = line.substr(7);
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
    text->setSearch({word}, std::nullopt);
    QTimer::singleShot(300, &window, [&window, word] {
      const QImage shot = window.screen()
                              ->grabWindow(window.winId())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
      const QColor paper = window.palette().color(QPalette::Window);
      const quorl::PassageColor tint = quorl::SearchablePassage::highlightColor();
      const QColor accent = quorl::Appearance::color(tint.role);
      const auto blend = [&](int a, int b) {
        return static_cast<int>(a * tint.alpha + b * (1 - tint.alpha) + 0.5);
      };
      const QColor highlight(blend(accent.red(), paper.red()), blend(accent.green(), paper.green()),
                             blend(accent.blue(), paper.blue()));
      std::size_t hits = 0;
      int painted = 0;
      for (quorl::PassageTextView* view : passages(window)) {
        const std::u16string_view shown = view->passage().text();
        hits += quorl::SearchablePassage::matches(shown, {word}).size();
        const QRect band(view->mapTo(&window, QPoint()), QSize(view->width(), 18));
        painted += boxesInRows(shot, band, highlight);
      }
      std::printf("hits %zu painted %d\n", hits, painted);
      std::fflush(stdout);
    });
  });
  return QApplication::exec();
}
