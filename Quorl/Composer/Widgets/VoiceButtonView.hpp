#pragma once

// The composer's dictation controls for one window: while recording a discard button and the
// elapsed time, then the microphone button, which starts, stops and cancels. It paints what
// `VoiceButton` decides from the window's voice recorder and polls the input level only while
// something moves (recording or transcribing).

#include "Quorl/Composer/VoiceButton.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <memory>

class QLabel;
class QTimer;

namespace quorl {

class Workspace;

// The 28 by 28 microphone button; its picture follows the presentation it is given.
class MicrophoneButton : public HoverButton {
  Q_OBJECT

 public:
  static const HoverButtonStyle buttonStyle;
  explicit MicrophoneButton(QWidget* parent = nullptr);
  void setPresentation(const VoiceButton& shown);
  // The progress indicator's turn, 0 to 1.
  void setSpin(double turn);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VoiceButton shown_;
  double spin_ = 0;
};

class VoiceButtonView : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceButtonView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);
  ~VoiceButtonView() override;

  const VoiceButton& presentation() const { return shown_; }
  MicrophoneButton* microphoneButton() const { return microphone_; }
  HoverButton* discardButton() const { return discard_; }
  QLabel* elapsedLabel() const { return elapsed_; }
  // Reads the recorder again at once, as the timer does.
  void refresh();

 private:
  std::shared_ptr<Workspace> workspace_;
  VoiceButton shown_;
  HoverButton* discard_ = nullptr;
  QLabel* elapsed_ = nullptr;
  MicrophoneButton* microphone_ = nullptr;
  QTimer* ticker_ = nullptr;
  int spinStep_ = 0;
  ScopedConnection stateWatch_;
};

} // namespace quorl
