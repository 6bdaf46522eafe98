/*
 * Checks how window settings pass from packed integers into named options and into Lib's static
 * state. One test unpacks flag values through WindowOptions::from; the other creates a window
 * under a headless host, then reads back what create and the setters stored.
 */
#include <gtest/gtest.h>

#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"

namespace nme {
namespace {

TEST(LibOptions, WindowFlags) {
  struct Case {
    int flags;
    bool fullscreen, borderless, resizable, hardware, vsync;
  } cases[] = {
      {12, false, false, true, true, false},  // the program's window
      {0, false, false, false, false, false},
      {1, true, false, false, false, false},
      {2, false, true, false, false, false},
      {16, false, false, false, false, true},
      {31, true, true, true, true, true},
  };
  // Each flag is one bit: 12 is 4 + 8, so only resizable and hardware come out true, while 31 sets
  // all five.
  for (const Case& c : cases) {
    const WindowOptions o = WindowOptions::from(800, 600, 0, 0xFF404040, c.flags, "Corvane");
    EXPECT_EQ(o.fullscreen, c.fullscreen) << c.flags;
    EXPECT_EQ(o.borderless, c.borderless) << c.flags;
    EXPECT_EQ(o.resizable, c.resizable) << c.flags;
    EXPECT_EQ(o.hardware, c.hardware) << c.flags;
    EXPECT_EQ(o.vsync, c.vsync) << c.flags;
    // The top byte of 0xFF404040 is dropped.
    EXPECT_EQ(o.background, 0x404040u);
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 600);
    EXPECT_EQ(o.title, "Corvane");
  }
}

TEST(LibOptions, CreateInTheKitsOrderAndTheTitle) {
  HeadlessHost host(800, 600);
  int ready = 0;
  Lib::create([&] { ++ready; }, 800, 600, 0, 0x404040, WindowFlags::RESIZABLE | WindowFlags::HARDWARE, "Corvane");
  // The ready callback has run exactly once by the time create returns.
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(Lib::stage()->backgroundColor, 0x404040u);
  EXPECT_EQ(Lib::title(), "Corvane");
  Lib::setTitle("Corvane - hive 12.jpg");
  EXPECT_EQ(Lib::title(), "Corvane - hive 12.jpg");

  Lib::setNativeFonts(true);
  Lib::setFixedOrientation(Lib::OrientationLandscapeAny);
  EXPECT_TRUE(Lib::nativeFonts());
  EXPECT_EQ(Lib::fixedOrientation(), 8);
}

}  // namespace
}  // namespace nme
