#pragma once

// The transcript's invisible surface behind its rows, mapping a point to the message there, and
// the router the window's press monitor calls. The surface never takes the mouse: presses pass
// through to the rows and passages above it.

#include "Quorl/Transcript/MessageHitRegion.hpp"

#include <QWidget>

#include <memory>

class QMouseEvent;

namespace quorl {

class Workspace;

class MessageHitRegionView : public QWidget {
  // The router finds the window's surfaces by their type.
  Q_OBJECT

 public:
  // Adds itself to `regions`, which holds it weakly.
  MessageHitRegionView(MessageRegions& regions, QWidget* parent = nullptr);
  ~MessageHitRegionView() override;

  // Replaces the locator (the transcript's rows changed).
  void setLocate(MessageHitRegion::Locate locate);
  const std::shared_ptr<MessageHitRegion::Locate>& locator() const { return locate_; }

  // The router: a left press at `globalPosition` in `window`. Presses on passage text or the
  // gaps between passages, and presses on a message, change nothing; others return the
  // workspace to its latest turn.
  static void routeClick(const QPoint& globalPosition, QWidget* window, Workspace& workspace,
                         MessageRegions& regions);

 private:
  std::shared_ptr<MessageHitRegion::Locate> locate_;
};

} // namespace quorl
