#pragma once

// One picture of an attachment drawn small (`Thumbnail`): a strip's 72 × 48 cell, filled and
// cropped, or a reply's picture fitted within its edge. Until the picture is ready it shows the
// placeholder of its phase; a press on a ready picture enlarges it, on a failed one retries. Its
// context menu copies or saves the picture.

#include "Quorl/Composer/Thumbnail.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace quorl {

class Workspace;

class ThumbnailView : public QWidget {
  Q_OBJECT

 public:
  // A strip's thumbnail without `edge`, a reply's picture with one.
  ThumbnailView(std::shared_ptr<Workspace> workspace, std::optional<double> edge,
                QWidget* parent = nullptr);
  ~ThumbnailView() override;

  void setPicture(std::string id, QString enlargeLabel);
  const std::string& pictureID() const { return id_; }
  const Thumbnail& model() const { return *model_; }
  // The picture as drawn; null until it is ready.
  const QImage& image() const { return image_; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  // A press on the ready picture.
  void enlarge();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void load();
  void stateChanged();

  std::shared_ptr<Workspace> workspace_;
  std::optional<double> edge_;
  std::unique_ptr<Thumbnail> model_;
  std::string id_;
  QString enlargeLabel_;
  Thumbnails::Picture picture_;
  QImage image_;
  ScopedConnection watch_;
};

} // namespace quorl
