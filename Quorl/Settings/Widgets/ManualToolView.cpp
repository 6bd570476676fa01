/*
 * Runs one offered tool by hand and shows its answer in the same sheet. The sheet has two states,
 * told apart by whether model_->result() holds a value: first the arguments with the run button,
 * then the result with the attach button. Edits to the arguments go into model_ at once, so run()
 * takes none. Each changed signal leads to refresh(), which sets the widgets that depend on the
 * run. Cancel, Escape and a successful attach end the sheet through the dismiss_ callback.
 */
#include "Quorl/Settings/Widgets/ManualToolView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

void secondary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  widget->setPalette(palette);
}

} // namespace

// Searches the offered tools for one whose id equals panel; the caller has to handle null when
// there is none. The moves sit inside the loop but happen at most once, as the function returns
// with them.
ManualToolView* ManualToolView::make(std::shared_ptr<Workspace> workspace, const std::string& panel,
                                     std::function<void()> dismiss, QWidget* parent) {
  for (const OfferedTool& tool : workspace->store().mcp().offered()) {
    if (tool.id() == panel) {
      return new ManualToolView(std::move(workspace), tool, std::move(dismiss), parent);
    }
  }
  return nullptr;
}

// model_ is built from *workspace_, so workspace_ has to be declared before it: members are set up
// in declaration order and destroyed in reverse, which also keeps the workspace alive while model_
// is torn down.
ManualToolView::ManualToolView(std::shared_ptr<Workspace> workspace, OfferedTool tool,
                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)),
      model_(std::make_unique<ManualTool>(*workspace_, std::move(tool))),
      dismiss_(std::move(dismiss)) {
  setObjectName("manualTool");
  setFixedSize(500, 360);
  const MCPTool& described = model_->tool().tool;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);

  auto* name = new QLabel(qText(described.name), this);
  name->setTextFormat(Qt::PlainText);
  name->setFont(Appearance::interfaceFont(13, FontWeight::semibold));
  column->addWidget(name);

  if (described.description && !described.description->empty()) {
    description_ = new QLabel(qText(*described.description), this);
    description_->setObjectName("description");
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);
    // The label is capped at three lines, 45 pixels at a line spacing of 15, so the tooltip
    // carries the whole description.
    description_->setToolTip(qText(*described.description));
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description_->setMaximumHeight(QFontMetrics(description_->font()).lineSpacing() * 3);
    column->addWidget(description_);
  }

  schemaToggle_ = new QToolButton(this);
  schemaToggle_->setText("Argument schema");
  schemaToggle_->setAutoRaise(true);
  schemaToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  schemaToggle_->setArrowType(Qt::RightArrow);
  column->addWidget(schemaToggle_);
  schema_ = new QScrollArea(this);
  schema_->setWidgetResizable(true);
  schema_->setMaximumHeight(100);
  schema_->setFrameShape(QFrame::NoFrame);
  auto* schemaText = new QLabel(qText(model_->schemaText()), schema_);
  schemaText->setObjectName("schema");
  schemaText->setTextFormat(Qt::PlainText);
  schemaText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  schemaText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  schemaText->setFont(Appearance::codeFont(Appearance::readingFont(11)));
  schema_->setWidget(schemaText);
  schema_->hide();
  column->addWidget(schema_);
  connect(schemaToggle_, &QToolButton::clicked, this, [this] {
    // isHidden() tells whether the area itself was hidden. isVisible() would also be false while
    // the sheet is not yet on screen, and the toggle would misread that.
    const bool open = schema_->isHidden();
    schemaToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    schema_->setVisible(open);
  });

  argumentsCaption_ = new QLabel("Arguments (JSON object)", this);
  argumentsCaption_->setFont(Appearance::interfaceFont(11));
  secondary(argumentsCaption_);
  column->addWidget(argumentsCaption_);
  arguments_ = new QPlainTextEdit(qText(model_->arguments()), this);
  arguments_->setObjectName("arguments");
  arguments_->setAccessibleName("Arguments (JSON object)");
  arguments_->setFont(Appearance::codeFont(Appearance::readingFont(13)));
  column->addWidget(arguments_, 1);
  connect(arguments_, &QPlainTextEdit::textChanged, this,
          [this] { model_->setArguments(arguments_->toPlainText().toStdString()); });

  result_ = new QScrollArea(this);
  result_->setWidgetResizable(true);
  result_->setFrameShape(QFrame::NoFrame);
  auto* resultBody = new QWidget(result_);
  resultColumn_ = new QVBoxLayout(resultBody);
  resultColumn_->setContentsMargins(0, 0, 0, 0);
  resultColumn_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  resultText_ = new QLabel(resultBody);
  resultText_->setObjectName("result");
  resultText_->setTextFormat(Qt::PlainText);
  resultText_->setWordWrap(true);
  resultText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  resultColumn_->addWidget(resultText_);
  result_->setWidget(resultBody);
  result_->hide();
  column->addWidget(result_, 1);

  error_ = settingsNote(QString(), this);
  error_->setObjectName("error");
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(error_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setAutoDefault(false);
  run_ = new QPushButton("Run tool", this);
  run_->setDefault(true);
  attach_ = new QPushButton("Attach to draft", this);
  attach_->hide();
  buttons->addWidget(cancel_);
  buttons->addWidget(run_);
  buttons->addWidget(attach_);
  column->addLayout(buttons);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape works while the focus is on the sheet or one of its children, such as the arguments
  // editor, and leaves the rest of the window alone.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  auto close = [this] {
    // Cancels before dismissing, because dismiss_ may delete this view along with model_. dismiss_
    // is tested since calling an empty std::function throws.
    model_->cancel();
    if (dismiss_) dismiss_();
  };
  connect(escape, &QShortcut::activated, this, close);
  connect(cancel_, &QPushButton::clicked, this, close);
  connect(run_, &QPushButton::clicked, this, [this] { model_->run(); });
  connect(attach_, &QPushButton::clicked, this, [this] {
    if (model_->attach() && dismiss_) dismiss_();
  });
  watch_ = model_->changed.connect([this] { refresh(); });
  refresh();
}

ManualToolView::~ManualToolView() {
  watch_.disconnect();
}

// Finds the pictures by exclusion: the labels in the result column other than resultText_ were
// added by refresh(), one for each image, even when it could not be decoded.
std::vector<QLabel*> ManualToolView::pictures() const {
  std::vector<QLabel*> shown;
  for (int i = 0; i < resultColumn_->count(); ++i) {
    auto* label = qobject_cast<QLabel*>(resultColumn_->itemAt(i)->widget());
    if (label && label != resultText_) shown.push_back(label);
  }
  return shown;
}

void ManualToolView::refresh() {
  const bool running = model_->running();
  const auto& result = model_->result();
  // changed may arrive again after the result is in, and pictures are appended rather than
  // replaced, so the flag lets this part run once.
  if (result && !resultShown_) {
    resultShown_ = true;
    resultText_->setText(qText(result->text));
    resultText_->setVisible(!result->text.empty());
    for (const std::string& bytes : result->images) {
      // fromData() works out the image format from the content. Bytes it cannot read give a null
      // image, and the label stays empty.
      QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
      auto* picture = new QLabel(result_->widget());
      picture->setObjectName("picture");
      if (!image.isNull()) {
        // Tall pictures shrink to 120 pixels with their proportions kept: 800 by 600 becomes 160
        // by 120, while 200 by 90 stays as it is.
        picture->setPixmap(QPixmap::fromImage(
            image.height() > 120 ? image.scaledToHeight(120, Qt::SmoothTransformation) : image));
      }
      resultColumn_->addWidget(picture);
    }
  }
  argumentsCaption_->setVisible(!result);
  arguments_->setVisible(!result);
  // During a call the arguments stay visible but locked, and the run button is disabled below, so
  // a second run cannot be started from here.
  arguments_->setEnabled(!running);
  result_->setVisible(result.has_value());
  run_->setVisible(!result);
  run_->setText(running ? "Running…" : "Run tool");
  run_->setEnabled(!running);
  attach_->setVisible(result.has_value());
  if (result) attach_->setDefault(true);
  setSettingsNote(error_, qText(model_->error()));
}

// Fills the whole area first; the children paint themselves over it afterwards.
void ManualToolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Appearance::color(Palette::Role::paper));
}

} // namespace quorl
