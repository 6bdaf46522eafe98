// Decimal places of depth texts.
#include "pnd/NNText.h"

#include <gtest/gtest.h>

namespace pnd {
namespace {

TEST(NNText, DecimalPlacesCountTheCharactersAfterTheFirstPoint) {
  // The last text ends in one UTF-8 character of two bytes, so it counts 2, not 3.
  const struct {
    const char* text;
    int dps;
  } cases[] = {{"12", 0}, {"12.5", 1}, {"12.", 0}, {"1.2.34", 4}, {"", 0}, {".25", 2}, {"1.5\xC2\xB5", 2}};
  for (const auto& c : cases) EXPECT_EQ(NNText::getDps(c.text), c.dps) << c.text;
  // The larger count wins, whichever text has it.
  EXPECT_EQ(NNText::getDps2("1.5", "2.25"), 2);
  EXPECT_EQ(NNText::getDps2("2.250", "1"), 3);
}

}  // namespace
}  // namespace pnd
