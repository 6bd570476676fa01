/*
 * Shows the file held by the workspace's current preview in a separate window, as PDF pages,
 * read-only text or an audio player, or as a message when it can't be shown. The workspace's
 * `shown()` value drives it: each change runs `refresh`, which unloads the old file, loads the new
 * one by its kind and shows or hides the window. The close button, the closing keys and the window
 * manager end the preview through the workspace and let that change hide the window. `PDFPageView`
 * keeps one page rendered at the size it is drawn and renders it again on a page turn or resize.
 */
#include "Quorl/Composer/Widgets/FilePreviewView.hpp"

#include "Quorl/Composer/FilePreviewButton.hpp"
#include "Quorl/Composer/Widgets/AssetSymbols.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Archive/PortableFile.hpp"

#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr int pdfPageMargin = 16;

// Minutes are not split into hours, and seconds are cut rather than rounded: 65500 ms gives 65 s
// and reads "1:05", 3600000 ms reads "60:00". A negative time reads "0:00".
QString audioClockText(qint64 milliseconds) {
  const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// ---- A PDF's pages

PDFPageView::PDFPageView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

PDFPageView::~PDFPageView() = default;

// Drops the old document first, so a failed open leaves an empty view. A PDF still locked by a
// password or without pages counts as a failure, which is what lets `showPage` clamp to a last
// page of at least 0.
bool PDFPageView::open(const QString& path) {
  clear();
  document_ = Poppler::Document::load(path);
  if (!document_ || document_->isLocked() || document_->numPages() < 1) {
    document_.reset();
    return false;
  }
  // The hints apply when a page is rendered, so they are set before `showPage` renders the first
  // one.
  document_->setRenderHint(Poppler::Document::Antialiasing);
  document_->setRenderHint(Poppler::Document::TextAntialiasing);
  showPage(0);
  return true;
}

void PDFPageView::clear() {
  document_.reset();
  page_ = 0;
  rendered_ = QImage();
  update();
}

int PDFPageView::pageCount() const {
  return document_ ? document_->numPages() : 0;
}

// An index out of range lands on the nearest page, so callers pass page - 1 or page + 1 unchecked.
// `pageChanged` is emitted even when the page stays the same.
void PDFPageView::showPage(int index) {
  if (!document_) return;
  page_ = std::clamp(index, 0, pageCount() - 1);
  render();
  Q_EMIT pageChanged(page_);
}

// Where the page sits, centred inside the margins; empty without a usable page. Both `render` and
// `paintEvent` use it, so the image and its place agree. In a 640 by 700 view the room is 608 by
// 668; a page of 612 by 792 points takes the smaller of 0.993 and 0.843 and is shown about 516 by
// 668.
QRect PDFPageView::pageFrame() const {
  if (!document_) return {};
  const std::unique_ptr<Poppler::Page> page = document_->page(page_);
  if (!page) return {};
  const QSizeF points = page->pageSizeF();
  if (points.width() <= 0 || points.height() <= 0) return {};
  // The whole page fits the view, never drawn above twice its size.
  const QRectF room =
      QRectF(rect()).adjusted(pdfPageMargin, pdfPageMargin, -pdfPageMargin, -pdfPageMargin);
  const double scale =
      std::min({room.width() / points.width(), room.height() / points.height(), 2.0});
  // A view smaller than its margins makes the room, and so the scale, negative; the floor keeps
  // the size positive.
  const QSizeF shown = points * std::max(scale, 0.05);
  return QRectF(room.center().x() - shown.width() / 2, room.center().y() - shown.height() / 2,
                shown.width(), shown.height())
      .toAlignedRect();
}

// Clears the image first, so when there is no page or no frame the view paints its bare
// background.
void PDFPageView::render() {
  rendered_ = QImage();
  const QRect frame = pageFrame();
  if (!document_ || frame.isEmpty()) return update();
  const std::unique_ptr<Poppler::Page> page = document_->page(page_);
  const double points = page->pageSizeF().width();
  // A point is 1/72 inch, so 72 dpi gives one pixel per point. A frame 516 wide for 612 points on
  // a screen of ratio 2 needs 72 * 516 / 612 * 2, about 121 dpi, which yields an image 1032 pixels
  // wide.
  const double dpi = 72.0 * frame.width() / points * devicePixelRatioF();
  rendered_ = page->renderToImage(dpi, dpi);
  // Tells Qt that the extra pixels are density, not size.
  rendered_.setDevicePixelRatio(devicePixelRatioF());
  update();
}

// The image was made for the old frame, so a new size needs a new rendering rather than a
// stretched one.
void PDFPageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  render();
}

void PDFPageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Appearance::color(Palette::Role::well));
  if (rendered_.isNull()) return;
  const QRect frame = pageFrame();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Filled one pixel larger on each side than the page; the image then covers the middle and
  // leaves a thin border.
  painter.fillRect(frame.adjusted(-1, -1, 1, 1), Appearance::color(Palette::Role::rule));
  painter.drawImage(frame, rendered_);
}

// ---- The panel

FilePreviewView::FilePreviewView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::Dialog), workspace_(std::move(workspace)) {
  setObjectName("filePreview");
  // Closing hides the panel and keeps the object, so the next preview can use it again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(640, 760);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* head = new QHBoxLayout();
  head->setContentsMargins(12, 8, 8, 8);
  title_ = new QLabel(this);
  // A label left to itself guesses at rich text; a file name with tags in it has to appear as
  // written.
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(Appearance::interfaceFont(13, FontWeight::semibold));
  head->addWidget(title_, 1);
  close_ = new SymbolButton("xmark", QSize(28, 28), this);
  close_->setAccessibleName(QStringLiteral("Close preview"));
  close_->setToolTip(QStringLiteral("Close"));
  // Ends the preview in the workspace rather than hiding the window here; the change comes back
  // through `refresh`, which hides it.
  connect(close_, &QAbstractButton::clicked, this, [this] { workspace_->filePreviews().close(); });
  head->addWidget(close_);
  layout->addLayout(head);

  pages_ = new QStackedWidget(this);
  pdf_ = new PDFPageView(pages_);
  text_ = new QPlainTextEdit(pages_);
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setFont(Appearance::codeFont(Appearance::readingFont(13)));
  audio_ = new QWidget(pages_);
  problem_ = new QLabel(pages_);
  problem_->setAlignment(Qt::AlignCenter);
  problem_->setWordWrap(true);
  problem_->setTextFormat(Qt::PlainText);
  pages_->addWidget(pdf_);
  pages_->addWidget(text_);
  pages_->addWidget(audio_);
  pages_->addWidget(problem_);
  layout->addWidget(pages_, 1);

  // The PDF's page bar.
  pdfBar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(pdfBar_);
  bar->setContentsMargins(8, 6, 8, 8);
  previous_ = new SymbolButton("chevron.left", QSize(28, 28), pdfBar_);
  previous_->setAccessibleName(QStringLiteral("Previous page"));
  next_ = new SymbolButton("chevron.right", QSize(28, 28), pdfBar_);
  next_->setAccessibleName(QStringLiteral("Next page"));
  pageLabel_ = new QLabel(pdfBar_);
  pageLabel_->setFont(Appearance::interfaceFont(11));
  pageLabel_->setAlignment(Qt::AlignCenter);
  bar->addStretch(1);
  bar->addWidget(previous_);
  bar->addWidget(pageLabel_);
  bar->addWidget(next_);
  bar->addStretch(1);
  layout->addWidget(pdfBar_);
  connect(previous_, &QAbstractButton::clicked, this, [this] { pdf_->showPage(pdf_->page() - 1); });
  connect(next_, &QAbstractButton::clicked, this, [this] { pdf_->showPage(pdf_->page() + 1); });
  connect(pdf_, &PDFPageView::pageChanged, this, [this] { updatePageLabel(); });

  // The audio's controls.
  auto* sound = new QHBoxLayout(audio_);
  play_ = new SymbolButton("play.fill", QSize(44, 44), audio_);
  play_->setAccessibleName(QStringLiteral("Play"));
  audioLabel_ = new QLabel(audio_);
  audioLabel_->setFont(Appearance::interfaceFont(13));
  sound->addStretch(1);
  sound->addWidget(play_);
  sound->addWidget(audioLabel_);
  sound->addStretch(1);
  connect(play_, &QAbstractButton::clicked, this, [this] {
    // The player is made for the first audio file, so there may be none yet.
    if (!player_) return;
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
      player_->pause();
    } else {
      player_->play();
    }
  });

  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          qOverload<>(&QWidget::update));
  watch_ = workspace_->filePreviews().shown().changed.connect(
      [this](const std::optional<FilePreview>&) { refresh(); });
  // Picks up a preview that was already there before the connection was made.
  refresh();
}

FilePreviewView::~FilePreviewView() {
  // The player lets go of the copy before the topic removes it.
  if (player_) player_->setSource(QUrl());
}

// Looks for the playback plugin file in the folders named by the environment, then in the usual
// system ones. A variable holding "/a:/b" adds both folders, and empty parts are skipped.
bool FilePreviewView::audioPlayback() {
  // Qt's player is built on GStreamer and fails hard without its playback elements.
  QStringList folders;
  for (const char* variable : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                               "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"}) {
    folders += qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
  }
  folders += {QStringLiteral("/usr/lib/x86_64-linux-gnu/gstreamer-1.0"),
              QStringLiteral("/usr/lib/aarch64-linux-gnu/gstreamer-1.0"),
              QStringLiteral("/usr/lib64/gstreamer-1.0"), QStringLiteral("/usr/lib/gstreamer-1.0")};
  for (const QString& folder : folders) {
    if (QFileInfo::exists(folder + QStringLiteral("/libgstplayback.so"))) return true;
  }
  return false;
}

// Makes the player once and hands back the same one afterwards. Null means that playback is
// missing; the check then runs again for the next audio file.
QMediaPlayer* FilePreviewView::makePlayer() {
  if (player_ || !audioPlayback()) return player_;
  player_ = new QMediaPlayer(this);
  output_ = new QAudioOutput(this);
  player_->setAudioOutput(output_);
  connect(player_, &QMediaPlayer::playbackStateChanged, this,
          [this](QMediaPlayer::PlaybackState s) {
            const bool playing = s == QMediaPlayer::PlayingState;
            play_->setSymbol(playing ? "pause.fill" : "play.fill");
            play_->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
          });
  connect(player_, &QMediaPlayer::positionChanged, this, [this] { updateAudioLabel(); });
  connect(player_, &QMediaPlayer::durationChanged, this, [this] { updateAudioLabel(); });
  return player_;
}

// The label keeps its old text while another page is up, so the text counts only while the label
// is the current page.
QString FilePreviewView::problem() const {
  return pages_->currentWidget() == problem_ ? problem_->text() : QString();
}

// A notice that repeats the preview already shown is ignored, which keeps the page and the playing
// position. Otherwise the old file is let go before the new one loads.
void FilePreviewView::refresh() {
  const std::optional<FilePreview>& shown = workspace_->filePreviews().shown().get();
  if (shown == preview_) return;
  unload();
  preview_ = shown;
  if (!preview_) {
    // A close event that arrives during this hide finds the flag set and does not end the preview
    // a second time.
    closing_ = true;
    hide();
    closing_ = false;
    return;
  }
  load(*preview_);
  show();
  raise();
  activateWindow();
}

// Emptying the source makes the player release its file, which stopping alone need not do.
void FilePreviewView::unload() {
  if (player_) {
    player_->stop();
    player_->setSource(QUrl());
  }
  pdf_->clear();
  text_->clear();
}

void FilePreviewView::load(const FilePreview& preview) {
  const QString path = QString::fromStdString(preview.path.string());
  const QString name = QString::fromStdString(preview.file.name);
  title_->setText(name);
  setWindowTitle(name);
  // Hidden for every kind first; the branch of a PDF that opened brings it back.
  pdfBar_->setVisible(false);
  switch (preview.file.kind) {
  case Attachment::Kind::pdf:
    if (pdf_->open(path)) {
      pages_->setCurrentWidget(pdf_);
      pdfBar_->setVisible(true);
      updatePageLabel();
    } else {
      problem_->setText(QStringLiteral("This PDF can’t be shown."));
      pages_->setCurrentWidget(problem_);
    }
    break;
  case Attachment::Kind::text: {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      // The limit counts bytes, so a longer file shows just its beginning.
      text_->setPlainText(QString::fromUtf8(file.read(PortableFile::textLimit)));
      pages_->setCurrentWidget(text_);
    } else {
      problem_->setText(QStringLiteral("This file can’t be read."));
      pages_->setCurrentWidget(problem_);
    }
    break;
  }
  case Attachment::Kind::audio:
    if (QMediaPlayer* player = makePlayer()) {
      player->setSource(QUrl::fromLocalFile(path));
      // The length may not be known yet and then reads "0:00"; `durationChanged` fills it in
      // later.
      updateAudioLabel();
      pages_->setCurrentWidget(audio_);
    } else {
      problem_->setText(QStringLiteral(
          "Audio can’t be played here: GStreamer’s playback plugins are not installed."));
      pages_->setCurrentWidget(problem_);
    }
    break;
  }
}

// Pages count from 0 inside and from 1 on the label. On page 0 of 3 it reads "Page 1 of 3", with
// the previous button off and the next one on, since 0 + 1 < 3.
void FilePreviewView::updatePageLabel() {
  const int count = pdf_->pageCount();
  pageLabel_->setText(QStringLiteral("Page %1 of %2").arg(pdf_->page() + 1).arg(count));
  previous_->setEnabled(pdf_->page() > 0);
  next_->setEnabled(pdf_->page() + 1 < count);
}

void FilePreviewView::updateAudioLabel() {
  if (!player_) return;
  audioLabel_->setText(audioClockText(player_->position()) + QStringLiteral(" / ") +
                       audioClockText(player_->duration()));
}

// Sees the keys that the focused child leaves unhandled. The paging keys do nothing for text and
// audio, because `showPage` returns without a document.
void FilePreviewView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
  case Qt::Key_Escape:
  case Qt::Key_Space:
    workspace_->filePreviews().close();
    return;
  case Qt::Key_Left:
  case Qt::Key_PageUp:
    pdf_->showPage(pdf_->page() - 1);
    return;
  case Qt::Key_Right:
  case Qt::Key_PageDown:
    pdf_->showPage(pdf_->page() + 1);
    return;
  default:
    QWidget::keyPressEvent(event);
  }
}

void FilePreviewView::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closed by the window manager: the preview ends and its copy goes.
  if (!closing_) workspace_->filePreviews().close();
}

void FilePreviewView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Appearance::color(Palette::Role::panel));
}

} // namespace quorl
