/*
 * Ties each scale mode to its index and name and checks the lookups from both back to the mode.
 */
#include <gtest/gtest.h>

#include "pnd/ScaleMode.h"

using pnd::ScaleMode;

TEST(ScaleMode, IndexAndNameOfEveryMode) {
  struct Case {
    ScaleMode mode;
    int index;
    const char* name;
  };
  const Case cases[] = {{ScaleMode::Crop, 0, "Crop"},         {ScaleMode::Centre, 1, "Centre"},
                        {ScaleMode::TopLeft, 2, "TopLeft"},   {ScaleMode::Oversize, 3, "Oversize"},
                        {ScaleMode::FitWidth, 4, "FitWidth"}, {ScaleMode::TopLeftGrey, 5, "TopLeftGrey"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.mode), c.index);
    EXPECT_EQ(pnd::scaleModeName(c.mode), c.name);
    EXPECT_EQ(pnd::scaleModeByName(c.name), c.mode);
    EXPECT_EQ(pnd::scaleModeByIndex(c.index), c.mode);
  }
  // Catches a mode added to the names without a row in this table.
  EXPECT_EQ(pnd::scaleModeNames.size(), std::size(cases));
}

TEST(ScaleMode, UnknownNamesAndIndicesAreNone) {
  // Names match exactly: case, spelling and a trailing space all count.
  for (const char* name : {"", "crop", "Center", "Crop ", "TopLeftGray"})
    EXPECT_FALSE(pnd::scaleModeByName(name).has_value()) << name;
  // The last mode has index 5, so 6 is the first one past the end.
  for (int index : {-1, 6, 100}) EXPECT_FALSE(pnd::scaleModeByIndex(index).has_value()) << index;
}
