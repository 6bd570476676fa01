/*
 * Builds the sheet that lists saved instructions and hands what its buttons do to
 * `InstructionLibrary`. The constructor lays out the frame, checkbox, list column and transfer
 * buttons once; only the rows are replaced, by `rebuild`. A row's button calls the model and does
 * not touch the rows itself: the store's change signal brings the new list back through `rebuild`.
 * The checkbox and a change of look lead to the same place. `ClampedText` shows each body,
 * measuring and painting from one line-breaking routine.
 */
#include "Quorl/Picker/Widgets/InstructionLibrarySheetView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Picker/Widgets/SheetFrameView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace quorl {

namespace {

// At most `lines` lines of wrapped text, the last cut with an ellipsis when more follows.
class ClampedText : public QWidget {
 public:
  ClampedText(QString text, int lines, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), lines_(lines) {
    // The vertical policy is fixed because the height follows from the width through
    // `heightForWidth`; the layout should not stretch it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  bool hasHeightForWidth() const override { return true; }
  // Rounds up so a fractional line spacing never clips the last line: three lines at 15.5 make
  // 46.5, given as 47. Empty text has no lines and takes no height.
  int heightForWidth(int width) const override {
    const int shown = static_cast<int>(layoutLines(width).size());
    return static_cast<int>(std::ceil(shown * QFontMetricsF(font()).lineSpacing()));
  }
  QSize sizeHint() const override { return QSize(300, heightForWidth(300)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Appearance::color(Palette::Role::secondary));
    const QFontMetricsF metrics(font());
    double y = 0;
    // Breaks the text again at the current width with the routine `heightForWidth` uses, so the
    // painted lines match the height asked for.
    for (const QString& line : layoutLines(width())) {
      painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()),
                       Qt::AlignLeft | Qt::AlignVCenter, line);
      y += metrics.lineSpacing();
    }
  }

 private:
  std::vector<QString> layoutLines(int width) const {
    std::vector<QString> shown;
    if (text_.isEmpty() || width <= 0) return shown;
    // Line breaks in the body count as breaks; the layout wraps the rest at the width.
    QString flat = text_;
    // `QTextLayout` breaks at a line separator, not at a newline. The swap is one character for
    // one, and the lines are cut from `flat`, the same string that was laid out.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool more = false;
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      // The limit is tested after another line proves valid, so text that fits exactly gets no
      // ellipsis. With a limit of 3, a five-line body stores three lines and stops at the fourth
      // with `more` set; a three-line body ends at the invalid fourth.
      if (static_cast<int>(shown.size()) == lines_) {
        more = true;
        break;
      }
      shown.push_back(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (more && !shown.empty()) {
      // The ellipsis is appended first so that even a short last line shows one; eliding then
      // trims the result to the width if it became too long.
      shown.back() =
          fontMetrics().elidedText(shown.back() + QStringLiteral(" …"), Qt::ElideRight, width);
      if (!shown.back().endsWith(QChar(0x2026))) shown.back() += QChar(0x2026);
    }
    return shown;
  }

  QString text_;
  int lines_;
};

HoverButton* actionButton(const QString& text, Palette::Role color, QWidget* parent) {
  auto* button = new HoverButton(
      text, HoverButtonStyle{.horizontal = 7, .vertical = 3, .raised = false, .radius = 6}, parent);
  button->setLabelStyle(Appearance::interfaceFont(12, FontWeight::medium), color);
  // Tab reaches the button, but a mouse click leaves the focus where it was.
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

} // namespace

// `workspace_` is declared before `model_`, which is built from a reference to it. `close` goes to
// the model first and is moved into the frame only afterwards; moving it earlier would hand the
// model an empty function.
InstructionLibrarySheetView::InstructionLibrarySheetView(std::shared_ptr<Workspace> workspace,
                                                         std::function<void()> close,
                                                         QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), model_(*workspace_, close) {
  setObjectName("instructionLibrary");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new SheetFrameView(QStringLiteral("Instruction library"), QSize(sheetWidth, sheetHeight),
                              std::move(close), this);
  outer->addWidget(frame_);
  QWidget& body = frame_->body();

  showArchived_ = new QCheckBox(QStringLiteral("Show archived"), &body);
  frame_->column().addWidget(showArchived_);
  connect(showArchived_, &QCheckBox::toggled, this, [this](bool on) {
    // The flag lives in the model and must be set before `rebuild`, which reads it for the button
    // labels.
    model_.setShowArchived(on);
    rebuild();
  });

  list_ = new QWidget(&body);
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(10);
  frame_->column().addWidget(list_);

  auto* transfers = new QWidget(&body);
  auto* transferRow = new QHBoxLayout(transfers);
  transferRow->setContentsMargins(0, 0, 0, 0);
  import_ = new QPushButton(QStringLiteral("Import…"), transfers);
  export_ = new QPushButton(QStringLiteral("Export…"), transfers);
  for (QPushButton* button : {import_, export_}) {
    // Inside a dialog, an auto-default button could be pressed by Enter.
    button->setAutoDefault(false);
    transferRow->addWidget(button);
  }
  transferRow->addStretch(1);
  frame_->column().addWidget(transfers);
  // The flag picks the direction: true imports, false exports.
  connect(import_, &QPushButton::clicked, this, [this] { model_.transfer(true); });
  connect(export_, &QPushButton::clicked, this, [this] { model_.transfer(false); });

  // `watches_` is the last member, so it is destroyed before the model and the workspace.
  watches_.push_back(
      workspace_->store().savedInstructions().changed.connect([this](const auto&) { rebuild(); }));
  // Row fonts are set when a row is made, so a new look needs new rows.
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { rebuild(); });
  rebuild();
}

InstructionLibrarySheetView::~InstructionLibrarySheetView() = default;

QSize InstructionLibrarySheetView::sizeHint() const {
  return QSize(sheetWidth, sheetHeight);
}

// Finds the row by its object name, then searches its descendants, as the buttons sit one widget
// deeper. Returns null when no row or text matches; the text must be the label now shown,
// "Restore" rather than "Archive" on the archived face.
QAbstractButton* InstructionLibrarySheetView::button(const std::string& instruction,
                                                     const QString& text) const {
  for (QWidget* row : rows_) {
    if (row->objectName().toStdString() != instruction) continue;
    for (auto* candidate : row->findChildren<QAbstractButton*>()) {
      if (candidate->text() == text) return candidate;
    }
  }
  return nullptr;
}

void InstructionLibrarySheetView::rebuild() {
  // A row's own button may be what asked for this: the old rows go once its click is over.
  for (QWidget* old : rows_) {
    // Deletion waits for the event loop, so the old row is hidden and taken out of the layout now;
    // otherwise it would linger beside the new ones.
    old->hide();
    listColumn_->removeWidget(old);
    old->deleteLater();
  }
  rows_.clear();
  for (const Instruction& instruction : model_.rows()) {
    QWidget* made = row(instruction);
    listColumn_->addWidget(made);
    rows_.push_back(made);
  }
  list_->setVisible(!rows_.empty());
}

QWidget* InstructionLibrarySheetView::row(const Instruction& instruction) {
  auto* row = new QWidget(list_);
  // `button` looks rows up by this name.
  row->setObjectName(QString::fromStdString(instruction.id));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(4);

  auto* name = new QLabel(QString::fromStdString(instruction.name), row);
  // Markup typed into a name is shown as written.
  name->setTextFormat(Qt::PlainText);
  name->setFont(Appearance::interfaceFont(13, FontWeight::semibold));
  column->addWidget(name);
  auto* body = new ClampedText(QString::fromStdString(instruction.body), 3, row);
  body->setFont(Appearance::interfaceFont(12));
  column->addWidget(body);

  auto* actions = new QWidget(row);
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(2);
  // One flag serves every row: the face shown decides between Restore and Archive.
  const bool archived = model_.showArchived();
  const std::string id = instruction.id;
  struct Action {
    QString text;
    Palette::Role color;
    std::function<void()> run;
  };
  // The handlers capture copies, since `instruction` is only a reference from the loop in
  // `rebuild`. Edit and Duplicate keep the whole instruction as it was when the row was made; the
  // others need just the id.
  const std::vector<Action> list = {
      {QStringLiteral("Edit"), Palette::Role::accent,
       [this, instruction] { model_.edit(instruction); }},
      {QStringLiteral("Duplicate"), Palette::Role::accent,
       [this, instruction] { model_.duplicate(instruction); }},
      {archived ? QStringLiteral("Restore") : QStringLiteral("Archive"), Palette::Role::accent,
       [this, id] { model_.toggleArchived(id); }},
      {QStringLiteral("Delete"), Palette::Role::trouble, [this, id] { model_.remove(id); }},
      {QStringLiteral("↑"), Palette::Role::accent, [this, id] { model_.moveUp(id); }},
  };
  for (const Action& action : list) {
    HoverButton* button = actionButton(action.text, action.color, actions);
    // An arrow says little by itself, so it gets a tooltip and a name for screen readers.
    if (action.text == QStringLiteral("↑")) {
      button->setToolTip(QStringLiteral("Move up"));
      button->setAccessibleName(QStringLiteral("Move up"));
    }
    // The connection keeps its own copy of `run`, which outlives the local `list`.
    connect(button, &QAbstractButton::clicked, this, action.run);
    actionRow->addWidget(button);
  }
  actionRow->addStretch(1);
  column->addWidget(actions);
  return row;
}

} // namespace quorl
