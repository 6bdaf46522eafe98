// Every label edit as one named step: its name, what do, undo and redo
// leave, and how each run refreshes the view.

#include <functional>

#include "ProjectFixture.h"

namespace projecttest {
namespace {

// Runs the session's edit methods on sample labels and checks the history, the labels and the view
// refreshes they leave. The table-driven tests open a new session for each case, so no case sees
// another's steps. A Snapshot taken before and after an edit holds object addresses beside the
// type lists, which binds undo and redo to the same objects and not just to equal values. The
// refreshes list gathers the flag of each refresh call: Clear stands for true, Keep for false and
// None for no call at all.
enum Refresh { Clear, Keep, None };

// One row of the table below. The check runs twice, after the edit and after its redo, so it may
// only test what a redo brings back too.
struct StepCase {
  const char* label;
  std::function<void(Project&)> edit;
  const char* step;  // the name read back from the history
  Refresh refresh;
  std::function<void(const Data&)> check;  // after do (and after redo)
};

// Each row must leave exactly one step, whatever number of calls its edit makes. To cover a new
// edit, add a row with its step name and the refresh it causes; the loop at the end does the rest.
TEST_F(ProjectTest, EveryEditIsOneStepThatUndoAndRedoReplay) {
  auto p1 = nme::Point::make(1, 1);
  auto p2 = nme::Point::make(2, 2);
  auto newVertices = poly({{7, 7}, {8, 7}, {8, 8}});
  auto imported = std::make_shared<PointList>(PointList{nme::Point::make(3, 3), nme::Point::make(4, 4)});
  auto text = TextPoint::make(9, 9, "20");
  const StepCase cases[] = {
      {"deleteLast", [](Project& p) { p.deleteLast(); }, "Delete Last Point", Clear,
       [](const Data& d) {
         // The sample has six points, and the type list has to shrink with the point list because
         // the two are matched by index.
         EXPECT_EQ(d.points->size(), 5u);
         EXPECT_EQ(d.pointTypes->size(), 5u);
       }},
      {"deletePolyPoint of a quadrilateral", [](Project& p) { p.deletePolyPoint(0, 1); }, "Delete Point", Keep,
       [](const Data& d) {
         // Vertex 1 of four goes, so the old vertex 2 at (10, 10) moves down to index 1.
         ASSERT_EQ((*d.polys)[0]->size(), 3u);
         EXPECT_EQ((*(*d.polys)[0])[1]->x, 10);
         EXPECT_EQ((*(*d.polys)[0])[1]->y, 10);
       }},
      {"deletePolyPoint of a triangle", [](Project& p) { p.deletePolyPoint(1, 0); }, "Delete Polygons", Clear,
       [](const Data& d) {
         // A triangle cannot lose a vertex and stay a polygon, so the whole polygon goes, under
         // the name of a polygon deletion and with the clearing refresh. Its type goes with it: 0,
         // 2, 1 becomes 0, 1.
         EXPECT_EQ(d.polys->size(), 2u);
         EXPECT_EQ(*d.polyTypes, (IntList{0, 1}));
       }},
      {"setScale0", [](Project& p) { p.setScale0(4.5, gm2d::Ado::ALL); }, "Set Separation Size", Keep,
       [](const Data& d) { EXPECT_EQ(d.scale0, 4.5); }},
      {"setScale1", [](Project& p) { p.setScale1(33, gm2d::Ado::ALL); }, "Set Object Size", Keep,
       [](const Data& d) { EXPECT_EQ(d.scale1, 33); }},
      {"dragPolyPoint",
       [&](Project& p) {
         // Two drag calls on the same vertex share one open step, which finishEdit closes. The
         // last point object passed, p2, is itself the new vertex.
         p.dragPolyPoint(2, 3, p1);
         p.dragPolyPoint(2, 3, p2);
         p.finishEdit();
       },
       "Drag Point", Keep, [&](const Data& d) { EXPECT_EQ((*(*d.polys)[2])[3], p2); }},
      {"dragTextPoint",
       [&](Project& p) {
         // Unlike a polygon vertex, the text point stays the same object and takes over the
         // coordinates, so the check reads x and y instead of comparing with p2.
         p.dragTextPoint(1, p1);
         p.dragTextPoint(1, p2);
         p.finishEdit();
       },
       "Drag Text", Clear,
       [](const Data& d) {
         EXPECT_EQ((*d.textPoints)[1]->x, 2);
         EXPECT_EQ((*d.textPoints)[1]->y, 2);
       }},
      {"deletePointsText", [](Project& p) { p.deletePointsText({2, 5}, {1}); }, "Delete Points", Clear,
       [](const Data& d) {
         // Indices 2 and 5 are removed from both points and types; the types left are those of the
         // old points 0, 1, 3 and 4.
         EXPECT_EQ(d.points->size(), 4u);
         EXPECT_EQ(*d.pointTypes, (IntList{0, 1, 0, 1}));
         EXPECT_EQ(d.textPoints->size(), 1u);
       }},
      {"deletePointsText of text points only", [](Project& p) { p.deletePointsText({}, {0}); }, "Delete Points",
       Clear, [](const Data& d) { EXPECT_EQ(d.textPoints->size(), 1u); }},
      {"deletePolyText of both", [](Project& p) { p.deletePolyText({0, 2}, {0}); }, "Delete", Clear,
       [](const Data& d) {
         // Polygons 0 and 2 go, so of the types 0, 2, 1 only the middle one is left. Polygons and
         // text share one step here, which is why its name is the plain "Delete".
         EXPECT_EQ(d.polys->size(), 1u);
         EXPECT_EQ(*d.polyTypes, (IntList{2}));
         EXPECT_EQ(d.textPoints->size(), 1u);
       }},
      {"deletePolys", [](Project& p) { p.deletePolys({1}); }, "Delete Polygons", Clear,
       [](const Data& d) { EXPECT_EQ(d.polys->size(), 2u); }},
      {"deleteText", [](Project& p) { p.deleteText({0, 1}); }, "Delete Text", Clear,
       [](const Data& d) { EXPECT_TRUE(d.textPoints->empty()); }},
      {"rollPolys", [](Project& p) { p.rollPolys({0, 2}); }, "Roll Polygons", Keep,
       [](const Data& d) {
         EXPECT_EQ((*(*d.polys)[0])[0]->x, 10);
         EXPECT_EQ((*(*d.polys)[2])[3]->x, 40);
       }},
      {"addPoly", [](Project& p) { p.addPoly(*poly({{1, 1}, {2, 1}, {2, 2}}), 3); }, "Add Polygon", Clear,
       [](const Data& d) {
         EXPECT_EQ(d.polys->size(), 4u);
         EXPECT_EQ(d.polyTypes->back(), 3);
       }},
      {"setPolyType", [](Project& p) { p.setPolyType(0, 5); }, "Set Polygon Type", Clear,
       [](const Data& d) { EXPECT_EQ(*d.polyTypes, (IntList{5, 2, 1})); }},
      {"setPolyPoints", [&](Project& p) { p.setPolyPoints(1, newVertices); }, "Set Polygon Points", Clear,
       [&](const Data& d) { EXPECT_EQ((*d.polys)[1], newVertices); }},
      {"addText", [&](Project& p) { p.addText(text); }, "Add Text", Clear,
       [&](const Data& d) { EXPECT_EQ(d.textPoints->back(), text); }},
      {"clearText", [](Project& p) { p.clearText(); }, "Clear Text", Clear,
       [](const Data& d) { EXPECT_EQ(d.textPoints, nullptr); }},
      {"setImageClass", [](Project& p) { p.setImageClass("b"); }, "Set Class", None,
       [](const Data& d) { EXPECT_EQ(d.imageClass, "b"); }},
      {"setImageClass to none", [](Project& p) { p.setImageClass(std::nullopt); }, "Set Class", None,
       [](const Data& d) { EXPECT_EQ(d.imageClass, std::nullopt); }},
      {"addPoint", [&](Project& p) { p.addPoint(p1, 2); }, "Add Point", Clear,
       [&](const Data& d) {
         // The session keeps the very point object it was given, not a copy.
         EXPECT_EQ(d.points->back(), p1);
         EXPECT_EQ(d.pointTypes->back(), 2);
       }},
      {"setPoints", [&](Project& p) { p.setPoints(imported); }, "Import Results", Clear,
       [&](const Data& d) {
         // The caller's list itself becomes the point list. With no types passed, a matching list
         // is made with a 0 for each of the two points.
         EXPECT_EQ(d.points, imported);
         EXPECT_EQ(*d.pointTypes, (IntList{0, 0}));
       }},
      {"setProcessRect", [](Project& p) { p.setProcessRect(std::make_shared<nme::Rectangle>(1, 2, 3, 4)); },
       "Set processing rect", Clear, [](const Data& d) { EXPECT_EQ(d.get_mainRect()->width, 3); }},
      {"setProcessCircle", [](Project& p) { p.setProcessCircle(std::make_shared<Circle>(0, 0, 4, 0)); },
       "Set processing circle", Clear, [](const Data& d) { EXPECT_EQ(d.get_mainCircle()->x1, 4); }},
      {"clearPolys", [](Project& p) { p.clearPolys(); }, "Clear Polygons", Clear,
       [](const Data& d) {
         // Clearing drops both lists to null instead of leaving them empty, so readers of the
         // labels must allow for a missing list.
         EXPECT_EQ(d.polys, nullptr);
         EXPECT_EQ(d.polyTypes, nullptr);
       }},
      {"setPolyTypes",
       [&](Project& p) {
         p.setPolyTypes(std::make_shared<PolyList>(PolyList{newVertices}), std::make_shared<IntList>(IntList{4}),
                        "Import Polygons");
       },
       "Import Polygons", Clear, [](const Data& d) { EXPECT_EQ(*d.polyTypes, (IntList{4})); }},
  };
  // The steps run in order edit, undo, redo, with a snapshot on each side of the edit: undo is
  // compared with the first and redo with the second.
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto project = open(sample());
    // This reference stays good through undo and redo because these edits change the labels object
    // in place. setData swaps the object instead, so it does not belong in this table.
    const Data& d = *project->data;
    const Snapshot before(d);
    c.edit(*project);
    const Snapshot after(d);
    c.check(d);
    EXPECT_EQ(project->ado->stepCount(), 1u);
    EXPECT_EQ(project->ado->undoText, c.step);
    // At most one flag is expected: {true} for Clear, {false} for Keep and an empty list for None.
    const std::vector<bool> expected =
        c.refresh == None ? std::vector<bool>{} : std::vector<bool>{c.refresh == Clear};
    // Stops the case when a refresh was due and none came, before the undo and redo checks add
    // failures of their own.
    ASSERT_FALSE(refreshes.empty() && c.refresh != None);
    // Only the last flag counts, since an edit made of several calls, such as a drag, may refresh
    // more than once.
    EXPECT_EQ(refreshes.empty() ? std::vector<bool>{} : std::vector<bool>{refreshes.back()}, expected);

    // Emptied so that the next comparison sees the refreshes of the undo alone; the same is done
    // again before the redo.
    refreshes.clear();
    EXPECT_EQ(project->ado->undo(), c.step);
    EXPECT_EQ(Snapshot(d), before);
    EXPECT_EQ(refreshes.empty() ? std::vector<bool>{} : std::vector<bool>{refreshes.back()}, expected);

    refreshes.clear();
    EXPECT_EQ(project->ado->redo(), c.step);
    EXPECT_EQ(Snapshot(d), after);  // the same objects, the added polygon's copy too
    c.check(d);
    EXPECT_EQ(refreshes.empty() ? std::vector<bool>{} : std::vector<bool>{refreshes.back()}, expected);
  }
}

// An edit that would leave the labels as they are must not push a step, or the user would meet an
// undo that does nothing visible. It must not refresh the view either.
TEST_F(ProjectTest, EditsThatChangeNothingRecordNothing) {
  struct Case {
    const char* label;
    std::function<void(Data&)> prepare;
    std::function<void(Project&)> edit;
  };
  const Case cases[] = {
      {"deleteLast without points", [](Data& d) { d.points = nullptr; }, [](Project& p) { p.deleteLast(); }},
      {"deleteLast on an empty list", [](Data& d) { d.points->clear(), d.pointTypes->clear(); },
       [](Project& p) { p.deleteLast(); }},
      {"setImageClass with the present class", [](Data&) {}, [](Project& p) { p.setImageClass("a"); }},
      {"setImageClass none on none", [](Data& d) { d.imageClass.reset(); },
       [](Project& p) { p.setImageClass(std::nullopt); }},
      {"clearText without a list", [](Data& d) { d.textPoints = nullptr; }, [](Project& p) { p.clearText(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto data = sample();
    // The labels are changed before the session opens, so the preparation is not part of the
    // history and the step count starts at 0.
    c.prepare(*data);
    auto project = open(data);
    const Snapshot before(*project->data);
    c.edit(*project);
    EXPECT_EQ(project->ado->stepCount(), 0u);
    EXPECT_FALSE(project->ado->undoText);
    EXPECT_TRUE(refreshes.empty());
    EXPECT_EQ(Snapshot(*project->data), before);
  }
}

// The step is named by which of the two index lists has entries, and is recorded even if both are
// empty. With neither polygons nor texts chosen the name falls to "Delete Text".
TEST_F(ProjectTest, DeletionNamesFollowWhatWasSelected) {
  struct Case {
    IndexList polys, texts;
    const char* name;
  };
  const Case cases[] = {
      {{0}, {}, "Delete Polygons"}, {{}, {1}, "Delete Text"}, {{0}, {1}, "Delete"}, {{}, {}, "Delete Text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto project = open(sample());
    project->deletePolyText(c.polys, c.texts);
    EXPECT_EQ(project->ado->undoText, c.name);
    EXPECT_EQ(project->ado->stepCount(), 1u);
  }
  // The view's delete-by-label with no matching polygon, and no lists at all.
  auto project = open(Data::make());
  // An empty polygon list gets the same name as an empty deletePolyText call above, not "Delete
  // Polygons".
  project->deletePolys({});
  EXPECT_EQ(project->ado->undoText, "Delete Text");
  project->deletePointsText({}, {});
  EXPECT_EQ(project->ado->undoText, "Delete Points");
  // Undoing a deletion of nothing must cope with labels that have no lists, and must not create
  // them: both are still null afterwards.
  EXPECT_EQ(project->ado->undo(), "Delete Points");
  EXPECT_EQ(project->data->polys, nullptr);
  EXPECT_EQ(project->data->points, nullptr);
}

// This setter works outside the history: the new vertex object is stored and the view refreshed
// once with false, but no step is opened, so undo cannot take the change back.
TEST_F(ProjectTest, SetPolyPointReplacesTheVertexWithoutAStep) {
  auto project = open(sample());
  auto p = nme::Point::make(3, 4);
  project->setPolyPoint(0, 2, p);
  EXPECT_EQ((*(*project->data->polys)[0])[2], p);
  EXPECT_EQ(project->ado->stepCount(), 0u);
  EXPECT_FALSE(project->ado->hasBegun());
  EXPECT_EQ(refreshes, std::vector<bool>{false});
}

// Between beginEdit and finishEdit, deletions called with the join flag add themselves to the open
// step. That step keeps the name given to beginEdit instead of the deletions' own names.
TEST_F(ProjectTest, EraserSetsJoinIntoOneStepUndoneTogether) {
  auto project = open(sample());
  const Snapshot before(*project->data);
  project->beginEdit("Erase Points");
  project->deletePointsText({4}, {}, true);
  project->deletePolyText({0}, {1}, true);
  // Indices count against the lists as the earlier calls left them. Point 4 is gone, so 0 and 1
  // take six points down to three; text 1 is gone, so index 0 is the last one left.
  project->deletePointsText({0, 1}, {0}, true);
  project->finishEdit();
  EXPECT_EQ(project->ado->stepCount(), 1u);
  EXPECT_EQ(project->ado->undoText, "Erase Points");
  EXPECT_EQ(project->data->points->size(), 3u);
  EXPECT_TRUE(project->data->textPoints->empty());
  // Taken before the undo, as the state the redo has to reach again, object for object.
  const Snapshot erased(*project->data);
  project->ado->undo();
  EXPECT_EQ(Snapshot(*project->data), before);
  project->ado->redo();
  EXPECT_EQ(Snapshot(*project->data), erased);
}

// A deletion removes from the last listed index to the first, each against
// the list as it is then; whatever the order of its list, its undo puts
// every object back where it was and its redo removes the same ones again.
TEST_F(ProjectTest, DeletionsInAnyIndexOrderAreUndoneExactly) {
  struct Case {
    const char* label;
    std::function<void(Project&)> edit;
    // What remains, by the original indices of the six points, three
    // polygons and two text points.
    std::vector<int> points, polys, texts;
  };
  // Each row can be traced by hand from the last index to the first. For {3, 0, 2}: removing 2
  // leaves 0, 1, 3, 4, 5, removing 0 leaves 1, 3, 4, 5, and index 3 is then the old point 5, so 1,
  // 3, 4 remain. For polygons {1, 0}: 0 goes first, then index 1 is the old polygon 2, and only
  // polygon 1 remains.
  const Case cases[] = {
      // [3, 1] removes 1, then the point that moved to 3 (at 4 before).
      {"points descending", [](Project& p) { p.deletePointsText({3, 1}, {}); }, {0, 2, 3, 5}, {0, 1, 2}, {0, 1}},
      {"points repeated", [](Project& p) { p.deletePointsText({1, 1}, {}); }, {0, 3, 4, 5}, {0, 1, 2}, {0, 1}},
      {"points unordered, texts repeated", [](Project& p) { p.deletePointsText({3, 0, 2}, {0, 0}); }, {1, 3, 4},
       {0, 1, 2}, {}},
      {"polygons descending", [](Project& p) { p.deletePolys({1, 0}); }, {0, 1, 2, 3, 4, 5}, {1}, {0, 1}},
      {"polygons repeated", [](Project& p) { p.deletePolyText({0, 0}, {1}); }, {0, 1, 2, 3, 4, 5}, {2}, {0}},
      {"erased with the join flag",
       [](Project& p) {
         // The same index rule has to hold when the caller opened the step: 2 goes first, and
         // index 4 is then the old point 5.
         p.beginEdit("Erase Points");
         p.deletePointsText({4, 2}, {}, true);
         p.finishEdit();
       },
       {0, 1, 3, 4}, {0, 1, 2}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto project = open(sample());
    const Data& d = *project->data;
    const Snapshot before(d);
    c.edit(*project);
    // Picks the objects at the given original indices out of the first snapshot, so the
    // comparisons below are by address.
    auto kept = [](const std::vector<const void*>& all, const std::vector<int>& at) {
      std::vector<const void*> out;
      for (int i : at) out.push_back(all[size_t(i)]);
      return out;
    };
    const Snapshot after(d);
    EXPECT_EQ(after.points, kept(before.points, c.points));
    EXPECT_EQ(after.polys, kept(before.polys, c.polys));
    EXPECT_EQ(after.texts, kept(before.texts, c.texts));
    // Types are checked by the same original indices, because an entry removed at a different
    // place would give the remaining objects wrong types without changing any count.
    std::vector<int> types;
    for (int i : c.points) types.push_back(before.pointTypes[size_t(i)]);
    EXPECT_EQ(after.pointTypes, types);
    types.clear();
    for (int i : c.polys) types.push_back(before.polyTypes[size_t(i)]);
    EXPECT_EQ(after.polyTypes, types);
    // The single undo below can restore everything only if the deletion made exactly one step.
    ASSERT_EQ(project->ado->stepCount(), 1u);
    project->ado->undo();
    EXPECT_EQ(Snapshot(d), before);
    project->ado->redo();
    EXPECT_EQ(Snapshot(d), after);
  }
}

// The join flag needs a step opened by beginEdit. Without one the call throws, and it must do so
// before it removes anything, since a removal with no step could not be undone.
TEST_F(ProjectTest, AJoinedDeletionWithoutAnOpenStepFailsAndChangesNothing) {
  auto project = open(sample());
  const Snapshot before(*project->data);
  for (bool polys : {false, true}) {
    try {
      if (polys)
        project->deletePolyText({0}, {}, true);
      else
        project->deletePointsText({0}, {}, true);
      // Reached only if the deletion returned normally.
      ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
      // Index and argument errors also derive from logic_error, so the message is compared to be
      // sure the history raised this one.
      EXPECT_STREQ(e.what(), "add without begin");
    }
  }
  EXPECT_EQ(Snapshot(*project->data), before);
  EXPECT_EQ(project->ado->stepCount(), 0u);
  EXPECT_TRUE(refreshes.empty());
}

// A phase decides whether a value makes a step of its own or joins the open one: ALL stands alone,
// consecutive updates share a step, and END closes it.
TEST_F(ProjectTest, ScaleStepsFollowThePhasesOfTheValueField) {
  using gm2d::Ado;
  auto project = open(sample());
  project->setScale0(11, Ado::ALL);
  EXPECT_EQ(project->ado->stepCount(), 1u);
  EXPECT_FALSE(project->ado->hasBegun());

  // BEGIN is a complete step of its own; the updates open a second one that
  // keeps the value from before them.
  project->setScale0(12, Ado::BEGIN);
  project->setScale0(13, Ado::UPDATE);
  project->setScale0(14, Ado::UPDATE);
  // The flags combine: the value 15 is applied first as an update and the step is then closed.
  project->setScale0(15, Ado::UPDATE | Ado::END);
  // One step for 11, one for 12 and one for 13 to 15 together, so undo goes from 15 straight to 12
  // and then to 11.
  EXPECT_EQ(project->ado->stepCount(), 3u);
  EXPECT_EQ(project->data->scale0, 15);
  project->ado->undo();
  EXPECT_EQ(project->data->scale0, 12);
  project->ado->undo();
  EXPECT_EQ(project->data->scale0, 11);
  project->ado->redo();
  project->ado->redo();
  EXPECT_EQ(project->data->scale0, 15);

  // Updates of the other value close the open step of this one.
  project->setScale1(30, Ado::UPDATE);
  project->setScale0(16, Ado::UPDATE);
  project->setScale0(17, Ado::UPDATE | Ado::END);
  // Three steps before, one for the 30 closed by the switch to the other value, and one for 16 and
  // 17. The undo takes back only the last, so scale1 keeps 30.
  EXPECT_EQ(project->ado->stepCount(), 5u);
  EXPECT_EQ(project->ado->undoText, "Set Separation Size");
  project->ado->undo();
  EXPECT_EQ(project->data->scale0, 15);
  EXPECT_EQ(project->data->scale1, 30);
}

// However many moves a drag has, its undo goes back to the state before the first and its redo to
// the state after the last.
TEST_F(ProjectTest, DragsRestoreWhereTheyBegan) {
  auto project = open(sample());
  const auto startVertex = (*(*project->data->polys)[0])[2];
  nme::PointRef last;
  // The assignment inside the call keeps hold of the latest point object, because the redo has to
  // put back that object and not an equal one.
  for (int i = 0; i < 20; ++i) project->dragPolyPoint(0, 2, last = nme::Point::make(i, i));
  EXPECT_TRUE(project->ado->hasBegun());
  project->finishEdit();
  EXPECT_EQ(project->ado->stepCount(), 1u);
  EXPECT_EQ(project->ado->undoText, "Drag Point");
  project->ado->undo();
  EXPECT_EQ((*(*project->data->polys)[0])[2], startVertex);
  project->ado->redo();
  EXPECT_EQ((*(*project->data->polys)[0])[2], last);
  // Moves, undo and redo of a vertex drag all refresh with false; a single true among them fails
  // the test.
  EXPECT_TRUE(std::all_of(refreshes.begin(), refreshes.end(), [](bool f) { return !f; }));

  // The text point is moved in place: the undo needs a copy of where it was.
  const TextPointRef text = (*project->data->textPoints)[0];
  for (int i = 0; i < 5; ++i) project->dragTextPoint(0, nme::Point::make(100 + i, 200));
  project->finishEdit();
  // The last of the five moves, 100 + 4. The object fetched before the drag shows it, as the list
  // still holds that same object.
  EXPECT_EQ(text->x, 104);
  project->ado->undo();
  EXPECT_EQ((*project->data->textPoints)[0], text);
  EXPECT_EQ(text->x, 5);
  EXPECT_EQ(text->y, 20);
  project->ado->redo();
  EXPECT_EQ(text->x, 104);
}

// Indices are checked before anything changes. The sample has three polygons, four vertices in
// polygon 0 and three in polygon 1, six points and two texts, so many rows use the first index
// past the end; others use a negative one. A good index beside a bad one, as in {1, 6}, must not
// be carried out either.
TEST_F(ProjectTest, BadIndicesFailNamingTheEditAndRecordNothing) {
  struct Case {
    const char* op;
    std::function<void(Project&)> edit;
  };
  const auto pt = nme::Point::make(1, 1);
  const Case cases[] = {
      {"deletePolyPoint", [](Project& p) { p.deletePolyPoint(3, 0); }},
      {"deletePolyPoint", [](Project& p) { p.deletePolyPoint(0, 4); }},
      {"deletePolyPoint", [](Project& p) { p.deletePolyPoint(-1, 0); }},
      {"setPolyPoint", [&](Project& p) { p.setPolyPoint(1, 3, pt); }},
      {"dragPolyPoint", [&](Project& p) { p.dragPolyPoint(0, -1, pt); }},
      {"dragTextPoint", [&](Project& p) { p.dragTextPoint(2, pt); }},
      {"deletePointsText", [](Project& p) { p.deletePointsText({1, 6}, {}); }},
      {"deletePointsText", [](Project& p) { p.deletePointsText({}, {0, 2}); }},
      {"deletePolyText", [](Project& p) { p.deletePolyText({3}, {}); }},
      {"deletePolyText", [](Project& p) { p.deletePolyText({0}, {5}); }},
      {"rollPolys", [](Project& p) { p.rollPolys({0, 3}); }},
      {"setPolyType", [](Project& p) { p.setPolyType(3, 1); }},
      {"setPolyPoints", [](Project& p) { p.setPolyPoints(7, poly({{0, 0}})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto project = open(sample());
    const Snapshot before(*project->data);
    try {
      c.edit(*project);
      ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
      // A search for the name that may match only at position 0: the message has to begin with the
      // edit's name, and may go on with details.
      EXPECT_EQ(std::string(e.what()).rfind(c.op, 0), 0u) << e.what();
    }
    EXPECT_EQ(Snapshot(*project->data), before);
    EXPECT_EQ(project->ado->stepCount(), 0u);
    // Matters above all for the drags, which open a step on success; one left open by a failed
    // call would take in later changes.
    EXPECT_FALSE(project->ado->hasBegun());
    EXPECT_TRUE(refreshes.empty());
  }
}

// A missing object fails before anything is recorded: no step is left open
// to be closed by the next edit, whose undo would then also take back a
// change that never happened (the last polygon of the image).
TEST_F(ProjectTest, MissingObjectsFailAndLeaveNoHalfStep) {
  struct Case {
    const char* label;
    std::function<void(Project&)> edit;
  };
  // The hole is in the middle, so looking at the first and last vertex would not find it.
  Polygon withHole{nme::Point::make(0, 0), nullptr, nme::Point::make(5, 5)};
  const Case cases[] = {
      {"addPoly with a missing vertex", [&](Project& p) { p.addPoly(withHole, 1); }},
      {"addPoly merged, with a missing vertex", [&](Project& p) { p.addPoly(withHole, 1, true); }},
      {"addText", [](Project& p) { p.addText(nullptr); }},
      {"addPoint", [](Project& p) { p.addPoint(nullptr); }},
      {"setPolyPoints", [](Project& p) { p.setPolyPoints(0, nullptr); }},
      {"setPoints", [](Project& p) { p.setPoints(nullptr); }},
      {"setData", [](Project& p) { p.setData(nullptr); }},
      {"setPolyPoint", [](Project& p) { p.setPolyPoint(0, 1, nullptr); }},
      {"dragPolyPoint", [](Project& p) { p.dragPolyPoint(0, 1, nullptr); }},
      {"dragTextPoint", [](Project& p) { p.dragTextPoint(1, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto project = open(sample());
    project->rollPolys({0});  // a step the merged edit would join
    const Snapshot before(*project->data);
    refreshes.clear();
    // A missing object is told apart from a bad index by its exception type, invalid_argument
    // instead of out_of_range.
    EXPECT_THROW(c.edit(*project), std::invalid_argument);
    EXPECT_EQ(Snapshot(*project->data), before);
    // The one step is the roll made above; the failed edit neither added a step nor renamed this
    // one.
    EXPECT_EQ(project->ado->stepCount(), 1u);
    EXPECT_EQ(project->ado->undoText, "Roll Polygons");
    EXPECT_FALSE(project->ado->hasBegun());
    EXPECT_TRUE(refreshes.empty());
    // The next edit and its undo leave the labels as they were.
    project->addPoint(nme::Point::make(3, 3));
    // The name shows that the new point got a step of its own. The roll must still be there as a
    // separate step for the undo after it.
    EXPECT_EQ(project->ado->undo(), "Add Point");
    EXPECT_EQ(Snapshot(*project->data), before);
    EXPECT_EQ(project->ado->undo(), "Roll Polygons");
  }
}

// An edit on labels without point lists creates them, and undo takes back only the contents. After
// it the lists are empty, not null, so this undo does not restore the exact earlier state.
TEST_F(ProjectTest, PointListsMadeForAnEditStayAfterItsUndo) {
  for (bool withTypes : {false, true}) {
    SCOPED_TRACE(withTypes);
    auto data = sample();
    data->points = nullptr;
    data->pointTypes = nullptr;
    auto project = open(data);
    auto points = std::make_shared<PointList>(PointList{nme::Point::make(1, 2), nme::Point::make(3, 4)});
    auto types = withTypes ? std::make_shared<IntList>(IntList{2, 1}) : nullptr;
    project->setPoints(points, types);
    // Given types are used as they are, here 2 and 1; without them every point gets type 0.
    EXPECT_EQ(*project->data->pointTypes, withTypes ? *types : IntList({0, 0}));
    if (withTypes) { EXPECT_EQ(project->data->pointTypes, types); }
    project->ado->undo();
    ASSERT_NE(project->data->points, nullptr);
    EXPECT_TRUE(project->data->points->empty());
    ASSERT_NE(project->data->pointTypes, nullptr);
    EXPECT_TRUE(project->data->pointTypes->empty());
  }
  auto data = sample();
  data->points = nullptr;
  data->pointTypes = nullptr;
  auto project = open(data);
  // The same holds for a single added point, which also has to create both lists.
  project->addPoint(nme::Point::make(1, 1));
  project->ado->undo();
  ASSERT_NE(project->data->points, nullptr);
  EXPECT_TRUE(project->data->points->empty());
  EXPECT_TRUE(project->data->pointTypes->empty());
}

// The merge flag lets a polygon edit join the latest finished step, unlike the deletions' join
// flag, which needs an open one. With an empty history the edit makes a step under its own name
// instead of failing.
TEST_F(ProjectTest, MergedPolygonEditsJoinTheMostRecentStep) {
  auto project = open(sample());
  project->addPoly(*poly({{0, 0}, {1, 0}, {1, 1}}), 0, true);
  EXPECT_EQ(project->ado->undoText, "Add Polygon");
  EXPECT_EQ(project->ado->stepCount(), 1u);
  project->ado->undo();
  EXPECT_EQ(project->data->polys->size(), 3u);

  // The undo above emptied the history again, so the next edit, called without the flag, starts
  // the step that the two merged ones join.
  const Snapshot before(*project->data);
  project->setPolyPoints(0, poly({{5, 5}, {6, 5}, {6, 6}, {5, 6}}));
  project->setPolyType(0, 1, true);
  project->addPoly(*poly({{0, 0}, {1, 0}, {1, 1}}), 4, true);
  EXPECT_EQ(project->ado->stepCount(), 1u);
  // The step keeps the name of the edit that began it; the merged type change and added polygon do
  // not show in the undo text.
  EXPECT_EQ(project->ado->undoText, "Set Polygon Points");
  EXPECT_EQ(project->data->polys->size(), 4u);
  // One undo has to reverse all three edits, back to the original vertices, type and polygon
  // count.
  project->ado->undo();
  EXPECT_EQ(Snapshot(*project->data), before);
}

// A polygon just drawn, then edited: undo both and redo both, and every
// state comes back.  The edits that keep the polygon object itself (a vertex
// deleted, an eraser stroke) must meet the polygon the redo put back.
TEST_F(ProjectTest, EditsOfAnAddedPolygonAreRedoneOnIt) {
  const struct Case {
    const char* edit;
    std::function<void(Project&, int)> run;  // on the polygon at the index
  } cases[] = {
      {"deletePolyPoint", [](Project& p, int i) { p.deletePolyPoint(i, 1); }},
      {"dragPolyPoint",
       [](Project& p, int i) {
         p.dragPolyPoint(i, 2, nme::Point::make(70, 70));
         p.finishEdit();
       }},
      {"rollPolys", [](Project& p, int i) { p.rollPolys({i}); }},
      {"setPolyType", [](Project& p, int i) { p.setPolyType(i, 4); }},
      {"setPolyPoints", [](Project& p, int i) { p.setPolyPoints(i, poly({{1, 1}, {2, 1}, {2, 2}})); }},
      {"deletePolys", [](Project& p, int i) { p.deletePolys({i}); }},
      {"an eraser stroke that keeps the polygon",
       [](Project& p, int i) {
         // As the view's eraser does it: the vertex list written in place.
         const PolygonRef target = (*p.data->polys)[size_t(i)];
         // Both lists are copies made before the change. kept leaves out vertex 1 of the four, and
         // old is what the undo writes back.
         const Polygon old = *target, kept{old[0], old[2], old[3]};
         p.beginEdit("Erase Points");
         // Both functions hold the polygon object itself, not its index. They work after undo and
         // redo only if redoing the addition puts this same object back into the list.
         p.ado->addDo([target, kept] { *target = kept; }, [target, old] { *target = old; });
         p.finishEdit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    auto project = open(sample());
    const Data& d = *project->data;
    // States are kept as JSON, so they compare by value: 0 is the sample, 1 has the added polygon
    // and 2 the edit on top.
    std::vector<std::string> states{d.toJson()};
    project->addPoly(*poly({{60, 60}, {80, 60}, {80, 80}, {60, 80}}), 1);
    states.push_back(d.toJson());
    for (int round = 0; round < 2; ++round) {
      if (round == 0) {
        // The sample has three polygons, so the added one is at index 3.
        c.run(*project, 3);
        states.push_back(d.toJson());
      }
      // Holds in both rounds, as the redo loop of the first brings both steps back. The second
      // round makes no edit and replays the same steps, to catch a replay that works only once.
      ASSERT_EQ(project->ado->stepCount(), 2u);
      // The decrement in the condition makes k run 1, 0 for three states: the current last state
      // is skipped, and each undo is compared with the one before it.
      for (size_t k = states.size() - 1; k-- > 0;) {
        ASSERT_TRUE(project->ado->undo());
        EXPECT_EQ(d.toJson(), states[k]) << "undone to state " << k << " in round " << round;
      }
      // Starts at 1 because the undo loop ended at state 0, and each redo leads to the next state.
      for (size_t k = 1; k < states.size(); ++k) {
        ASSERT_TRUE(project->ado->redo());
        EXPECT_EQ(d.toJson(), states[k]) << "redone to state " << k << " in round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace projecttest
