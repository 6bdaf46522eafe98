// A photograph whose label file cannot be read opens with what the reader
// took (often nothing), and the status bar says so, as it does for a
// photograph that cannot be read: before, it looked like an image nobody
// had labelled yet, ready to be detected or tagged over.

#include <fstream>

#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;

constexpr const char* kLabellingHint = "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase";

TEST_F(WindowTest, AnUnreadableLabelFileIsNamedInTheStatusBar) {
  struct Case {
    const char* what;
    const char* labels;  // the second photograph's label file; none: one the program wrote
    bool unreadable;
  };
  for (const Case& c : {Case{"cut short", "{\"points\": [1, 2, ", true},
                        Case{"not labels at all", "\x89PNG garbage", true},
                        Case{"a file the program wrote", nullptr, false}}) {
    SCOPED_TRACE(c.what);
    showPhotos({{.name = "a"}, {.name = "b"}, {.name = "c"}});
    const std::string path = images->path() + "/b.crv";
    if (c.labels) {
      std::ofstream(path, std::ios::binary) << c.labels;
    } else {
      ASSERT_TRUE(open(1));
      click(onImage(300, 300));
      ASSERT_TRUE(app->project->save());
    }
    ASSERT_TRUE(open(0));
    host->step();
    press(PAGE_DOWN);
    ASSERT_EQ(app->project->sourceInfo, source(1));
    EXPECT_EQ(pointCount(), c.labels ? 0u : 1u);
    EXPECT_EQ(status(), c.unreadable ? "Could not read labels " + path : std::string(kLabellingHint));
    // The next image's hint replaces the message.
    press(PAGE_DOWN);
    EXPECT_EQ(status(), kLabellingHint);
  }
}

}  // namespace
}  // namespace apptest
