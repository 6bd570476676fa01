#pragma once

// The iCloud offer in an empty chat: the replica's prompt as a centred form (a cloud, the title,
// the summary and upload note, the accept and decline buttons, the status line, the encryption
// note). It follows the binding's snapshots: it fades in when a prompt appears and out when it
// goes (at once with reduced motion), and both buttons are disabled while a start runs.

#include "Quorl/Transcript/CloudOfferContent.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QPainter;
class QRectF;
class QColor;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace quorl {

// The cloud symbol ("icloud"), with an exclamation mark inside ("exclamationmark.icloud").
void paintCloudSymbol(QPainter& painter, const QRectF& frame, const QColor& color,
                      bool exclamation = false);

class CloudOfferView : public QWidget {
 public:
  static constexpr int fadeMilliseconds = 250;

  explicit CloudOfferView(CloudBinding binding, QWidget* parent = nullptr);

  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  // Whether the place that holds the offer lets it show (an empty chat outside the Trash);
  // refused, the form hides at once.
  void setAllowed(bool allowed);
  // Runs after the form was shown or hidden (a fade's end included).
  std::function<void()> shownChanged;
  // Reads the snapshot again; shows, changes or hides the form.
  void refresh();
  const std::optional<CloudOfferContent>& content() const { return content_; }
  // The form is shown, or fading in; false once it fades out.
  bool offering() const { return content_.has_value(); }

  QPushButton* acceptButton() const { return accept_; }
  QPushButton* declineButton() const { return decline_; }
  QLabel* statusLine() const { return status_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 private:
  void fill();
  void restyle();
  void fade(bool in);

  CloudBinding binding_;
  std::optional<CloudOfferContent> content_;
  bool reduceMotion_ = false;
  bool allowed_ = true;
  QVBoxLayout* column_;
  QWidget* symbol_;
  QLabel* title_;
  QLabel* summary_;
  QLabel* upload_;
  QPushButton* accept_;
  QWidget* progress_;
  QPushButton* decline_;
  QLabel* status_;
  QLabel* encryption_;
  QGraphicsOpacityEffect* opacity_;
  QPropertyAnimation* fading_;
  ScopedConnection watch_;
};

} // namespace quorl
