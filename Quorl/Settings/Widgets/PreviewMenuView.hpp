#pragma once

// A pop-up button that lets the user try an entry before choosing it: while its menu is open the
// highlighted entry is reported to `preview`, closing the menu reports `preview` with nothing
// (whether or not an entry was chosen), and choosing an entry reports `pick`. The button is as
// wide as its chosen title (never wider than a standard pop-up) and never stretches.

#include "Quorl/Settings/PreviewMenu.hpp"

#include <QComboBox>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class PreviewMenuView : public QComboBox {
 public:
  explicit PreviewMenuView(QWidget* parent = nullptr);

  // The button's accessible name.
  void setLabel(const QString& label);
  // Rebuilds the menu only when the items differ from those it shows.
  void setItems(std::vector<PreviewMenuItem> items);
  const std::vector<PreviewMenuItem>& items() const { return listed_; }
  // Shows the first item of that id as chosen; an id no item has leaves the choice as it is.
  void setSelection(const std::string& id);

  std::function<void(const std::optional<std::string>&)> preview;
  std::function<void(const std::string&)> pick;

  void showPopup() override;
  void hidePopup() override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  void report(const std::optional<std::string>& id);

  std::vector<PreviewMenuItem> listed_;
  bool open_ = false;
};

} // namespace quorl
