/*
 * Registers a widget with the viewport at construction and again on each id change, both through
 * setID.
 */
#include "Quorl/Transcript/Widgets/TranscriptMarker.hpp"

#include "Quorl/Transcript/Widgets/TranscriptViewport.hpp"

namespace quorl {

TranscriptMarker::TranscriptMarker(TranscriptViewport* viewport, std::optional<std::string> id,
                                   QWidget* parent)
    : QWidget(parent), viewport_(viewport) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // Tested before the next line moves id away.
  if (!id) resize(1, 1);
  setID(std::move(id));
}

void TranscriptMarker::setID(std::optional<std::string> id) {
  id_ = std::move(id);
  // The QPointer turns null once the viewport is destroyed, so a marker outliving it just stores
  // its id.
  if (viewport_) viewport_->registerView(this, id_);
}

} // namespace quorl
