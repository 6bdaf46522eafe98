// The span of a leading decimal number.
#include <gtest/gtest.h>

#include "platform/io/NumberText.h"

TEST(NumberText, LeadingDecimalNumberSpans) {
  struct Case {
    const char* text;
    size_t length;
  };
  // An exponent counts only with digits, so "1e+" gives 1 and "1E-2," gives 4; "3.14.15" stops at
  // its second point, and a leading space gives 0.
  for (const Case& c : {Case{"12", 2}, Case{"-1.5e3x", 6}, Case{"+.5", 3}, Case{"1.", 2}, Case{".", 0},
                        Case{"-", 0}, Case{"e5", 0}, Case{"1e", 1}, Case{"1e+", 1}, Case{"1E-2,", 4},
                        Case{" 1", 0}, Case{"0x10", 1}, Case{"", 0}, Case{"3.14.15", 4}}) {
    EXPECT_EQ(corvane::io::decimalNumberLength(c.text), c.length) << c.text;
  }
}
