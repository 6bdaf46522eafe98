// The program itself, as a child process: it opens on a catalog named on
// the command line and shows the first image (on the headless host, its
// last frame written to a file), and under a display the close request ends
// it with status 0.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "tests/app/ChildProcess.h"
#include "tests/pnd/support/DatasetFolder.h"

namespace {

namespace fs = std::filesystem;
using apptest::Child;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photos = std::make_unique<pndtest::DatasetFolder>(
        std::vector<pndtest::SourceSpec>{{.name = "frame1", .width = 320, .height = 240}, {.name = "frame2"}});
  }
  std::vector<std::string> environment() const {
    return {"XDG_DATA_HOME=" + home.path(), "ASAN_OPTIONS=detect_leaks=0"};
  }
  std::unique_ptr<pndtest::DatasetFolder> photos;
  pndtest::TempFolder home;
};

TEST_F(ProgramTest, OpensOnTheCatalogAndShowsTheFirstImage) {
  const std::string frame = home.path() + "/frame.png";
  auto env = environment();
  env.insert(env.end(), {"CORVANE_HEADLESS=1", "CORVANE_HEADLESS_IDLE=1", "CORVANE_HEADLESS_PNG=" + frame});
  Child program({CORVANE_PROGRAM, photos->catalog}, env);
  ASSERT_EQ(program.wait(60), 0) << program.output;
  auto shot = nme::BitmapData::load(frame);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 800);
  EXPECT_EQ(shot->height(), 600);
  // The view (right of the slide bar) shows the first photograph's
  // gradient, not its black background.
  int lit = 0;
  for (int y = 100; y < 500; y += 10)
    for (int x = 400; x < 780; x += 10) lit += (shot->getPixel32(x, y) & 0xFFFFFF) > 0x101010;
  EXPECT_GT(lit, 100) << program.output;
  EXPECT_NE(program.output.find("Wrote "), std::string::npos) << program.output;
}

TEST_F(ProgramTest, TheCloseRequestEndsTheWindowProgramWithStatusZero) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Child program({CORVANE_PROGRAM, photos->catalog}, environment());
  // The first-run copy comes after the window exists.
  ASSERT_TRUE(program.waitFor("Wrote ", 60)) << program.output;
  // SDL turns the signal into a quit event: the kit's close request.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30), 0) << program.output;
}

}  // namespace
