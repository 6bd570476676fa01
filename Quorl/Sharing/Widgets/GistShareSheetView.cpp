/*
 * Builds the sheet that confirms sharing a chat as a gist: a header, the export options in a
 * tinted well, and two buttons. The options edit the shared export directly, so the buttons carry
 * no data and just tell the window's exports to cancel or confirm. Keyboard shortcuts click the
 * same buttons, which keeps one path for each outcome. Colours are looked up again whenever the
 * application's look changes, by `restyle` for the palettes and by the paint handlers for what
 * they draw.
 */
#include "Quorl/Sharing/Widgets/GistShareSheetView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Sharing/Widgets/ExportOptionsView.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace quorl {

namespace {

// The share mark: an open tray with an arrow rising out of it, in the accent colour, on a
// rounded square of the accent at a tenth of its strength.
class ShareSymbolView : public QWidget {
 public:
  explicit ShareSymbolView(QWidget* parent) : QWidget(parent) {
    setFixedSize(38, 38);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  // The drawing is laid out for the fixed 38-point square and centred on x = 19: the tray runs
  // from 12 to 26, and the arrow's head reaches 3.5 to either side. A change of size needs new
  // coordinates.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = Appearance::color(Palette::Role::accent);
    // A copy, so the lower alpha tints only the square and the pen keeps the full accent.
    QColor ground = accent;
    ground.setAlphaF(0.1);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(square, ground);
    QPen pen(accent, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The tray: open at the top, its sides rising to the arrow's middle.
    QPainterPath tray;
    // The two short lips at the top stop at 14.5 and 23.5, leaving a gap 9 wide for the arrow's
    // shaft at 19.
    tray.moveTo(14.5, 17);
    tray.lineTo(12, 17);
    tray.lineTo(12, 28);
    tray.lineTo(26, 28);
    tray.lineTo(26, 17);
    tray.lineTo(23.5, 17);
    painter.drawPath(tray);
    // The shaft starts at y = 23, inside the tray, and ends at 9, where the two strokes of the
    // head meet.
    painter.drawLine(QPointF(19, 23), QPointF(19, 9));
    QPainterPath head;
    head.moveTo(15.5, 12.5);
    head.lineTo(19, 9);
    head.lineTo(22.5, 12.5);
    painter.drawPath(head);
  }
};

// The options' ground: a rounded well 12 points around them.
class OptionsWellView : public QWidget {
 public:
  explicit OptionsWellView(QWidget* parent) : QWidget(parent) {}

 protected:
  // The fill is partly transparent, so the sheet's paper colour shows through it.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Appearance::color(Palette::Role::well);
    fill.setAlphaF(0.45);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, fill);
  }
};

} // namespace

GistShareSheetView::GistShareSheetView(std::shared_ptr<Workspace> m,
                                       std::shared_ptr<ChatExport> chatExport, QWidget* parent)
    : QWidget(parent), m_(m), export_(std::move(chatExport)) {
  setObjectName("gistShareSheet");
  // With margins of 20 on each side the content is 352 wide, and the well's own margins of 12
  // leave 328 for the options.
  setFixedWidth(392);
  setFont(Appearance::interfaceFont(13));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  symbol_ = new ShareSymbolView(this);
  header->addWidget(symbol_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  title_ = new QLabel(QStringLiteral("Share via Gist"), this);
  title_->setTextFormat(Qt::PlainText);
  texts->addWidget(title_);
  note_ = new QLabel(
      QStringLiteral("Anyone with the link can view the included messages and images."), this);
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  texts->addWidget(note_);
  header->addLayout(texts, 1);
  column->addLayout(header);

  well_ = new OptionsWellView(this);
  auto* wellColumn = new QVBoxLayout(well_);
  wellColumn->setContentsMargins(12, 12, 12, 12);
  // The `false` asks for the scopes offered to an export that isn't Markdown.
  options_ = new ExportOptionsView(export_, false, well_);
  wellColumn->addWidget(options_);
  column->addWidget(well_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName("gistCancel");
  // Keeps Cancel from becoming the default button when it takes the focus, so that Return still
  // means upload.
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  // "&&" shows one ampersand: a single one would mark a mnemonic.
  upload_ = new QPushButton(QStringLiteral("Upload && Copy Link"), this);
  upload_->setObjectName("gistUpload");
  upload_->setDefault(true);
  upload_->setAutoDefault(true);
  buttons->addWidget(upload_);
  column->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, [this] {
    // The window is held only for the length of the click; if it is already gone, the click does
    // nothing.
    if (const auto window = m_.lock()) window->exports().cancelGistSheet();
  });
  connect(upload_, &QPushButton::clicked, this, [this] {
    if (const auto window = m_.lock()) window->exports().confirmGistSheet();
  });
  // Escape cancels and Return uploads wherever the focus is in the sheet, as a dialog's cancel
  // and default buttons would.
  auto* escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escapeKey->setContext(Qt::WidgetWithChildrenShortcut);
  // Going through `click` means the shortcut follows the button's state: a disabled button ignores
  // it.
  connect(escapeKey, &QShortcut::activated, cancel_, &QPushButton::click);
  auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
  returnKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(returnKey, &QShortcut::activated, upload_, &QPushButton::click);
  // Qt reports the keypad's Enter as a key of its own, so it needs a shortcut beside the one for
  // Return.
  auto* enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  enterKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(enterKey, &QShortcut::activated, upload_, &QPushButton::click);

  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { restyle(); });
}

void GistShareSheetView::restyle() {
  title_->setFont(Appearance::interfaceFont(15, FontWeight::semibold));
  // The sheet's palette is set first because its children inherit from it. The note and the upload
  // button then start from those inherited colours and replace only their own roles; in the other
  // order they would start from the previous look's colours.
  QPalette colors = palette();
  colors.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
  colors.setColor(QPalette::WindowText, Appearance::color(Palette::Role::ink));
  colors.setColor(QPalette::Text, Appearance::color(Palette::Role::ink));
  colors.setColor(QPalette::Base, Appearance::color(Palette::Role::raised));
  colors.setColor(QPalette::Highlight, Appearance::color(Palette::Role::accent));
  colors.setColor(QPalette::Button, Appearance::color(Palette::Role::raised));
  colors.setColor(QPalette::ButtonText, Appearance::color(Palette::Role::ink));
  setPalette(colors);
  QPalette secondary = note_->palette();
  secondary.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  note_->setPalette(secondary);
  // The prominent button wears the accent.
  QPalette prominent = upload_->palette();
  prominent.setColor(QPalette::Button, Appearance::color(Palette::Role::accent));
  prominent.setColor(QPalette::ButtonText, Appearance::color(Palette::Role::paper));
  upload_->setPalette(prominent);
  // The symbol and the well store no colours, so they need only a repaint to pick up the new look.
  update();
}

// A plain child widget doesn't fill its own background by default, so the paper is painted here,
// beneath the labels and the well.
void GistShareSheetView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Appearance::color(Palette::Role::paper));
}

} // namespace quorl
