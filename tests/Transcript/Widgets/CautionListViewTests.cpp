/*
 * Fills a caution list with one entry, then two, then none, and checks the rules between entries,
 * the remedy buttons and the callback they reach. The last refill happens inside that callback,
 * while the click on a button is still being handled.
 */
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/CautionListView.hpp"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

Caution caution(std::string id, bool blocks, std::vector<Caution::Remedy> remedies = {}) {
  return {.id = id,
          .text = id + " text",
          .detail = "",
          .remedies = std::move(remedies),
          .blocks = blocks};
}

TEST(CautionListView, RulesGoBetweenEntriesAndRemediesApply) {
  CautionListView list;
  std::vector<Caution::Remedy> applied;
  list.setApply([&](const Caution::Remedy& remedy) {
    applied.push_back(remedy);
    list.setCautions({}, 2); // applying a remedy clears the list under the click
  });
  list.setCautions({caution("alone", false)}, 2);
  // Rules only separate entries: one entry gives 0, two give 1.
  EXPECT_EQ(list.hairlines(), 0);
  EXPECT_EQ(list.width(), 340);
  EXPECT_EQ(list.accessibleName(), "Warnings");

  list.setCautions({caution("tool-models", true,
                            {Caution::Remedy::leaveOut({"a/model"}), Caution::Remedy::trim(true)}),
                    caution("long", false)},
                   2);
  EXPECT_EQ(list.hairlines(), 1);
  ASSERT_EQ(list.remedyButtons().size(), 2u);
  ASSERT_EQ(list.remedyButtons()[0].size(), 2u);
  // The first index is the entry, the second the remedy within it. The entry without remedies
  // still has its own slot, hence two outer elements.
  HoverButton* trim = list.remedyButtons()[0][1];
  EXPECT_EQ(trim->text().toStdString(), Caution::Remedy::trim(true).title(2));
  EXPECT_TRUE(trim->style().raised);
  EXPECT_EQ(trim->style().radius, 7);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QTest::mouseClick(trim, Qt::LeftButton);
  EXPECT_EQ(applied, (std::vector<Caution::Remedy>{Caution::Remedy::trim(true)}));
  // Lets pending events run before the list is read again.
  QApplication::processEvents();
  EXPECT_TRUE(list.remedyButtons().empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
