/*
 * Shows two replies of a chat in two panes and keeps both current while the chat changes.
 * ReplyComparisonView watches the workspace's tree: follow() asks ReplyComparison which replies to
 * show, creates the panes the first time and afterwards hands them newer copies, or schedules the
 * close. Each ComparisonPaneView turns its reply into widgets in fill(), which ends in relayout(),
 * where the text view gets its source. Both classes place their children by hand, so changes of
 * size, colour or preferences have to lead back to relayout().
 */
#include "Quorl/Picker/Widgets/ReplyComparisonView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Picker/ReplyComparison.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Model/Tree.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Vertical distances in a pane: above its header, between header and scroller, and the height of
// the fade. A header 16 high puts the scroller's top at 12 + 16 + 8 = 36.
constexpr int paneTop = 12;
constexpr int headerGap = 8;
constexpr int shadeHeight = 10;

QColor roleColor(Palette::Role role) {
  return Appearance::color(role);
}

// Starts from the widget's own palette and replaces just the text colour, so its other roles stay
// as they were.
void paintWith(QWidget* widget, Palette::Role role) {
  QPalette colors = widget->palette();
  colors.setColor(QPalette::WindowText, roleColor(role));
  widget->setPalette(colors);
}

} // namespace

// The paper fading out over the top of a scrolled pane; it takes no pointer events.
class ComparisonPaneView::Shade : public QWidget {
 public:
  explicit Shade(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  // Fades from opaque paper to the same colour at alpha 0. Ending in the paper's own colour, not
  // in transparent black, keeps a grey tinge out of the middle. The first stop holds a copy, so
  // lowering the alpha afterwards leaves it opaque.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor paper = roleColor(Palette::Role::paper);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, paper);
    paper.setAlpha(0);
    gradient.setColorAt(1, paper);
    painter.fillRect(rect(), gradient);
  }
};

// Builds the parts that last for the pane's whole life. The icon, pictures, answer and error
// depend on the reply and are left to fill(), which therefore has to run after the header, the
// column and the shade exist.
ComparisonPaneView::ComparisonPaneView(std::shared_ptr<Workspace> workspace, Message reply,
                                       std::optional<std::string> modelName, Scheduler& scheduler,
                                       FormulaImages* formulas, Pictures pictures, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), reply_(std::move(reply)),
      modelName_(std::move(modelName)), scheduler_(scheduler), formulas_(formulas),
      picturesFactory_(std::move(pictures)) {
  header_ = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(6);
  label_ = new QLabel(header_);
  label_->setTextFormat(Qt::PlainText);
  status_ = new QLabel(header_);
  status_->setTextFormat(Qt::PlainText);
  headerRow->addWidget(label_);
  headerRow->addWidget(status_);
  headerRow->addStretch(1);

  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The holder follows the viewport's width, and the equal stretches on both sides of the column
  // keep it centred at the fixed width relayout() gives it.
  scroller_->setWidgetResizable(true);
  scroller_->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget(scroller_);
  holder->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(holder);
  centring->setContentsMargins(0, 0, 0, 12);
  centring->setSpacing(0);
  column_ = new QWidget(holder);
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 0, 0, 0);
  columnLayout_->setSpacing(12);
  columnLayout_->setAlignment(Qt::AlignTop);
  centring->addStretch(1);
  centring->addWidget(column_, 0, Qt::AlignTop);
  centring->addStretch(1);
  scroller_->setWidget(holder);

  shade_ = new Shade(this);
  shade_->hide();
  // The fade shows only once content has moved more than one pixel under the top edge; at rest the
  // first line stays clear.
  connect(scroller_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    scrolled_ = value > 1;
    shade_->setVisible(scrolled_);
  });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { fill(); });
  fill();
}

void ComparisonPaneView::setReply(Message reply, std::optional<std::string> modelName) {
  // Tree changes that leave this reply and its name alone end here, which spares the pane a
  // rebuild of its icon and a new layout.
  if (reply == reply_ && modelName == modelName_) return;
  reply_ = std::move(reply);
  modelName_ = std::move(modelName);
  fill();
}

// Brings the widgets in line with reply_. It can run any number of times: the icon is replaced,
// while the pictures, answer and error views are created when their content appears, kept while it
// lasts and deleted when it goes. The column's order is pictures, answer, error.
void ComparisonPaneView::fill() {
  const Tree& tree = workspace_->tree().get();
  const ReplyComparison::PaneHeader header = ReplyComparison::header(tree, reply_, modelName_);
  // The icon takes its model at construction, so a new one replaces it. Deleting a widget also
  // takes it out of its layout, and deleting null on the first run does nothing.
  delete icon_;
  auto* icon = new ModelIconView(reply_.model, 13, header_);
  icon->setTint(roleColor(Palette::Role::secondary));
  static_cast<QHBoxLayout*>(header_->layout())->insertWidget(0, icon, 0, Qt::AlignVCenter);
  icon_ = icon;
  label_->setText(QString::fromStdString(header.label));
  label_->setFont(Appearance::interfaceFont(12, FontWeight::medium));
  paintWith(label_, Palette::Role::ink);
  status_->setText(QString::fromStdString(header.status.value_or("")));
  status_->setFont(Appearance::interfaceFont(11));
  paintWith(status_, Palette::Role::secondary);
  status_->setVisible(header.status.has_value());

  const std::vector<std::string> images = reply_.info.images.value_or(std::vector<std::string>{});
  // The picture row is rebuilt when the ids differ from those last shown. It is also tried again
  // when there are ids and a factory but no widget, as after a factory call that returned null.
  if (images != shownPictures_ || (!pictures_ && !images.empty() && picturesFactory_)) {
    delete pictures_;
    pictures_ = nullptr;
    shownPictures_ = images;
    if (!images.empty() && picturesFactory_) {
      pictures_ = picturesFactory_(images, column_);
      if (pictures_) columnLayout_->insertWidget(0, pictures_);
    }
  }
  const std::string_view answer = transcriptAnswer(reply_);
  // The text view survives while a streaming reply grows; only its source changes, in relayout().
  // Index 1 puts it below the pictures if there are some, and in either case above an error label
  // already in the column.
  if (!answer.empty() && !text_) {
    text_ = new MarkdownTextView(scheduler_, formulas_, column_);
    columnLayout_->insertWidget(pictures_ ? 1 : 0, text_);
  } else if (answer.empty() && text_) {
    delete text_;
    text_ = nullptr;
  }
  if (!reply_.error.empty() && !error_) {
    error_ = new QLabel(column_);
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    columnLayout_->addWidget(error_);
  } else if (reply_.error.empty() && error_) {
    delete error_;
    error_ = nullptr;
  }
  if (error_) {
    error_->setText(QString::fromStdString(reply_.error));
    error_->setFont(Appearance::interfaceFont(13));
    paintWith(error_, Palette::Role::trouble);
  }
  // This comes last because the header's height depends on the fonts set above, and a text view
  // just created has no source until relayout() sets it.
  relayout();
}

// Centres a column of whole pixels in the pane: a width of 500 with a column of 420 leaves 40 on
// the left. The header lines up with the column, while the scroller spans the full width, which
// puts its scroll bar at the pane's edge.
void ComparisonPaneView::relayout() {
  const Preferences& prefs = workspace_->store().prefs().get();
  std::optional<double> reading;
  if (prefs.limitReadingWidth) reading = Appearance::readingWidth(prefs);
  columnWidth_ = ReplyComparison::columnWidth(width(), reading);
  const int column = static_cast<int>(std::floor(columnWidth_));
  const int left = (width() - column) / 2;
  const int headerHeight = header_->sizeHint().height();
  header_->setGeometry(left, paneTop, column, headerHeight);
  const int top = paneTop + headerHeight + headerGap;
  // In a pane shorter than its header the remaining height would be negative, so it stops at 0.
  scroller_->setGeometry(0, top, width(), std::max(height() - top, 0));
  shade_->setGeometry(0, top, width(), shadeHeight);
  shade_->raise();
  column_->setFixedWidth(column);
  if (text_) {
    text_->setSource(std::string(transcriptAnswer(reply_)), column, column, reply_.id, {},
                     reply_.state == RunState::streaming);
  }
}

void ComparisonPaneView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// The header row, rule, area and divider must exist before restyle() runs, since it colours them
// and lays them out. That first layout finds no panes and hides the divider; follow() then creates
// the panes and lays out again.
ReplyComparisonView::ReplyComparisonView(std::shared_ptr<Workspace> workspace, std::string current,
                                         std::string other, Scheduler& scheduler,
                                         FormulaImages* formulas,
                                         ComparisonPaneView::Pictures pictures, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), current_(std::move(current)),
      other_(std::move(other)), scheduler_(scheduler), formulas_(formulas),
      pictures_(std::move(pictures)) {
  setObjectName("replyComparison");
  setAutoFillBackground(true);
  // The view has to be able to take keyboard focus for Escape to reach keyPressEvent().
  setFocusPolicy(Qt::StrongFocus);

  headerRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(headerRow_);
  row->setContentsMargins(16, 8, 16, 8);
  heading_ = new QLabel(QStringLiteral("Compare replies"), headerRow_);
  heading_->setTextFormat(Qt::PlainText);
  row->addWidget(heading_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  done_ = new QPushButton(QStringLiteral("Done"), headerRow_);
  done_->setToolTip(QStringLiteral("Close comparison (Esc)"));
  done_->setAutoDefault(false);
  row->addWidget(done_, 0, Qt::AlignVCenter);
  connect(done_, &QPushButton::clicked, this, [this] { close(); });
  rule_ = new HairlineView(this);

  area_ = new QWidget(this);
  divider_ = new QWidget(area_);
  divider_->setAutoFillBackground(true);

  const auto restyle = [this] {
    QPalette colors = palette();
    colors.setColor(QPalette::Window, roleColor(Palette::Role::paper));
    colors.setColor(QPalette::WindowText, roleColor(Palette::Role::ink));
    setPalette(colors);
    QPalette rule = divider_->palette();
    rule.setColor(QPalette::Window, roleColor(Palette::Role::rule));
    divider_->setPalette(rule);
    QFont serif(QStringLiteral("serif"));
    serif.setStyleHint(QFont::Serif);
    serif.setItalic(true);
    serif.setWeight(QFont::DemiBold);
    // The heading scales with the interface size: 13 gives 18.
    Appearance::setDesignSize(serif, workspace_->store().prefs().get().uiSize * 18 / 13);
    heading_->setFont(serif);
    relayout();
  };
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, restyle);
  watches_.push_back(workspace_->tree().changed.connect([this](const auto&) { follow(); }));
  // Preferences can change fonts and the reading width, so the panes are refilled too. For a
  // changed look each pane listens for itself.
  watches_.push_back(workspace_->store().prefs().changed.connect([this, restyle](const auto&) {
    restyle();
    for (ComparisonPaneView* pane : panes_) pane->refresh();
  }));
  follow();
}

ReplyComparisonView::~ReplyComparisonView() = default;

// Hands the focus to the composer through the workspace's navigation; the view neither hides nor
// deletes itself here. The button, Escape and a queued call from follow() can all arrive, and
// closing_ lets only the first one through.
void ReplyComparisonView::close() {
  if (closing_) return;
  closing_ = true;
  workspace_->navigation().focusComposer();
}

void ReplyComparisonView::follow() {
  const Tree& tree = workspace_->tree().get();
  const std::vector<Message> shown = ReplyComparison::shown(tree, current_, other_);
  if (ReplyComparison::closes(shown)) {
    // Ending the comparison takes this view down: leave the caller's stack first.
    QPointer<ReplyComparisonView> self(this);
    // The tree may change again or the view may go before the timer fires. Repeated calls are
    // harmless because of closing_, and the guarded pointer is null once the view is destroyed.
    QTimer::singleShot(0, this, [self] {
      if (self) self->close();
    });
    return;
  }
  std::vector<std::string> models;
  for (const Message& reply : shown) models.push_back(reply.model);
  const std::map<std::string, std::string> labels = workspace_->store().modelLabels(models);
  // A model without an entry in the labels gives no name, and ReplyComparison::header() gets to
  // decide what the pane shows then.
  const auto nameOf = [&](const Message& reply) -> std::optional<std::string> {
    const auto found = labels.find(reply.model);
    if (found == labels.end()) return std::nullopt;
    return found->second;
  };
  if (panes_.empty()) {
    for (const Message& reply : shown) {
      panes_.push_back(new ComparisonPaneView(workspace_, reply, nameOf(reply), scheduler_,
                                              formulas_, pictures_, area_));
    }
    // Widgets added to a visible parent start hidden; relayout() gives the new panes their places
    // and shows them.
    relayout();
  } else {
    // Panes are matched to replies by position, so the list must be at least as long as panes_ and
    // keep its order.
    for (std::size_t i = 0; i < panes_.size(); ++i) panes_[i]->setReply(shown[i], nameOf(shown[i]));
  }
}

// Stacks the header row, a rule one pixel high and the area that holds the panes: a header 40 high
// puts the rule at 40 and the area at 41. Whether the panes stand side by side depends on the
// area's width and the reading font's average character width, so it is decided anew each time.
void ReplyComparisonView::relayout() {
  const int headerHeight = headerRow_->sizeHint().height();
  headerRow_->setGeometry(0, 0, width(), headerHeight);
  rule_->setGeometry(0, headerHeight, width(), 1);
  const int top = headerHeight + 1;
  area_->setGeometry(0, top, width(), std::max(height() - top, 0));
  const double average = Appearance::averageCharacterWidth(Appearance::readingFont(13));
  sideBySide_ = ReplyComparison::sideBySide(area_->width(), average);
  if (panes_.size() != 2) {
    divider_->hide();
    return;
  }
  divider_->show();
  const int w = area_->width();
  const int h = area_->height();
  if (sideBySide_) {
    // One pixel goes to the divider and the second pane takes the odd one left over. For a width
    // of 800 the first pane gets 399, the divider sits at 399, and the second pane starts at 400
    // with 400.
    const int first = (w - 1) / 2;
    panes_[0]->setGeometry(0, 0, first, h);
    divider_->setGeometry(first, 0, 1, h);
    panes_[1]->setGeometry(first + 1, 0, w - first - 1, h);
  } else {
    const int first = (h - 1) / 2;
    panes_[0]->setGeometry(0, 0, w, first);
    divider_->setGeometry(0, first, w, 1);
    panes_[1]->setGeometry(0, first + 1, w, h - first - 1);
  }
  for (ComparisonPaneView* pane : panes_) pane->show();
}

void ReplyComparisonView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void ReplyComparisonView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // Other keys go to the base class, which ignores them so that they travel on to the parent.
  QWidget::keyPressEvent(event);
}

} // namespace quorl
