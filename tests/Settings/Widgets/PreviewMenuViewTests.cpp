#include "Quorl/Settings/Widgets/PreviewMenuView.hpp"

#include <QAbstractItemView>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class PreviewMenuViewTest : public ::testing::Test {
 protected:
  PreviewMenuViewTest() {
    menu.setItems({{"", "Default"}, {"nord", "Nord"}, {"dracula", "Dracula"}});
    menu.preview = [this](const std::optional<std::string>& id) {
      previews.push_back(id.value_or("<none>"));
    };
    menu.pick = [this](const std::string& id) { picks.push_back(id); };
    menu.show();
  }
  void highlight(int row) { menu.view()->setCurrentIndex(menu.model()->index(row, 0)); }

  PreviewMenuView menu;
  std::vector<std::string> previews;
  std::vector<std::string> picks;
};

TEST_F(PreviewMenuViewTest, HighlightPreviewsAndClosingEndsThePreview) {
  menu.setSelection("nord");
  menu.showPopup();
  previews.clear(); // opening highlights the chosen item
  highlight(2);
  highlight(0);
  menu.hidePopup();
  EXPECT_EQ(previews, (std::vector<std::string>{"dracula", "", "<none>"}));
  EXPECT_TRUE(picks.empty());
  EXPECT_EQ(menu.currentIndex(), 1);

  // Choosing reports the end of the preview and the pick, the empty id included.
  previews.clear();
  menu.showPopup();
  highlight(0);
  menu.hidePopup();
  Q_EMIT menu.activated(0);
  EXPECT_EQ(previews.back(), "<none>");
  EXPECT_EQ(picks, (std::vector<std::string>{""}));
}

TEST_F(PreviewMenuViewTest, SelectionAndItems) {
  menu.setSelection("dracula");
  EXPECT_EQ(menu.currentIndex(), 2);
  menu.setSelection("gone"); // no such item: the choice stays
  EXPECT_EQ(menu.currentIndex(), 2);

  // The same items keep the menu; a changed title rebuilds it.
  QSignalSpy resets(menu.model(), &QAbstractItemModel::rowsInserted);
  menu.setItems({{"", "Default"}, {"nord", "Nord"}, {"dracula", "Dracula"}});
  EXPECT_EQ(resets.count(), 0);
  menu.setItems({{"", "Default"}, {"nord", "Nord"}, {"dracula", "Dracula!"}});
  EXPECT_GT(resets.count(), 0);
  EXPECT_EQ(menu.itemText(2), "Dracula!");
  // A highlight while the menu is closed is no preview.
  previews.clear();
  highlight(1);
  EXPECT_TRUE(previews.empty());
}

TEST_F(PreviewMenuViewTest, FitsTheChosenTitle) {
  menu.setSelection("nord");
  const int fitted =
      static_cast<int>(std::ceil(menu.fontMetrics().horizontalAdvance(QStringLiteral("Nord")))) +
      46;
  EXPECT_EQ(menu.sizeHint().width(), std::min(fitted, menu.QComboBox::sizeHint().width()));
  EXPECT_EQ(menu.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  // A long title elsewhere in the menu does not widen the button.
  menu.setItems({{"long", std::string(200, 'W')}, {"nord", "Nord"}});
  menu.setSelection("nord");
  EXPECT_EQ(menu.sizeHint().width(), fitted);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
