#pragma once

// A message's pictures and files as a row of small tiles: a picture tile for each picture id and
// a named tile for each file, wrapping onto further lines when the row is full. A reply's made
// pictures use the same tiles without files.

#include "QuorlCore/Model/MessageInfo.hpp"

#include <QWidget>

#include <string>
#include <vector>

namespace quorl {

class AssetStripView : public QWidget {
 public:
  struct Tile {
    QString label;
    bool picture = false;
  };

  AssetStripView(const std::vector<std::string>& pictures, const std::vector<Attachment>& files,
                 QWidget* parent = nullptr);
  const std::vector<Tile>& tiles() const { return tiles_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  static constexpr int pictureSide = 72;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int tileWidth(const Tile& tile) const;
  std::vector<QRect> layout(int width) const;

  std::vector<Tile> tiles_;
};

} // namespace quorl
