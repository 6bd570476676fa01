#pragma once

// The preview panel of a window: a window of its own over the chat window that shows the file the
// window's `filePreviews()` copied: a PDF page by page, a text file read only, an audio file with
// a play button. Closing it (its button, Escape, the window manager) closes the preview, which
// removes the copy.

#include "Quorl/Workspace/FilePreviews.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPlainTextEdit;
class QStackedWidget;

namespace Poppler {
class Document;
}

namespace quorl {

class SymbolButton;
class Workspace;

// One PDF page at a time, fitted to the panel's width, on the paper colour.
class PDFPageView : public QWidget {
  Q_OBJECT

 public:
  explicit PDFPageView(QWidget* parent = nullptr);
  ~PDFPageView() override;

  // False with nothing shown when the file is no readable PDF.
  bool open(const QString& path);
  void clear();
  int pageCount() const;
  // Counted from 0.
  int page() const { return page_; }
  void showPage(int index);
  const QImage& rendered() const { return rendered_; }

 Q_SIGNALS:
  void pageChanged(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  QRect pageFrame() const;

  std::unique_ptr<Poppler::Document> document_;
  int page_ = 0;
  QImage rendered_;
};

class FilePreviewView : public QWidget {
  Q_OBJECT

 public:
  // A window over `parent`'s window; it shows itself when a preview is ready.
  explicit FilePreviewView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);
  ~FilePreviewView() override;

  const std::optional<FilePreview>& preview() const { return preview_; }
  PDFPageView& pdf() const { return *pdf_; }
  QPlainTextEdit& text() const { return *text_; }
  // None until an audio file is previewed.
  QMediaPlayer* player() const { return player_; }
  // Whether audio can be played on this system.
  static bool audioPlayback();
  QLabel& pageLabel() const { return *pageLabel_; }
  // What the panel says when the file can't be shown; empty when it shows.
  QString problem() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void load(const FilePreview& preview);
  void unload();
  void updatePageLabel();
  void updateAudioLabel();
  QMediaPlayer* makePlayer();

  std::shared_ptr<Workspace> workspace_;
  std::optional<FilePreview> preview_;
  QLabel* title_;
  SymbolButton* close_;
  QStackedWidget* pages_;
  PDFPageView* pdf_;
  QPlainTextEdit* text_;
  QWidget* audio_;
  QLabel* problem_;
  QWidget* pdfBar_;
  SymbolButton* previous_;
  SymbolButton* next_;
  QLabel* pageLabel_;
  SymbolButton* play_;
  QLabel* audioLabel_;
  QMediaPlayer* player_ = nullptr;
  QAudioOutput* output_ = nullptr;
  bool closing_ = false;
  ScopedConnection watch_;
};

} // namespace quorl
