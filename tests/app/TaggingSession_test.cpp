// A reviewer's tagging session through the window: the pane's buttons and
// the Source menu's commands over the open photograph, with unsaved point
// edits, and what the label files and the close question say afterwards.

#include <filesystem>

#include "pnd/labels/Data.h"
#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using pnd::Data;

class TaggingSessionTest : public WindowTest {
 protected:
  // The label file of the photograph as stored; none when there is none.
  pnd::DataRef stored(int i) const {
    const std::string path = source(i)->getDataPath();
    return std::filesystem::exists(path) ? Data::fromJson(path) : nullptr;
  }
  static size_t points(const pnd::DataRef& d) { return d && d->points ? d->points->size() : 0; }
  void runCommand(const std::string& item) {
    bar().invoke(item);
    ASSERT_TRUE(pumpUntil([&] { return !app->progress && nme::pendingMainThreadJobs() == 0; }));
    host->step();
  }
};

// A status command over the open photograph writes its label file
// with everything the photograph shows, the points not yet saved included:
// the file then holds the image as it is, so leaving it asks nothing, and
// a question could only promise a discard the file no longer allows.
TEST_F(TaggingSessionTest, ACommandThatWritesTheOpenImageLeavesNothingUnsaved) {
  struct Case {
    const char* item;
    int status, use;
  } cases[] = {
      {"Source/Mark Selected Good", Data::StatusGood, Data::UseRandom},
      {"Source/Mark Selected Bad", Data::StatusBad, Data::UseRandom},
      {"Source/Tag Selected for Reprocessing", Data::StatusUnprocessed, Data::UseRandom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    gm2d::closeAllDialogs();
    ASSERT_NO_FATAL_FAILURE(openThree());
    click(onImage(300, 300));
    click(onImage(500, 200));
    ASSERT_EQ(pointCount(), 2u);
    ASSERT_TRUE(app->project->isEdited());
    ASSERT_NO_FATAL_FAILURE(runCommand(c.item));
    EXPECT_EQ(gm2d::currentDialog(), nullptr) << "one source: no question";
    auto file = stored(0);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, c.status);
    EXPECT_EQ(file->use, c.use);
    EXPECT_EQ(points(file), 2u) << "the file holds what the image shows";
    EXPECT_FALSE(app->project->isEdited());
    press(PAGE_DOWN);
    EXPECT_EQ(gm2d::currentDialog(), nullptr) << "nothing left unsaved to ask about";
    EXPECT_EQ(app->project->sourceInfo, source(1));
    press(gm2d::KeyCode::PAGE_UP);
    EXPECT_EQ(pointCount(), 2u) << "opened again from its file";
  }
}

}  // namespace
}  // namespace apptest
