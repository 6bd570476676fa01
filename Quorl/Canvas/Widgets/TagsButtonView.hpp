#pragma once

// The open chat's tags left of the composer: the tag symbol with the names when they fit the
// margin, else the symbol alone; the names are always its help. A click runs "Tag chats…".

#include "Quorl/Canvas/TagsButton.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"

namespace quorl {

class Workspace;

class TagsButtonView : public HoverButton {
  Q_OBJECT

 public:
  explicit TagsButtonView(Workspace& workspace, QWidget* parent = nullptr);

  // The bar shows or hides the button.
  void setTags(const TagsButton& tags);
  bool hasTags() const { return tags_.visible(); }
  // The margin's width: the column's leading.
  void setLeading(double leading);
  TagsButton::Label label() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont captionFont() const;
  // The symbol and the names at their natural size.
  double fullWidth() const;

  TagsButton tags_;
  double leading_ = 32;
};

} // namespace quorl
