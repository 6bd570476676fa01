#pragma once

// An invisible view that tells the transcript's registry where it is: without an id it marks the
// transcript's page (the rows stack, at its top-leading corner, 1 x 1), with a message id the
// branch strip of that message's row. Clicks pass through it.

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

namespace quorl {

class TranscriptViewport;

class TranscriptMarker final : public QWidget {
 public:
  TranscriptMarker(TranscriptViewport* viewport, std::optional<std::string> id,
                   QWidget* parent = nullptr);

  // Registers again under another id (or as the page).
  void setID(std::optional<std::string> id);
  const std::optional<std::string>& id() const { return id_; }

 private:
  QPointer<TranscriptViewport> viewport_;
  std::optional<std::string> id_;
};

} // namespace quorl
