/*
 * Checks stepping a number within a range, rounding line heights, and the texts shown for values.
 * A step adds its amount and is then held to the range; line heights are also rounded after each
 * step, so binary errors can't build up.
 */
#include "Quorl/Settings/ValueStepper.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(ValueStepperTest, StepsStopAtTheEndsOfTheRange) {
  const ValueStepper size{9, 30, 1};
  struct Case {
    double value;
    int steps;
    double expected;
  };
  // The limit applies after the step: 29.5 + 1 = 30.5 becomes 30, and 40 - 1 = 39 is still too
  // high and becomes 30. Fractions are kept, so 13.7 gives 14.7.
  for (const Case& c : {Case{13, 1, 14}, Case{13, -1, 12}, Case{30, 1, 30}, Case{9, -1, 9},
                        Case{13.7, 1, 14.7}, Case{29.5, 1, 30}, Case{40, -1, 30}}) {
    EXPECT_DOUBLE_EQ(size.stepped(c.value, c.steps), c.expected) << c.value << " " << c.steps;
  }
  EXPECT_FALSE(size.canStepUp(30));
  EXPECT_TRUE(size.canStepUp(29));
  EXPECT_FALSE(size.canStepDown(9));
}

TEST(ValueStepperTest, LineHeightStepsLandOnMultiplesOfAFifth) {
  const ValueStepper line{1.1, 2.0, 0.05};
  double value = 1.5;
  for (const char* expected : {"1.55", "1.60", "1.65"}) {
    value = roundedLineHeight(line.stepped(value, 1));
    EXPECT_EQ(lineHeightText(value, "en_US"), expected);
  }
  // Every value on the way up and down is a multiple of 0.05 stored exactly as 1.1…2.0 parse.
  value = 1.1;
  // 18 steps of 0.05 cover 1.1 to 2.0; the other 12 push against the end and must not move the
  // value.
  for (int i = 0; i < 30; ++i) value = roundedLineHeight(line.stepped(value, 1));
  EXPECT_EQ(value, 2.0);
  for (int i = 0; i < 30; ++i) value = roundedLineHeight(line.stepped(value, -1));
  EXPECT_EQ(value, 1.1);
  EXPECT_EQ(roundedLineHeight(1.625), 1.65); // halves away from zero
  // 1.57 is 31.4 steps of 0.05, so it goes to 31 steps, 1.55. The line above is 32.5 steps and
  // goes to 33.
  EXPECT_EQ(roundedLineHeight(1.57), 1.55);
}

TEST(ValueStepperTest, ValueTexts) {
  EXPECT_EQ(pointSizeText(13), "13 pt");
  // The fraction is cut off, not rounded up to 14.
  EXPECT_EQ(pointSizeText(13.7), "13 pt");
  EXPECT_EQ(columnsText(80), "80 columns");
  EXPECT_EQ(lineHeightText(1.5, "en_US"), "1.50");
  EXPECT_EQ(lineHeightText(1.5, "de_DE"), "1,50");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
