/*
 * Checks the undo and redo lists of Ado by running steps that set one shared integer and reading
 * it back. A step is made in one call with setDo, or opened with beginEdit, filled with add or
 * addDo and closed with finishEdit. Undo moves a step to the undone list, redo brings it back, and
 * a new step with content empties that list. The fixture also counts calls of onUndoText, which
 * reports changes of the two top names.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/gm2d/Ado.h"

namespace gm2d {
namespace {

// A value edited through steps, and a count of change reports.
struct Fixture : ::testing::Test {
  Ado ado;
  int value = 0;
  int reports = 0;
  void SetUp() override { ado.onUndoText = [this] { ++reports; }; }
  // Captures v by value, so each action keeps its own number however often it is replayed.
  Ado::Action set(int v) { return [this, v] { value = v; }; }
};

TEST_F(Fixture, SetDoRunsAndUndoRedoInStackOrder) {
  ado.setDo("one", set(1), set(0));
  ado.setDo("two", set(2), set(1));
  EXPECT_EQ(value, 2);
  EXPECT_EQ(ado.undoText, "two");
  EXPECT_EQ(ado.undo(), "two");
  EXPECT_EQ(value, 1);
  EXPECT_EQ(ado.undoText, "one");
  EXPECT_EQ(ado.redoText, "two");
  EXPECT_EQ(ado.undo(), "one");
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ado.undo(), std::nullopt);  // empty: nothing changes
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ado.redo(), "one");
  EXPECT_EQ(ado.redo(), "two");
  EXPECT_EQ(value, 2);
  EXPECT_EQ(ado.redo(), std::nullopt);
}

TEST_F(Fixture, EmptyStepIsDroppedAndKeepsRedoList) {
  ado.setDo("one", set(1), set(0));
  ado.undo();
  int before = reports;
  // A step closed without any job must leave no mark: the undone "one" can still be redone and no
  // report is sent.
  ado.beginEdit("nothing");
  EXPECT_TRUE(ado.hasBegun());
  ado.finishEdit();
  EXPECT_FALSE(ado.hasBegun());
  EXPECT_EQ(ado.undone.size(), 1u);
  EXPECT_EQ(ado.edits.size(), 0u);
  EXPECT_EQ(reports, before);
}

TEST_F(Fixture, NewStepEmptiesRedoList) {
  ado.setDo("one", set(1), set(0));
  ado.undo();
  ado.setDo("other", set(5), set(0));
  EXPECT_TRUE(ado.undone.empty());
  EXPECT_EQ(ado.redoText, std::nullopt);
  // Also a step built with beginEdit/addDo.
  ado.undo();
  // The undo just before put "other" on the undone list, so the later check has something to see
  // emptied.
  ado.beginEdit("items");
  ado.addDo(set(7), set(0));
  ado.finishEdit();
  EXPECT_TRUE(ado.undone.empty());
}

TEST_F(Fixture, StepOfSeveralItemsUndoesInReverse) {
  std::string log;
  ado.beginEdit("Erase Points");
  // addDo runs each action at once, giving "abc" before any undo. The undo actions log upper case
  // (c - 32), so "CBA" shows the reverse order.
  for (char c : std::string("abc"))
    ado.addDo([&log, c] { log += c; }, [&log, c] { log += char(c - 32); });
  ado.finishEdit();
  EXPECT_EQ(log, "abc");
  ado.undo();
  EXPECT_EQ(log, "abcCBA");
  ado.redo();
  EXPECT_EQ(log, "abcCBAabc");
}

TEST_F(Fixture, DragIsOneStep) {
  value = 10;
  for (int move = 1; move <= 20; ++move) {
    if (!ado.hasBegun()) {
      ado.beginEdit("Move");
      // This first job carries only the undo, and the moves that follow carry only a do. Undo
      // therefore goes straight back to 10, and redo ends on the last move, 10 + 20 = 30.
      ado.add(nullptr, set(10));  // undo restores the value before the drag
    }
    ado.addDo(set(10 + move), nullptr);
  }
  ado.finishEdit();
  EXPECT_EQ(value, 30);
  EXPECT_EQ(ado.stepCount(), 1u);
  ado.undo();
  EXPECT_EQ(value, 10);
  ado.redo();
  EXPECT_EQ(value, 30);
}

TEST_F(Fixture, MisuseThrows) {
  try {
    ado.add(set(1), set(0));
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "add without begin");
  }
  ado.beginEdit("x");
  try {
    // A missing undo is refused here because no earlier job of the step supplies one, as the first
    // job does in DragIsOneStep.
    ado.add(set(1), nullptr);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Can't continue without undo");
  }
}

TEST_F(Fixture, ContinueEditClosesOtherNamesOnly) {
  ado.beginEdit("a");
  ado.add(set(1), set(0));
  ado.continueEdit("a");
  EXPECT_EQ(ado.edit->jobs.size(), 1u);
  // Another name finishes the open step first. The new "b" is still open, so it is not counted
  // yet.
  ado.continueEdit("b");
  EXPECT_EQ(ado.edit->name, "b");
  EXPECT_EQ(ado.stepCount(), 1u);  // "a" was closed and kept
}

TEST_F(Fixture, MergeJoinsTheNewestStep) {
  ado.setDo("first", set(1), set(0));
  // The last argument merges the job into the newest step, whose name stays; "ignored" is dropped.
  ado.setDo("ignored", set(2), set(1), true);
  EXPECT_EQ(ado.stepCount(), 1u);
  EXPECT_EQ(ado.undoText, "first");
  ado.undo();
  EXPECT_EQ(value, 0);  // one undo takes back both
  // Merge with an empty list opens a new step of the given name.
  Ado fresh;
  fresh.setDo("named", set(3), set(0), true);
  EXPECT_EQ(fresh.undoText, "named");
}

TEST_F(Fixture, EditPhaseContinuesOneStep) {
  ado.editPhase("Size", set(1), set(0), Ado::UPDATE);
  // Later calls replace the do but keep the first undo, so 99 and 98 must never show up in value.
  ado.editPhase("Size", set(2), set(99), Ado::UPDATE);
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(ado.hasBegun());
  ado.editPhase("Size", set(3), set(98), Ado::END);
  EXPECT_FALSE(ado.hasBegun());
  EXPECT_EQ(ado.stepCount(), 1u);
  ado.undo();
  EXPECT_EQ(value, 0);  // the first call's undo
  ado.redo();
  EXPECT_EQ(value, 3);  // the last call's do
  // A BEGIN call after the closed step makes a second one despite the equal name, and leaves
  // nothing open.
  ado.editPhase("Size", set(4), set(3), Ado::BEGIN);
  EXPECT_FALSE(ado.hasBegun());
  EXPECT_EQ(ado.stepCount(), 2u);
}

TEST_F(Fixture, ReportsOnlyWhenATextChanges) {
  ado.setDo("same", set(1), set(0));
  EXPECT_EQ(reports, 1);
  // A second step is added, but the top undo name is still "same" and there is no redo name, so
  // nothing is reported.
  ado.setDo("same", set(2), set(1));
  EXPECT_EQ(reports, 1);  // top names unchanged
  ado.undo();
  EXPECT_EQ(reports, 2);  // redo text appeared
  ado.setDo("same", set(3), set(1));
  EXPECT_EQ(reports, 3);  // redo text gone
}

}  // namespace
}  // namespace gm2d
