#pragma once

// The notice above the composer that the user's iCloud storage is full: a cloud with an
// exclamation mark and the replica's status sentence, then a borderless "Retry" that asks the
// replica for a user-initiated refresh. In one row when the sentence fits on a line beside the
// button, otherwise the button goes under the sentence. It follows the binding's snapshots and
// reports whether it has content, so the pane gives it room only then.

#include "Quorl/Canvas/CloudStorageNotice.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorl {

class CanvasView;

class CloudStorageNoticeView : public QWidget {
 public:
  static constexpr int symbolSide = 18;
  static constexpr int symbolGap = 6;

  explicit CloudStorageNoticeView(CloudBinding binding, QWidget* parent = nullptr);

  // Makes a notice for the binding the pane's, shown while the replica's storage is full.
  static CloudStorageNoticeView* install(CanvasView& canvas, CloudBinding binding);

  // Runs with whether the notice has content, after each change of it.
  std::function<void(bool)> shownChanged;

  void refresh();
  const std::optional<CloudStorageNotice>& notice() const { return notice_; }
  CloudStorageNotice::Arrangement arrangement(int width) const;
  QPushButton* retryButton() const { return retry_; }
  QLabel* textLabel() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Places the parts for `width`; returns the height they take.
  int place(int width, bool apply) const;
  void restyle();

  CloudBinding binding_;
  std::optional<CloudStorageNotice> notice_;
  QLabel* text_;
  QPushButton* retry_;
  ScopedConnection watch_;
};

} // namespace quorl
