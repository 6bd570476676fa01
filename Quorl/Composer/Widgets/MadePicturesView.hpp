#pragma once

// The pictures a reply generated (`MadePictures`): each fitted within 420 points and never larger
// than its own pixels, side by side 10 points apart and top-aligned, wrapping onto another line
// where the column is too narrow for the next one. A press enlarges a picture; the button over
// its bottom trailing corner saves it.

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace quorl {

class ThumbnailView;
class Workspace;

class MadePicturesView : public QWidget {
  Q_OBJECT

 public:
  MadePicturesView(std::shared_ptr<Workspace> workspace, std::vector<std::string> ids,
                   QWidget* parent = nullptr);

  const std::vector<ThumbnailView*>& pictures() const { return pictures_; }
  // A picture's download button, shown once its picture is ready.
  const std::vector<QAbstractButton*>& downloads() const { return downloads_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Each picture's frame at `width`, narrowed to it where a picture is wider.
  std::vector<QRect> layout(int width) const;
  void place();

  std::vector<ThumbnailView*> pictures_;
  std::vector<QAbstractButton*> downloads_;
};

} // namespace quorl
