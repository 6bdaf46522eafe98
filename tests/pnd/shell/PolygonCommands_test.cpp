// Polygon label commands: the "Clear Label" and "Auto Directions" dialogs
// driven like a user, the commands' effect on the stored label files, the
// testing clean-up, and polygons handed over to the open image.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/Panel.h"
#include "tests/pnd/shell/CommandShellFixture.h"

namespace pnd::testing {
namespace {

using gm2d::testing::currentButtons;
using gm2d::testing::currentRows;
using gm2d::testing::currentTitle;
using settings::Value;
using Coords = std::vector<std::pair<double, double>>;

// Builds fresh points on each call, so two polygons made from the same coordinates share no
// vertex, and a command that changes one cannot change the other through it.
Polygon polygon(const Coords& coords) {
  Polygon p;
  for (auto [x, y] : coords) p.push_back(std::make_shared<nme::Point>(x, y));
  return p;
}
// Turns the vertices into plain number pairs, so that EXPECT_EQ compares positions rather than
// shared pointers. The order stays, which lets the tests see at which vertex a polygon starts.
Coords coords(const Polygon& p) {
  Coords out;
  for (auto& v : p) out.emplace_back(v->x, v->y);
  return out;
}

class PolygonCommandsTest : public CommandShellTest {
 protected:
  // Label files holding these polygons (by category) for every source.
  void writePolygons(int n, const std::vector<std::pair<Coords, int>>& polys) {
    // The sources must exist first, because each label file is saved to the path its source gives.
    // A failed save ends this helper at once, not the test that called it.
    makeSources(n);
    for (int i = 0; i < n; ++i) {
      Data data;
      for (auto& [c, type] : polys) data.addPoly(polygon(c), type);
      ASSERT_TRUE(data.save(source(i)->getDataPath()));
    }
  }
  // Reads the file back from disk instead of asking the source. A file that can't be read and one
  // without a type list both give an empty list, so a test expecting categories fails in either
  // case.
  std::vector<int> storedTypes(int i) const {
    auto d = stored(i);
    return d && d->polyTypes ? *d->polyTypes : std::vector<int>{};
  }
  // Needs an open dialog, since the current one is used unchecked. The field is found by its id
  // "label", though its row is titled "Class"; if it is not a combo box the list is empty and the
  // comparison fails.
  std::vector<std::string> classChoices() const {
    auto combo = std::dynamic_pointer_cast<gm2d::ComboBox>(gm2d::currentDialog()->pane()->findById("label"));
    return combo ? combo->choices() : std::vector<std::string>{};
  }
};

// Pairs a dialog's title with the member function that opens it, so one test body can drive both
// commands. The tests call it through the shell pointer.
struct DialogCase {
  const char* caption;
  void (PendryApp::*open)();
};
// The order matters: OkRunsTheCommandWithTheChosenCategoryAndFilter picks its dialogs from this
// table by index, 0 for clearing and 1 for directions.
const DialogCase dialogs[] = {{"Clear Label", &PendryApp::onClearLabel},
                              {"Auto Directions", &PendryApp::onAutoDirections}};

TEST_F(PolygonCommandsTest, DialogsOfferEveryCategoryAndTheFiltersAndStartAfreshEachTime) {
  // The second category has an empty name on purpose: its choice must read "Unknown 1", with its
  // index, and still take its place so that "edge" stays at index 2.
  buildCommandShell({"cell", "", "edge"});
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.caption);
    for (int round = 0; round < 2; ++round) {
      (shell.get()->*d.open)();
      EXPECT_EQ(currentTitle(), d.caption);
      EXPECT_EQ(currentRows(), (std::vector<std::string>{"Class", "Filter"}));
      EXPECT_EQ(currentButtons(), std::vector<std::string>{"Ok"});
      EXPECT_EQ(classChoices(), (std::vector<std::string>{"cell", "Unknown 1", "edge"}));
      EXPECT_EQ(gm2d::testing::getField("label").asInt(), 0) << "never remembered";
      EXPECT_EQ(gm2d::testing::getField("filter", Value("")).asString(), "Selected");
      // Both values differ from the starting ones (0 and "Selected"), so anything remembered from
      // the first round would show up in the checks of the second.
      ASSERT_TRUE(gm2d::testing::setField("label", Value(2)));
      ASSERT_TRUE(gm2d::testing::setField("filter", Value("All")));
      gm2d::closeDialog();  // closed without "Ok": nothing runs
      EXPECT_FALSE(shell->progress);
    }
  }
}

// Forty categories: the "Class" choices open inside the window and scroll,
// so the last category is chosen with the mouse.
TEST_F(PolygonCommandsTest, ManyClassChoicesStayInsideTheWindow) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("category " + std::to_string(i));
  buildCommandShell(names);
  shell->onClearLabel();
  host->step();
  auto combo = std::dynamic_pointer_cast<gm2d::ComboBox>(gm2d::currentDialog()->pane()->findById("label"));
  ASSERT_TRUE(combo);
  // The click helper takes window coordinates, so a point just inside the combo box is converted
  // from the box's own coordinates.
  const nme::Point box = combo->localToGlobal(nme::Point(5, 5));
  click(box.x, box.y);
  ASSERT_TRUE(combo->popupOpen());
  host->step();
  // The choices' list: the popup's one child, within the window.
  auto popup = std::static_pointer_cast<nme::DisplayObjectContainer>(host->stage()->getChildAt(host->stage()->numChildren() - 1));
  auto list = std::dynamic_pointer_cast<gm2d::ListControl>(popup->getChildAt(0));
  ASSERT_TRUE(list);
  const gm2d::Rect r = list->getLayout()->rect();
  EXPECT_GE(r.y, 0);
  EXPECT_LE(r.y + r.height, 600);
  // One wheel turn for each category, with the pointer over the middle of the list, brings its end
  // into view. The click 5 above the lower edge then lands on the last row, index 39.
  for (int i = 0; i < 40; ++i) host->wheel(r.x + 10, r.y + r.height / 2, -3);
  host->step();
  click(r.x + 10, r.y + r.height - 5);
  EXPECT_FALSE(combo->popupOpen());
  EXPECT_EQ(gm2d::testing::getField("label").asInt(), 39);
  // Opened again, the chosen category is in view: a click on the last row
  // shown keeps it.
  click(box.x, box.y);
  ASSERT_TRUE(combo->popupOpen());
  // Had the list opened at its top again, this same spot would hold an earlier category and the
  // field would no longer be 39. The rectangle measured at the first opening is used again, so the
  // list has to open in the same place.
  click(r.x + 10, r.y + r.height - 5);
  EXPECT_EQ(gm2d::testing::getField("label").asInt(), 39);
}

// The "Class" choices as the window shows them (it draws only when asked
// for a frame): opening and closing them is drawn.  Escape with the choices
// open closes the choices only; a second Escape closes the dialog, and
// nothing of either is left on the window: the next click reaches the menu
// bar.
TEST_F(PolygonCommandsTest, OpenChoicesAreDrawnAndEscapeClosesThemFirst) {
  buildCommandShell({"a", "b", "c"});
  shell->onClearLabel();
  // Steps until no frame is wanted any more. Without this, a frame still due from opening the
  // dialog could make the later checks on step() pass even if the choices asked for none.
  while (host->step()) {
  }
  auto combo = std::dynamic_pointer_cast<gm2d::ComboBox>(gm2d::currentDialog()->pane()->findById("label"));
  ASSERT_TRUE(combo);
  const nme::Point box = combo->localToGlobal(nme::Point(5, 5));
  click(box.x, box.y);
  ASSERT_TRUE(combo->popupOpen());
  EXPECT_TRUE(host->step()) << "opening the choices asks for a frame";
  press(nme::Keyboard::ESCAPE);
  EXPECT_FALSE(combo->popupOpen());
  EXPECT_TRUE(host->step()) << "closing them too";
  EXPECT_EQ(currentTitle(), "Clear Label");
  // Opened again, then the dialog closed under it by its owner.
  click(box.x, box.y);
  ASSERT_TRUE(combo->popupOpen());
  gm2d::closeDialog();
  EXPECT_FALSE(combo->popupOpen());
  // This point lies on the menu bar. If the closed dialog or its choices had left something on the
  // stage that takes the mouse, the click would not open the menu.
  click(20, 10);
  EXPECT_EQ(shell->menuBar()->openPopups().size(), 1u) << "the File menu opens";
  shell->menuBar()->closeMenus();
  // The Escape path to the end.
  shell->onClearLabel();
  host->step();
  press(nme::Keyboard::ESCAPE);
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_FALSE(shell->progress) << "nothing ran";
}

TEST_F(PolygonCommandsTest, OkRunsTheCommandWithTheChosenCategoryAndFilter) {
  // The rectangle starts at (10,2), not at (0,0) where Auto Directions would make it start. A
  // polygon of category 0 that was turned by mistake is therefore noticed.
  const Coords rect{{10, 2}, {0, 2}, {0, 0}, {10, 0}};
  struct Case {
    const DialogCase& dialog;
    std::vector<int> types;  // of the stored polygons afterwards
    Coords firstPolygon;
  } cases[] = {
      {dialogs[0], {0, 1}, rect},
      {dialogs[1], {0, 2, 1}, rect},
  };
  buildCommandShell({"a", "b", "c"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog.caption);
    // The files are written anew for each case, as clearing category 2 takes the middle polygon
    // out: types 0, 2, 1 become 0, 1. Turning keeps the three in their order.
    writePolygons(2, {{rect, 0}, {rect, 2}, {rect, 1}});
    (shell.get()->*c.dialog.open)();
    ASSERT_TRUE(gm2d::testing::setField("label", Value(2)));
    ASSERT_TRUE(gm2d::testing::setField("filter", Value("All")));
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    EXPECT_EQ(currentRows(), std::vector<std::string>{"Apply to 2 items?"});
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    waitForRun();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(storedTypes(i), c.types) << i;
      EXPECT_EQ(coords(*(*stored(i)->polys)[0]), c.firstPolygon) << "category 0 untouched";
    }
  }
}

// Category 0 is a real choice and must not be taken for "nothing chosen". With the fields
// untouched the filter is "Selected", so one source is meant and a single "Ok" is enough, with no
// question about the number of items.
TEST_F(PolygonCommandsTest, ClearLabelLeftOnTheFirstEntryClearsCategoryZeroOfTheSelectedSource) {
  writePolygons(2, {{{{0, 0}, {1, 0}, {1, 1}}, 0}, {{{0, 0}, {1, 0}, {1, 1}}, 1}});
  shell->srcView->setCurrent(source(0));
  shell->onClearLabel();
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  waitForRun();
  EXPECT_EQ(storedTypes(0), std::vector<int>{1});
  EXPECT_EQ(storedTypes(1), (std::vector<int>{0, 1})) << "not selected";
}

TEST_F(PolygonCommandsTest, AutomaticDirectionStartsEachPolygonAtItsLargestStep) {
  // The step from a vertex to the next counts with its sign, and the last vertex steps to the
  // first. The wide rectangle has x steps -10, 0, 10, 0, so it starts at its third vertex, (0,0).
  // The tall one has y steps 0, -10, 0, 10, so the closing step wins and it starts at its fourth.
  // The vertices are rotated, not reversed.
  struct Case {
    const char* what;
    Coords before, after;
  } cases[] = {
      {"rectangle wider than high: x steps", {{10, 2}, {0, 2}, {0, 0}, {10, 0}}, {{0, 0}, {10, 0}, {10, 2}, {0, 2}}},
      {"square: x steps", {{0, 0}, {0, 2}, {2, 2}, {2, 0}}, {{0, 2}, {2, 2}, {2, 0}, {0, 0}}},
      {"taller than wide: y steps", {{0, 10}, {5, 10}, {5, 0}, {0, 0}}, {{0, 0}, {0, 10}, {5, 10}, {5, 0}}},
      {"a tie goes to the first vertex", {{4, 1}, {0, 1}, {0, 0}, {4, 0}, {4, 1}, {0, 1}, {0, 0.5}, {4, 0.5}},
       {{0, 0}, {4, 0}, {4, 1}, {0, 1}, {0, 0.5}, {4, 0.5}, {4, 1}, {0, 1}}},
      {"three vertices are turned", {{5, 3}, {0, 0}, {5, 0}}, {{0, 0}, {5, 0}, {5, 3}}},
      {"two vertices are not", {{5, 0}, {0, 0}}, {{5, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writePolygons(1, {{c.before, 1}});
    // The tie case matters most here: after the first run its steps of 4 are at vertices 0 and 4.
    // Taking the later one would turn the polygon again on each run.
    for (int round = 0; round < 2; ++round) {  // applied again, it stays
      shell->autoDirections("All", 1);
      waitForRun();
      ASSERT_TRUE(stored(0));
      EXPECT_EQ(coords(*(*stored(0)->polys)[0]), c.after) << "round " << round;
    }
  }
}

TEST_F(PolygonCommandsTest, ClearAllTestingWithoutTestIdsRewritesEveryFileAndChangesNoLabel) {
  makeSources(3, 1);
  Data labelled;
  // Both labels are of category 0, so a missing test id mistaken for category 0 would remove them.
  labelled.addPoly(polygon({{0, 0}, {1, 0}, {1, 1}}), 0);
  labelled.addText(std::make_shared<TextPoint>(1, 1, "t", 0));
  ASSERT_TRUE(labelled.save(source(0)->getDataPath()));
  // The file is dated an hour back so that a rewrite shows even where file times are coarse. The
  // time is then read back from the file, as the file system may round what was set.
  std::filesystem::last_write_time(source(0)->getDataPath(), std::filesystem::file_time_type::clock::now() -
                                                                 std::chrono::hours(1));
  const auto oldTime = std::filesystem::last_write_time(source(0)->getDataPath());
  shell->onClearTesting("All");
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  waitForRun();
  EXPECT_NE(std::filesystem::last_write_time(source(0)->getDataPath()), oldTime) << "written again";
  auto d = stored(0);
  ASSERT_TRUE(d && d->polys && d->textPoints);
  EXPECT_EQ(*d->polyTypes, std::vector<int>{0}) << "no label changes";
  EXPECT_EQ(d->textPoints->size(), 1u);
  for (int i : {1, 2}) {
    ASSERT_TRUE(stored(i)) << "a missing file is created: " << i;
    EXPECT_EQ(stored(i)->status, Data::StatusUnprocessed);
  }
}

// Stands in for a shell that knows test categories: the test sets the two ids, and each query is
// counted before the id is returned. Both ids start at -1.
class TestIdShell : public CommandShell {
 public:
  using CommandShell::CommandShell;
  int polyId = -1, textId = -1, asked = 0;
  int getTestPolyId() override { return ++asked, polyId; }
  int getTestTextId() override { return ++asked, textId; }
};

TEST_F(PolygonCommandsTest, ClearTestingRemovesTheTestCategoriesReadOnce) {
  // The typed pointer is kept beside the shell so that the test can set the ids and read the
  // count. The ids differ, so using the polygon id for texts or the reverse would leave the test
  // labels in place.
  auto app = gm2d::create<TestIdShell>(categories({"a", "b"}), true);
  shell = app;
  app->polyId = 1;
  app->textId = 3;
  makeSources(1);
  Data labelled;
  labelled.addPoly(polygon({{0, 0}, {1, 0}, {1, 1}}), 0);
  labelled.addPoly(polygon({{0, 0}, {2, 0}, {2, 2}}), 1);
  labelled.addText(std::make_shared<TextPoint>(1, 1, "keep", 2));
  labelled.addText(std::make_shared<TextPoint>(2, 2, "test", 3));
  ASSERT_TRUE(labelled.save(source(0)->getDataPath()));
  shell->srcView->setCurrent(source(0));
  shell->onClearTesting("Selected");
  waitForRun();
  // One query for polygons and one for texts. The file holds two of each, so asking once per label
  // would give a higher count.
  EXPECT_EQ(app->asked, 2) << "each id once";
  auto d = stored(0);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->polyTypes, std::vector<int>{0});
  ASSERT_TRUE(d->textPoints);
  ASSERT_EQ(d->textPoints->size(), 1u);
  EXPECT_EQ((*d->textPoints)[0]->text, "keep");
}

// The open image with an edit not yet saved: the command's change is one
// step of its history, undone before the edit, so undoing the edit takes
// back that edit and not a polygon the command left in its place.
TEST_F(PolygonCommandsTest, OnTheOpenImageTheCommandUndoesBeforeTheUnsavedEdit) {
  const Coords wide{{10, 2}, {0, 2}, {0, 0}, {10, 0}}, turned{{0, 0}, {10, 0}, {10, 2}, {0, 2}};
  const Coords added{{20, 20}, {30, 20}, {30, 30}};
  using Shown = std::vector<std::pair<Coords, int>>;
  struct Case {
    const char* what;
    std::function<void(PendryApp&)> command;
    const char* step;
    Shown afterRun;
  } cases[] = {
      {"Clear Label of the added polygon's category", [](PendryApp& app) { app.clearLabel("All", 0); },
       "Clearing Label", {{wide, 1}}},
      {"Auto Directions of the stored polygon's category", [](PendryApp& app) { app.autoDirections("All", 1); },
       "Setting Direction", {{turned, 1}, {added, 0}}},
  };
  // Copies positions and categories as values, so a snapshot such as the one taken before the
  // command stays as it was when the polygons change later. The data is fetched from the project
  // on each call, and an image without a polygon list gives an empty result.
  auto shown = [&] {
    Shown out;
    const DataRef d = shell->project->data;
    for (size_t i = 0; d->polys && i < d->polys->size(); ++i) out.emplace_back(coords(*(*d->polys)[i]), d->polyType(i));
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writePolygons(1, {{wide, 1}});
    open(0);
    // This polygon is in the open image but not yet in the file. The second case later expects two
    // polygons stored, so the command must work on what the image shows and save the unsaved edit
    // along with its own change.
    shell->project->addPoly(polygon(added), 0);
    const Shown edited = shown();
    c.command(*shell);
    waitForRun();
    EXPECT_EQ(shown(), c.afterRun);
    ASSERT_TRUE(stored(0));
    EXPECT_EQ(stored(0)->polys->size(), c.afterRun.size()) << "the file holds the change";
    EXPECT_EQ(shell->project->ado->undoText, std::optional<std::string>(c.step));
    EXPECT_FALSE(shell->project->isEdited()) << "the file holds what the image shows";
    shell->onUndo();
    EXPECT_EQ(shown(), edited) << "the command undone first";
    EXPECT_TRUE(shell->project->isEdited());
    shell->onUndo();
    EXPECT_EQ(shown(), (Shown{{wide, 1}})) << "then the added polygon, not another";
    // The first redo brings the added polygon back and the second applies the command to it again,
    // so the result matches the state after the run.
    shell->onRedo();
    shell->onRedo();
    EXPECT_EQ(shown(), c.afterRun) << "redone in order";
    shell->project->save();
  }
}

// The testing clean-up takes text points off the open image the same way:
// undoing the text added before it takes back that text, not another.
TEST_F(PolygonCommandsTest, OnTheOpenImageTheTestingCleanUpUndoesBeforeTheAddedText) {
  auto app = gm2d::create<TestIdShell>(categories({"a"}), true);
  shell = app;
  app->textId = 3;
  makeSources(1);
  Data labelled;
  labelled.addText(TextPoint::make(1, 1, "keep", 2));
  labelled.addText(TextPoint::make(2, 2, "test", 3));
  ASSERT_TRUE(labelled.save(source(0)->getDataPath()));
  open(0);
  // The clean-up removes "test" from between the other two, which moves "added" from index 2 to 1.
  // Its undo must put "test" back at index 1; otherwise undoing the addition could remove the
  // wrong text.
  shell->project->addText(TextPoint::make(3, 3, "added", 2));
  auto texts = [&] {
    std::vector<std::string> out;
    for (auto& t : *shell->project->data->textPoints) out.push_back(t->text.value_or(""));
    return out;
  };
  shell->onClearTesting("All");
  waitForRun();
  EXPECT_EQ(texts(), (std::vector<std::string>{"keep", "added"}));
  shell->onUndo();
  EXPECT_EQ(texts(), (std::vector<std::string>{"keep", "test", "added"})) << "the clean-up undone first";
  shell->onUndo();
  EXPECT_EQ(texts(), (std::vector<std::string>{"keep", "test"})) << "then the added text";
}

// A status over the open image changes no polygon: no step is recorded.
TEST_F(PolygonCommandsTest, AStatusOverTheOpenImageRecordsNoStep) {
  writePolygons(1, {{{{0, 0}, {1, 0}, {1, 1}}, 1}});
  open(0);
  shell->project->addPoly(polygon({{5, 5}, {6, 5}, {6, 6}}), 0);
  // Counted after the polygon was added, so that edit is part of the baseline and a step recorded
  // by the status command would make the difference.
  const size_t steps = shell->project->ado->stepCount();
  shell->onSourceStatus(Data::StatusGood);
  waitForRun();
  EXPECT_EQ(shell->project->ado->stepCount(), steps);
  EXPECT_EQ(shell->project->ado->undoText, std::optional<std::string>("Add Polygon"));
  EXPECT_EQ(shell->project->data->status, Data::StatusGood);
  ASSERT_TRUE(stored(0));
  // Setting the status writes the whole open image, so the unsaved polygon reaches the file too:
  // one stored before, two now.
  EXPECT_EQ(stored(0)->polys->size(), 2u);
}

TEST_F(PolygonCommandsTest, HandedOverPolygonsReachOnlyTheirOwnOpenImage) {
  makeSources(2);
  open(0);
  // Opening the image may leave steps of its own, so the test compares with this count and not
  // with zero.
  const size_t steps = shell->project->ado->stepCount();
  auto polys = std::make_shared<PolyList>(PolyList{std::make_shared<Polygon>(polygon({{0, 0}, {3, 0}, {3, 3}}))});
  // The polygons for the image that is not open are handed over first, and both calls come from
  // another thread as they would from a background job.
  std::thread worker([&] {
    shell->asyncAddPoly(source(1), polys, 0, false, "Found Cores");
    shell->asyncAddPoly(source(0), polys, 0, false, "Found Cores");
  });
  // The main thread waits here without running its jobs, so asyncAddPoly must return without
  // waiting for the polygons to be added. The pumping below is what lets them arrive.
  worker.join();
  pumpUntil([&] { return shell->project->ado->stepCount() > steps; });
  // Runs jobs still waiting after the first new step, so a second step added by mistake would be
  // there to be counted.
  nme::pollMainThreadJobs();
  EXPECT_EQ(shell->project->ado->stepCount(), steps + 1) << "only the open image's own polygons";
  EXPECT_EQ(shell->project->ado->undoText, std::optional<std::string>("Found Cores"));
  ASSERT_TRUE(shell->project->data->polys);
  EXPECT_EQ(shell->project->data->polys->size(), 1u);
  EXPECT_TRUE(traced("Polygons for an image that is not open dropped: s1"));
}

}  // namespace
}  // namespace pnd::testing
