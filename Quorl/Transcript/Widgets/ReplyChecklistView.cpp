/*
 * Builds a panel of checkbox rows and buttons over a ReplyChecklist model, which holds the choice
 * and decides what the buttons may do. A toggled box writes to the model, then refresh reads the
 * copy title and the enabled states back. Copying takes the content from the model, fills the
 * clipboard and then tells the model how it went, through copied or copyFailed. The rows are built
 * once, in the constructor, so they don't follow later changes to the model.
 */
#include "Quorl/Transcript/Widgets/ReplyChecklistView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace quorl {

namespace {

// Plain text format keeps markup characters in a reply's title or detail visible instead of
// rendering them. The colour is read once, when the label is made.
QLabel* plainLabel(const std::string& text, const QFont& font, Palette::Role role,
                   QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(role));
  label->setPalette(palette);
  return label;
}

// Clicks on a row's texts tick its checkbox, as a click on a checkbox's own title would.
class RowTexts : public QWidget {
 public:
  RowTexts(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) {}

 protected:
  // The release counts only if the pointer is still inside, so dragging off the texts cancels the
  // click.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && box_->isEnabled() &&
        rect().contains(event->position().toPoint())) {
      // Emits the box's toggled signal, so the model learns of it just as it does from a click on
      // the box.
      box_->toggle();
    }
  }

 private:
  QCheckBox* box_;
};

class IconLabel : public QWidget {
 public:
  IconLabel(std::string model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setFixedSize(12, 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // palette() answers for the widget's current state, so the icon in a disabled row takes the
    // disabled text colour.
    paintModelIcon(painter, QRectF(rect()), model_, palette().color(QPalette::WindowText));
  }

 private:
  std::string model_;
};

} // namespace

// The workspace is held by reference and must outlive the panel, since copy() reads pictures from
// its store.
ReplyChecklistView::ReplyChecklistView(Workspace& workspace,
                                       std::vector<std::vector<Message>> groups, Message current,
                                       std::function<void()> close, QWidget* parent)
    : QWidget(parent), workspace_(workspace),
      model_(workspace, std::move(groups), std::move(current), std::move(close)) {
  setFixedWidth(panelWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  column->addWidget(plainLabel("Collect replies",
                               Appearance::interfaceFont(13, FontWeight::semibold),
                               Palette::Role::ink, this));

  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(3, 3, 3, 3);
  rows->setSpacing(8);
  for (const ReplyChecklist::Row& row : model_.rows()) {
    auto* line = new QWidget(list);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(6);
    auto* box = new QCheckBox(line);
    box->setEnabled(row.enabled);
    // Set before the toggled signal is connected: the handler calls refresh, which uses copy_, and
    // that button is not built yet.
    box->setChecked(model_.chosen().contains(row.reply.id));
    box->setAccessibleName(QString::fromStdString(row.title));
    lineLayout->addWidget(box, 0, Qt::AlignTop);

    auto* texts = new RowTexts(box, line);
    texts->setEnabled(row.enabled);
    auto* stack = new QVBoxLayout(texts);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(5);
    titleLine->addWidget(new IconLabel(row.reply.model, texts));
    titleLine->addWidget(plainLabel(row.title, Appearance::interfaceFont(13, FontWeight::medium),
                                    Palette::Role::ink, texts),
                         1);
    stack->addLayout(titleLine);
    if (!row.detail.empty()) {
      QLabel* detail =
          plainLabel(row.detail, Appearance::interfaceFont(12), Palette::Role::secondary, texts);
      detail->setWordWrap(true);
      // Caps the detail at three lines: with a line spacing of 16 the label is at most 48 high.
      detail->setMaximumHeight(QFontMetrics(detail->font()).lineSpacing() * 3);
      stack->addWidget(detail);
    }
    if (row.status) {
      stack->addWidget(
          plainLabel(*row.status, Appearance::interfaceFont(10),
                     row.statusTrouble ? Palette::Role::trouble : Palette::Role::secondary, texts));
    }
    lineLayout->addWidget(texts, 1);
    rows->addWidget(line);
    checkboxes_.push_back(box);
    // The id is captured by value because the handler runs long after the loop's row reference has
    // ended.
    QObject::connect(box, &QCheckBox::toggled, this, [this, id = row.reply.id](bool on) {
      model_.setChosen(id, on);
      refresh();
    });
  }

  auto* scroll = new QScrollArea(this);
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->adjustSize();
  // The list gets its natural height up to 280 and scrolls beyond that: 150 stays 150, 420 becomes
  // 280.
  scroll->setFixedHeight(std::min(280, list->sizeHint().height()));
  column->addWidget(scroll);
  column->addWidget(new HairlineView(this));

  auto* buttons = new QHBoxLayout;
  // When the model offers no insertion insert_ stays null, which refresh checks for.
  if (model_.showsInsert()) {
    insert_ = new QPushButton(QStringLiteral("Insert into draft"), this);
    insert_->setToolTip(QStringLiteral("Inserts text at caret (use Copy for images)."));
    // An auto-default button would take Return for itself while focused; here Return is meant for
    // copying.
    insert_->setAutoDefault(false);
    QObject::connect(insert_, &QPushButton::clicked, this, [this] { model_.insert(); });
    buttons->addWidget(insert_);
  }
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAutoDefault(false);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancel(); });
  buttons->addWidget(cancel_);
  copy_ = new QPushButton(this);
  copy_->setDefault(true);
  QObject::connect(copy_, &QPushButton::clicked, this, [this] { copy(); });
  buttons->addWidget(copy_);
  column->addLayout(buttons);
  // Comes last because it needs copy_, which was created without a title and gets it here.
  refresh();
}

void ReplyChecklistView::refresh() {
  if (insert_) insert_->setEnabled(model_.canInsert());
  copy_->setText(QString::fromStdString(model_.copyTitle()));
  copy_->setEnabled(model_.canCopy());
}

void ReplyChecklistView::copy() {
  // Checked again here because the method is public and can be called without going through the
  // button.
  if (!model_.canCopy()) return;
  const ReplyChecklist::Copy copy = model_.copy();
  // Owned here until the clipboard takes it, so the early return on failure frees it and leaves
  // the clipboard's old content in place.
  auto mime = std::make_unique<QMimeData>();
  mime->setText(QString::fromStdString(copy.text));
  try {
    // A clipboard holds one picture: the first of the chosen replies goes with the text.
    for (const Message& m : copy.messages) {
      // Replies without pictures are passed over: if the chosen replies hold 0, 2 and 1 pictures,
      // the first picture of the second reply is used.
      if (!m.info.images || m.info.images->empty()) continue;
      const std::string bytes =
          AttachmentStore(workspace_.store().library()).bytes(m.info.images->front());
      const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
      // fromData reports unreadable bytes with a null image, not an exception; throwing sends this
      // case down the same path as a failed read.
      if (image.isNull()) throw std::runtime_error("That picture could not be read.");
      mime->setImageData(image);
      break;
    }
  } catch (const std::exception& error) {
    // One failed picture gives up the whole copy, text included, and the model receives the
    // message.
    model_.copyFailed(error.what());
    return;
  }
  // The clipboard takes ownership, hence release(). The model is told only after the data has been
  // handed over.
  QApplication::clipboard()->setMimeData(mime.release());
  model_.copied(copy);
}

void ReplyChecklistView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    model_.cancel();
    return;
  }
  // While copying is disabled, Return falls through to the base class like any other key.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && copy_->isEnabled()) {
    copy();
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace quorl
