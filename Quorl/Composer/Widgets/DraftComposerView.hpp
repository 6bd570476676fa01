#pragma once

// The composer at the foot of a chat pane: the attachment strip, the draft's text in a modal text
// view with its placeholder, and the controls in the text's bottom-trailing corner (other drafts,
// the voice controls, attach, a loading indicator and send or stop). Its height follows the text
// up to 190 points (`ComposerLayout`); the canvas gives it its width and asks its height for it.
//
// The attachment strip and the voice controls are widgets of their own, installed through
// `setAttachmentStrip` and `setVoiceControls`; until then their places stay empty.

#include "Quorl/Composer/ComposerControls.hpp"
#include "Quorl/Composer/ComposerLayout.hpp"
#include "Quorl/Composer/DraftMeasure.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;

namespace quorl {

class Workspace;
class ModalTextView;
class QtTextMeasurer;

class DraftComposerView : public QWidget {
  Q_OBJECT

 public:
  explicit DraftComposerView(const std::shared_ptr<Workspace>& workspace,
                             QWidget* parent = nullptr);
  ~DraftComposerView() override;

  ModalTextView& textView() const { return *text_; }
  // Each takes the widget as its child; none empties the place.
  void setAttachmentStrip(QWidget* strip);
  void setVoiceControls(QWidget* voice);
  QWidget* attachmentStrip() const { return strip_; }
  QWidget* voiceControls() const { return voice_; }

  // What the pane shows now, for tests and the gallery.
  const ComposerLayout& layout() const { return layout_; }
  const SendButton& sendButton() const { return send_; }
  double controlsWidth() const { return controlsWidth_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ComposerLayout placeText(int width) const;
  void relayout();
  void refreshControls();
  void showOtherDrafts();
  void attach();

  // The last placement and the beginning of the draft it read.
  struct Placed {
    int width = 0;
    double controlsWidth = 0;
    FontSpec font;
    std::string read;
    bool whole = false;
    ComposerLayout layout;
  };

  std::weak_ptr<Workspace> workspace_;
  std::unique_ptr<QtTextMeasurer> measurer_;
  mutable DraftMeasure measure_;
  mutable ComposerLayout layout_;
  mutable std::optional<Placed> placed_;
  double controlsWidth_ = ComposerLayout::initialControlsWidth;
  SendButton send_;

  QPointer<QWidget> strip_;
  QPointer<QWidget> voice_;
  ModalTextView* text_;
  QLabel* placeholder_;
  QAbstractButton* otherDrafts_;
  QAbstractButton* attach_;
  QWidget* loading_;
  QAbstractButton* sendButton_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
