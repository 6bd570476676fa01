#pragma once

// The reply rows' footers, placed together over the transcript's viewport. The overlay covers the
// viewport but takes only the pointer over a shown footer's controls: everywhere else (a hidden
// footer, the gaps between footers) clicks and wheel turns reach the rows and the transcript
// beneath, and a wheel turn over a footer is handed to the transcript's scroll view. The
// pointer is followed by an application-wide event filter that only watches, so a hover-only
// footer shows while the pointer is over it even when the row beneath no longer counts as hovered.

#include "Quorl/Transcript/ReplyFooterOverlay.hpp"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class ReplyFooterOverlayView : public QWidget {
  Q_OBJECT

 public:
  struct Entry {
    ReplyFooters::Footer footer;
    // The footer's controls; adopted by the overlay, which shows them only while placed.
    QPointer<QWidget> controls;
    // Tells the controls whether they are shown (hidden ones stay laid out but take no clicks).
    std::function<void(bool shown)> setShown;
  };

  // Lies over `viewport` and follows its size.
  explicit ReplyFooterOverlayView(QWidget* viewport);
  ~ReplyFooterOverlayView() override;

  // The footers of the rows in sight, in the rows' order, in the viewport's coordinates.
  void setFooters(std::vector<Entry> entries);
  // Pinned footers stand on an opaque backdrop instead of a translucent one.
  void setSolid(bool solid);

  const std::vector<ReplyFooterOverlay::Placement>& placements() const { return placements_; }
  const std::optional<std::string>& hovered() const { return hovered_; }
  QWidget* controls(const std::string& id) const;
  // Where backdrops stand: behind the pinned footers that show.
  std::vector<QRect> backdrops() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply();
  void setHovered(std::optional<std::string> hovered);

  std::vector<Entry> entries_;
  std::vector<ReplyFooterOverlay::Placement> placements_;
  // Every control adopted and not yet gone, placed or not.
  std::vector<QPointer<QWidget>> adopted_;
  std::optional<std::string> hovered_;
  // The backdrops as last painted.
  std::vector<QRect> painted_;
  bool solid_ = false;
  // Handing a wheel turn on to the transcript, whose own delivery passes through here again.
  bool forwarding_ = false;
};

} // namespace quorl
