#include "Quorl/Look/Look.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/CodeBlockView.hpp"
#include "Quorl/Passage/Widgets/MarkdownBlockView.hpp"
#include "Quorl/Passage/Widgets/MarkdownParagraphsView.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTableView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Formula.hpp"
#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

double scale() {
  return Appearance::look().preferences().get().fontSize / 13;
}

// Formula images answered at once from a table of widths; a formula not in it is pending.
class TableFormulas final : public FormulaImages {
 public:
  std::map<std::string, double> widths;

  FormulaLookup image(const Formula& formula, const RGB&, double) override {
    const auto found = widths.find(formula.latex);
    if (found == widths.end()) return {};
    auto image = std::make_shared<FormulaImage>();
    image->source = formula.source;
    image->width = found->second;
    image->height = 14;
    return {.state = FormulaState::ready, .image = image};
  }
};

struct Shown {
  ManualScheduler scheduler;
  TableFormulas formulas;
  MarkdownTextView view{scheduler, &formulas};

  void set(std::string source, double width = 500, bool live = false) {
    view.setSource(std::move(source), width, std::nullopt, "m-1", {}, live);
    scheduler.runUntilIdle();
  }
  void show() {
    view.resize(view.sizeHint().expandedTo(QSize(500, 100)));
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  const std::vector<QWidget*>& views() const { return view.sections().sectionViews(); }
  template <class T> T* at(std::size_t i) const { return qobject_cast<T*>(views().at(i)); }
  // Each block view by its block's id.
  std::map<std::int64_t, QWidget*> byBlock() const {
    std::map<std::int64_t, QWidget*> all;
    for (QWidget* child : views()) {
      if (auto* block = qobject_cast<MarkdownBlockView*>(child)) all[block->block().id] = block;
    }
    return all;
  }
  // The section stack's own painting (bars, rule, labels), without its children.
  QImage painted() const {
    QImage image(view.sections().size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.sections().render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
  }
};

bool inked(const QImage& image, double x, double y) {
  return qAlpha(image.pixel(static_cast<int>(x), static_cast<int>(y))) > 0;
}

TEST(MarkdownTextView, OrdinaryBlocksMergeInRunsOfSixAndOthersStandAlone) {
  Shown s;
  s.set("");
  EXPECT_TRUE(s.views().empty());
  EXPECT_EQ(s.view.sizeHint().height(), 0);

  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "Paragraph number " + std::to_string(i) + ".\n\n";
  s.set(seven);
  ASSERT_EQ(s.views().size(), 2U);
  ASSERT_NE(s.at<MarkdownParagraphsView>(0), nullptr);
  EXPECT_EQ(s.at<MarkdownParagraphsView>(0)->blocks().size(), 6U);
  // A run of one block is that block's own view.
  ASSERT_NE(s.at<MarkdownBlockView>(1), nullptr);
  EXPECT_EQ(s.at<MarkdownBlockView>(1)->block().id, 6);
  EXPECT_EQ(s.at<MarkdownParagraphsView>(0)->y(), 0);
  EXPECT_GT(s.at<MarkdownBlockView>(1)->y(), s.at<MarkdownParagraphsView>(0)->geometry().bottom());

  // A heading and a list item stay in the run; code, a quote and a rule each stand alone.
  s.set("# Head\n\nOne.\n\n- item\n\n```\ncode\n```\n\nTwo.\n\nThree.\n\n> quoted\n\n---\n\nFour.");
  const std::vector<QWidget*>& views = s.views();
  ASSERT_EQ(views.size(), 6U);
  EXPECT_EQ(s.at<MarkdownParagraphsView>(0)->blocks().size(), 3U);
  EXPECT_EQ(s.at<MarkdownBlockView>(1)->content(), BlockContent::code);
  EXPECT_EQ(s.at<MarkdownParagraphsView>(2)->blocks().size(), 2U);
  EXPECT_TRUE(s.at<MarkdownBlockView>(3)->block().isQuote());
  EXPECT_EQ(s.at<MarkdownBlockView>(4)->content(), BlockContent::rule);
  EXPECT_EQ(s.at<MarkdownBlockView>(4)->sizeHint(), QSize(500, 1));
  EXPECT_EQ(s.at<MarkdownBlockView>(5)->content(), BlockContent::text);
  // The stack is as tall as its last view reaches.
  EXPECT_EQ(s.view.sizeHint().height(), views.back()->geometry().bottom() + 1);

  // A cited block stands alone in the middle of its run.
  RenderedPassage cited;
  cited.block = 1;
  s.view.setSearch({"One"}, cited);
  ASSERT_EQ(s.views().size(), 8U);
  EXPECT_EQ(s.at<MarkdownBlockView>(1)->block().id, 1);
}

TEST(MarkdownTextView, NestedQuotesShowTwoBarsThatJoinTheBarAbove) {
  Shown s;
  s.set("> first\n>\n> > second\n\nafter");
  ASSERT_EQ(s.views().size(), 3U);
  const double sc = scale();
  const SectionPlan& plan = s.view.sections().plan();
  const QRect inner = s.view.sections().sectionRect(1);
  const double gap = plan.sections[1].top;
  ASSERT_GT(gap, 4);
  // The inner quote's text starts two quote steps in.
  EXPECT_NEAR(s.views()[1]->x(), 28 * sc, 1);
  const QImage image = s.painted();
  const double barX[] = {1, 14 * sc + 1};
  // The outer bar runs from the inner block's very top; the inner one starts below the gap.
  EXPECT_TRUE(inked(image, barX[0], inner.top() + 1));
  EXPECT_FALSE(inked(image, barX[1], inner.top() + 1));
  EXPECT_TRUE(inked(image, barX[1], inner.top() + gap + 2));
  EXPECT_TRUE(inked(image, barX[0], inner.bottom() - 1));
  EXPECT_TRUE(inked(image, barX[1], inner.bottom() - 1));
  // Between the bars, and beside the unquoted paragraph, nothing.
  EXPECT_FALSE(inked(image, 7 * sc + 2, inner.top() + gap + 2));
  EXPECT_FALSE(inked(image, barX[0], s.view.sections().sectionRect(2).bottom() - 1));
}

TEST(MarkdownTextView, FootnotesStandUnderARuleWithGutterNumbers) {
  Shown s;
  s.set("Text[^1] and[^2].\n\n[^1]: A plain note.\n[^2]: $$x^2$$\n");
  const std::vector<MarkdownDocument::Block>& blocks = s.view.sections().blocks();
  ASSERT_EQ(blocks.size(), 3U);
  ASSERT_TRUE(blocks[2].formula);
  // The group knows the definitions, for the popovers.
  ASSERT_EQ(s.view.selection()->definitions().size(), 2U);
  EXPECT_TRUE(s.view.selection()->hasDefinitions());

  const double sc = scale();
  const SectionPlan& plan = s.view.sections().plan();
  ASSERT_EQ(plan.sections.size(), 3U);
  const Section& first = plan.sections[1];
  EXPECT_TRUE(first.notesRule);
  EXPECT_DOUBLE_EQ(first.ruleY, 18 * sc);
  EXPECT_DOUBLE_EQ(first.top, 27 * sc);
  // The plain first paragraph carries its number inline; the formula's goes in the gutter.
  EXPECT_FALSE(first.noteLabel);
  ASSERT_EQ(plan.sections[2].noteLabel, std::optional<std::string>("2."));
  EXPECT_NEAR(s.views()[2]->x(), 18 * sc, 1);

  const QImage image = s.painted();
  const QRect notes = s.view.sections().sectionRect(1);
  const int ruleY = notes.top() + static_cast<int>(first.ruleY);
  for (int x : {0, 250, 499}) EXPECT_TRUE(inked(image, x, ruleY)) << x;
  EXPECT_FALSE(inked(image, 250, ruleY + 3));
  // The gutter label "2." is painted left of the formula, level with its top.
  const QRect second = s.view.sections().sectionRect(2);
  bool label = false;
  for (int y = second.top() + static_cast<int>(plan.sections[2].top); y < second.bottom(); ++y) {
    for (int x = 0; x < s.views()[2]->x(); ++x) label = label || inked(image, x, y);
  }
  EXPECT_TRUE(label);
}

TEST(MarkdownTextView, AFormulaWiderThanTheColumnScrollsAndOneThatFitsIsIndented) {
  Shown s;
  s.formulas.widths = {{"wide", 400}, {"narrow", 40}};
  s.set("Before.\n\n$$wide$$\n\nBetween.\n\n$$narrow$$\n\nAfter.", 200);
  // The run holding the wide formula is shown block by block.
  ASSERT_EQ(s.views().size(), 5U);
  auto* wide = s.at<MarkdownBlockView>(1);
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(wide->content(), BlockContent::formula);
  ASSERT_NE(wide->overflow(), nullptr);
  EXPECT_TRUE(wide->overflow()->scrolling());
  EXPECT_EQ(wide->overflow()->x(), 0);
  EXPECT_EQ(wide->overflow()->width(), 200);
  EXPECT_TRUE(wide->overflow()->moreToRight());
  // The formula that fits shows unscrolled, indented by 18 × scale.
  auto* narrow = s.at<MarkdownBlockView>(3);
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(narrow->overflow(), nullptr);
  EXPECT_FALSE(narrow->overflow()->scrolling());
  EXPECT_NEAR(narrow->overflow()->x(), 18 * scale(), 1);

  // Once the column is wide enough the run is one text again.
  s.set("Before.\n\n$$wide$$\n\nBetween.\n\n$$narrow$$\n\nAfter.", 600);
  ASSERT_EQ(s.views().size(), 1U);
  EXPECT_EQ(s.at<MarkdownParagraphsView>(0)->blocks().size(), 5U);
}

TEST(MarkdownTextView, AFormulaTypesetLaterIsPlannedAgain) {
  Shown s;
  s.set("One.\n\n$$late$$\n\nTwo.", 300);
  // Not typeset yet: it does not fit, and the run goes block by block.
  ASSERT_EQ(s.views().size(), 3U);
  s.formulas.widths["late"] = 20;
  s.formulas.typeset.emit();
  ASSERT_EQ(s.views().size(), 1U);
  EXPECT_NE(s.at<MarkdownParagraphsView>(0), nullptr);
}

TEST(MarkdownTextView, CodeAndTablesStartAtTheirItemsTextAndGrowToTheBlockWidth) {
  Shown s;
  const std::string longLine(160, 'x');
  s.view.setSource("- item\n\n  ```\n  " + longLine + "\n  ```\n\n| a | b |\n|---|---|\n| 1 | 2 |",
                   300, 520, "m-1", {}, false);
  ASSERT_EQ(s.views().size(), 3U);
  const SectionPlan& plan = s.view.sections().plan();
  auto* code = s.at<MarkdownBlockView>(1);
  ASSERT_NE(code, nullptr);
  ASSERT_NE(code->code(), nullptr);
  // Inside the list item: inset by the item's marker, and allowed up to the block width.
  const Section& inCode = plan.sections[1];
  ASSERT_GT(inCode.inset, 0);
  EXPECT_EQ(code->code()->x(), static_cast<int>(std::ceil(inCode.inset)));
  EXPECT_GT(code->code()->width(), 300 - inCode.inset);
  EXPECT_LE(code->code()->width(), 520 - inCode.inset);
  EXPECT_EQ(code->x(), 0);
  // The stack is as wide as the code reaches beyond the column.
  EXPECT_EQ(s.view.sizeHint().width(), code->x() + code->code()->geometry().right() + 1);

  auto* table = s.at<MarkdownBlockView>(2);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->table(), nullptr);
  EXPECT_EQ(table->table()->x(), 0);
  EXPECT_EQ(table->content(), BlockContent::table);
}

TEST(MarkdownTextView, AReplyThatFinishesKeepsItsCodeBlocksAsTheyAre) {
  Shown s;
  const std::string reply = "Text.\n\n```swift\nlet x = 1\n```\n\nMore.";
  s.set(reply, 500, true);
  ASSERT_EQ(s.views().size(), 3U);
  auto* code = s.at<MarkdownBlockView>(1);
  ASSERT_NE(code->code(), nullptr);
  const CodeBlock* before = code->code()->block();
  ASSERT_NE(before, nullptr);
  s.set(reply, 500, false);
  EXPECT_EQ(s.at<MarkdownBlockView>(1), code);
  EXPECT_EQ(code->code()->block(), before);
}

TEST(MarkdownTextView, AnEqualSourceRebuildsNothing) {
  Shown s;
  s.set("One.\n\n> two\n\nThree.");
  const std::vector<QWidget*> before = s.views();
  const std::size_t evaluations = s.view.evaluations();
  s.set("One.\n\n> two\n\nThree.");
  EXPECT_EQ(s.view.evaluations(), evaluations);
  EXPECT_EQ(s.views(), before);
  // Another width lays the same views out again.
  s.set("One.\n\n> two\n\nThree.", 300);
  EXPECT_EQ(s.views(), before);
  EXPECT_EQ(s.views()[0]->width(), 300);
}

// A reply of numbered paragraphs, long enough to stream through the background parser.
std::string longReply() {
  std::string text;
  for (int i = 0; text.size() < 7000; ++i) {
    text += "Paragraph " + std::to_string(i) + " says a few words about item " + std::to_string(i) +
            ", and then a few more to fill its line.\n\n";
  }
  return text;
}

TEST(MarkdownTextView, AStreamingReplyKeepsTheViewsOfUnchangedBlocks) {
  Shown s;
  s.show();
  const std::string reply = longReply();
  std::map<std::int64_t, QWidget*> before;
  std::size_t kept = 0;
  // From below the parser's threshold (whole parses) across it, in chunks that end mid-paragraph.
  for (std::size_t end = 2000; end < reply.size(); end += 333) {
    s.set(reply.substr(0, end), 500, true);
    const std::map<std::int64_t, QWidget*> now = s.byBlock();
    ASSERT_EQ(now.size(), s.views().size()) << "one view per block while live";
    // Every block before the last one of the earlier chunk is unchanged and keeps its view.
    for (const auto& [id, view] : before) {
      if (id + 1 >= static_cast<std::int64_t>(before.size())) continue;
      ASSERT_TRUE(now.contains(id));
      EXPECT_EQ(now.at(id), view) << id << " at " << end;
      ++kept;
    }
    before = now;
  }
  EXPECT_GT(kept, 300U);
  EXPECT_TRUE(s.view.stream().blocks().has_value());

  // Finished while shown: it stays one view per block, the same views, and stops streaming.
  s.set(reply, 500, false);
  EXPECT_EQ(s.view.streamedID(), std::optional<std::string>("m-1"));
  const std::map<std::int64_t, QWidget*> finished = s.byBlock();
  EXPECT_EQ(finished.size(), s.views().size());
  for (const auto& [id, view] : before) {
    if (id + 1 < static_cast<std::int64_t>(before.size())) {
      EXPECT_EQ(finished.at(id), view) << id;
    }
  }
  EXPECT_FALSE(s.view.stream().blocks().has_value());

  // Gone from the screen and back, it shows in runs.
  s.view.hide();
  s.view.show();
  EXPECT_FALSE(s.view.streamedID());
  EXPECT_NE(s.at<MarkdownParagraphsView>(0), nullptr);
  EXPECT_LT(s.views().size(), finished.size() / 5);
}

QPointF at(const PassageTextView& view, std::size_t index) {
  const auto spans = view.textLayout().spans(UTF16Range{index, 1});
  EXPECT_FALSE(spans.empty());
  if (spans.empty()) return {};
  const QRectF rect = spans.front().rect;
  return {rect.left() + rect.width() / 4, rect.center().y()};
}

void send(QWidget* target, QEvent::Type type, QPointF point) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, point, point, target->mapToGlobal(point), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST(MarkdownTextView, ASelectionRunsAcrossBlockViewsAndCopiesTheirJoint) {
  Shown s;
  s.set("> quoted words\n\nplain words");
  s.show();
  ASSERT_EQ(s.views().size(), 2U);
  PassageTextView& first = s.at<MarkdownBlockView>(0)->passage()->view();
  PassageTextView& second = s.at<MarkdownBlockView>(1)->passage()->view();
  EXPECT_EQ(first.group(), s.view.selection().get());
  EXPECT_EQ(second.group(), s.view.selection().get());
  QTest::mousePress(&first, Qt::LeftButton, {}, at(first, 2).toPoint());
  const QPointF end = first.mapFrom(&s.view, second.mapTo(&s.view, at(second, 3)));
  send(&first, QEvent::MouseMove, end);
  send(&first, QEvent::MouseButtonRelease, end);
  EXPECT_EQ(s.view.selection()->text(), "oted words\n\npla");
}

TEST(MarkdownSectionsView, AFootnotesBlocksShowInAStackOfTheirOwn) {
  const std::vector<MarkdownDocument::Block> blocks =
      MarkdownDocument::parse("A note's text.\n\nIts second paragraph.\n\n```\ncode\n```");
  auto group = std::make_shared<PassageSelection>();
  MarkdownSectionsView popover(blocks, 240, group);
  ASSERT_EQ(popover.sectionViews().size(), 2U);
  EXPECT_NE(qobject_cast<MarkdownParagraphsView*>(popover.sectionViews()[0]), nullptr);
  EXPECT_EQ(popover.sizeHint().width(), 240);
  EXPECT_EQ(popover.sizeHint().height(), popover.sectionViews()[1]->geometry().bottom() + 1);
  EXPECT_EQ(group->members().size(), 2U);
}

// About 150 KB of paragraphs of varied length, with a code block now and then.
std::string longMessage() {
  std::string text;
  for (int i = 0; i < 420; ++i) {
    if (i % 40 == 39) {
      text += "```\nlet x = " + std::to_string(i) + "\nprint(x)\n```\n\n";
      continue;
    }
    for (int w = 0; w < 8 + (i * 37) % 90; ++w) text += "word" + std::to_string(w) + " ";
    text += "\n\n";
  }
  return text;
}

std::size_t built(const MarkdownSectionsView& sections) {
  const auto& views = sections.sectionViews();
  return static_cast<std::size_t>(
      std::count_if(views.begin(), views.end(), [](QWidget* view) { return view != nullptr; }));
}

TEST(MarkdownTextView, ALongMessageBuildsOnlyTheSectionsNearWhatIsInSight) {
  const std::string text = longMessage();
  ASSERT_GE(text.size(), MarkdownSectionsView::lazyBytes);
  Shown eager;
  eager.set(text);
  const MarkdownSectionsView& all = eager.view.sections();
  const std::size_t count = all.sectionViews().size();
  ASSERT_EQ(built(all), count);

  Shown lazy;
  lazy.view.setExposed(QRect(0, 0, 500, 300));
  lazy.set(text);
  const MarkdownSectionsView& some = lazy.view.sections();
  ASSERT_EQ(some.sectionViews().size(), count);
  EXPECT_LT(built(some), count / 4);
  EXPECT_NE(some.sectionViews().front(), nullptr);
  EXPECT_EQ(some.sectionViews().back(), nullptr);
  // Built sections stand where a whole layout puts them.
  for (std::size_t i = 0; i < count && some.sectionViews()[i]; ++i) {
    EXPECT_EQ(some.sectionRect(i), all.sectionRect(i)) << i;
  }

  // Read at the end: the top's views go, its sections keep the heights they measured, and the
  // sections in sight are built.
  const int end = lazy.view.sizeHint().height();
  lazy.view.setExposed(QRect(0, end - 300, 500, 300));
  EXPECT_EQ(some.sectionViews().front(), nullptr);
  EXPECT_NE(some.sectionViews().back(), nullptr);
  EXPECT_LT(built(some), count / 4);
  EXPECT_EQ(some.sectionRect(0), all.sectionRect(0));
  EXPECT_EQ(some.sectionRect(1), all.sectionRect(1));

  // Everything exposed: everything is built and measured, as in the whole layout.
  lazy.view.setExposed(std::nullopt);
  EXPECT_EQ(built(some), count);
  EXPECT_EQ(lazy.view.sizeHint(), eager.view.sizeHint());
  EXPECT_EQ(some.sectionRect(count - 1), all.sectionRect(count - 1));

  // A short message is laid out whole whatever is in sight.
  Shown small;
  small.view.setExposed(QRect(0, 0, 500, 10));
  small.set(text.substr(0, 20000));
  EXPECT_EQ(built(small.view.sections()), small.views().size());
}

TEST(MarkdownTextView, ALongFinishedMessageShowsItsEndWhileAWorkerParsesTheWhole) {
  std::string text;
  std::string last;
  for (int i = 0; text.size() < MarkdownTextView::backgroundBytes; ++i) {
    last = "Paragraph " + std::to_string(i) + " holds a few words of the reply to read.";
    text += last + "\n\n";
  }
  Shown s;
  s.view.setExposed(QRect(0, 0, 500, 300));
  s.view.setSource(text, 500, std::nullopt, "m-1", {}, false);
  // The whole parse waits for its worker; the end is shown meanwhile.
  EXPECT_TRUE(s.view.parsing());
  EXPECT_EQ(s.scheduler.backgroundCount(), 1U);
  const std::vector<MarkdownDocument::Block>& end = s.view.sections().blocks();
  ASSERT_FALSE(end.empty());
  std::size_t bytes = 0;
  for (const auto& block : end) bytes += block.value().size() + 2;
  EXPECT_GE(bytes, MarkdownTextView::previewBytes);
  EXPECT_LT(bytes, 2 * MarkdownTextView::previewBytes);
  EXPECT_EQ(end.back().value().text(), last);

  s.scheduler.runUntilIdle();
  EXPECT_FALSE(s.view.parsing());
  // The stack holds the cache's blocks, not a copy of them; what was in sight, the top of the end
  // shown, now stands below the rest of the text.
  const std::shared_ptr<const MarkdownBlocks> cached = cachedDocumentBlocks(text);
  ASSERT_NE(cached, nullptr);
  const MarkdownSectionsView& shown = s.view.sections();
  EXPECT_EQ(&shown.blocks(), cached.get());
  ASSERT_TRUE(shown.exposed());
  EXPECT_GT(shown.exposed()->top(), shown.sizeHint().height() / 2);
  EXPECT_EQ(shown.sectionViews().front(), nullptr);
  // A stack given the shared blocks lays them out as one given a copy of them.
  MarkdownSectionsView shared;
  MarkdownSectionsView copied;
  for (MarkdownSectionsView* stack : {&shared, &copied}) stack->setExposed(QRect(0, 900, 500, 300));
  shared.setBlocks(cached, shown.frame());
  copied.setBlocks(std::span(*cached), shown.frame());
  EXPECT_EQ(copied.plan(), shared.plan());
  EXPECT_EQ(copied.sizeHint(), shared.sizeHint());
  for (std::size_t i = 0; i < shared.plan().sections.size(); ++i) {
    ASSERT_EQ(copied.sectionViews()[i] != nullptr, shared.sectionViews()[i] != nullptr) << i;
    EXPECT_EQ(copied.sectionRect(i), shared.sectionRect(i)) << i;
  }
  EXPECT_EQ(&shared.blocks(), cached.get());
  EXPECT_NE(&copied.blocks(), cached.get());

  // Another view of the message finds the parse at once.
  Shown again;
  again.view.setSource(text, 500, std::nullopt, "m-1", {}, false);
  EXPECT_FALSE(again.view.parsing());
  EXPECT_EQ(&again.view.sections().blocks(), cached.get());
}

// Each section's text is laid out once, at its width, though the stack is on screen when the
// section's view is made: shown before its text is set, the view would first place the text at
// whatever size Qt gave it.
TEST(MarkdownTextView, ANewSectionOnScreenLaysItsTextOutOnceAtItsWidth) {
  Shown s;
  s.show();
  std::string text = "# A heading\n\n";
  for (int i = 0; i < 12; ++i) {
    text += "Paragraph " + std::to_string(i) +
            " holds words enough to wrap over a few lines of the column, and then some more.\n\n";
  }
  text += "```c\nint main(void) { return 0; }\n```\n";
  s.set(text);
  std::size_t texts = 0;
  for (QWidget* section : s.views()) {
    ASSERT_NE(section, nullptr);
    for (const PassageTextView* passage : section->findChildren<PassageTextView*>()) {
      EXPECT_EQ(passage->layouts(), 1U)
          << section->metaObject()->className() << " " << passage->hasHeightForWidth();
      ++texts;
    }
  }
  EXPECT_GE(texts, 3U);
}

// A text with no place to cut it shows its end as plain text until its worker is done; then it
// shows whole.
TEST(MarkdownTextView, ALongFinishedLineWithNoCutShowsOnceItsWorkerIsDone) {
  // A text of its own: a parse another test left in the document cache would be found at once.
  std::string line = "A line of its own: ";
  for (int w = 0; line.size() < MarkdownTextView::backgroundBytes; ++w) {
    line += "w" + std::to_string(w) + " ";
  }
  line += "end.";
  Shown s;
  s.view.setExposed(QRect(0, 0, 500, 300));
  s.view.setSource(line, 500, std::nullopt, "m-1", {}, false);
  EXPECT_TRUE(s.view.parsing());
  ASSERT_EQ(s.view.sections().blocks().size(), 1U);
  const std::string& tail = s.view.sections().blocks().front().value().text();
  EXPECT_TRUE(tail.ends_with(" end.") && line.ends_with(tail));
  EXPECT_GT(s.view.sizeHint().height(), 100);
  s.scheduler.runUntilIdle();
  EXPECT_FALSE(s.view.parsing());
  std::string shown;
  for (const auto& block : s.view.sections().blocks()) shown += block.value().text();
  EXPECT_EQ(shown, line);
  EXPECT_GT(s.view.sizeHint().height(), 1000);
}

TEST(MarkdownTextView, AParagraphOfOneHugeLineIsLaidOutInPiecesThatCopyAsOne) {
  std::string line;
  for (int w = 0; line.size() < 3 * MarkdownSections::longBlockBytes; ++w) {
    line += "w" + std::to_string(w) + " ";
  }
  line += "end.";
  Shown s;
  s.set(line);
  ASSERT_GE(s.views().size(), 6U);
  std::string shown;
  for (std::size_t i = 0; i < s.views().size(); ++i) {
    auto* piece = s.at<MarkdownBlockView>(i);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->block().id, 0);
    EXPECT_LE(piece->block().value().size(), MarkdownSections::pieceBytes);
    shown += piece->block().value().text();
    // One after the other, with no gap between.
    if (i > 0) {
      EXPECT_EQ(piece->y(), s.views()[i - 1]->geometry().bottom() + 1);
    }
  }
  EXPECT_TRUE(shown == line) << shown.size() << " of " << line.size();

  // A selection from the end of one piece into the next copies the words as they run.
  s.show();
  PassageTextView& first = s.at<MarkdownBlockView>(0)->passage()->view();
  PassageTextView& second = s.at<MarkdownBlockView>(1)->passage()->view();
  const std::size_t cut = s.at<MarkdownBlockView>(0)->block().value().size();
  QTest::mousePress(&first, Qt::LeftButton, {}, at(first, cut - 4).toPoint());
  const QPointF end = first.mapFrom(&s.view, second.mapTo(&s.view, at(second, 3)));
  send(&first, QEvent::MouseMove, end);
  send(&first, QEvent::MouseButtonRelease, end);
  EXPECT_EQ(s.view.selection()->text(), line.substr(cut - 4, 7));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
