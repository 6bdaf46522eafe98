/*
 * Exercises modal dialogs end to end. A test builds a panel whose inputs carry ids, ties it to a
 * record with bindOk, then edits fields by id and presses buttons by caption, and checks the
 * record, the dialog stack and the panel memory. The stack and the memory are global, so the
 * fixture resets both around each test. Later tests cover nested dialogs, progress boxes,
 * questions, input blocked behind a dialog and keyboard focus.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gm2d/BoundDialog.h"
#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/NumericInput.h"
#include "platform/gm2d/PanelMemory.h"
#include "platform/gm2d/ProgressDialog.h"
#include "platform/gm2d/TextInput.h"
#include "support/ToolkitFixture.h"

namespace gm2d {
namespace {

using settings::Value;
using testing::currentButtons;
using testing::currentRows;
using testing::currentTitle;
using testing::press;
using testing::setField;

// The fixture starts each test with no remembered values and leaves no dialog behind. Its two
// helpers supply one dialog and a matching record, which the tests on closing and remembering
// share.
class DialogTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // Tests use panelMemory() right after this without installing a store, so null stands for a
    // fresh, working memory rather than none.
    setPanelMemory(nullptr);
  }
  void TearDown() override {
    // Some tests end with a dialog still open, and its callback may point at locals of the
    // finished test body. It is closed here, while the toolkit is still up, and Ok is never
    // pressed on it.
    closeAllDialogs();
    setPanelMemory(nullptr);
    ToolkitTest::TearDown();
  }

  // The "Select By" dialog: filter from a combo, two integer inputs.
  std::shared_ptr<Dialog> showSelectBy(Value record, int* okCalls) {
    // The ids set below must equal the record's field names, because bindOk has nothing else to
    // pair an input with a field.
    auto panel = Panel::create("Select By");
    panel->addLabelUI("Filter", ComboBox::create({"Verified", "All", "Selected", "Good"}, 0, "filter"));
    auto countMin = NumericInput::create(0, true, 0, 1e9, 1);
    countMin->id = "countMin";
    panel->addLabelUI("Count Minimum", countMin);
    // The lower bound is -1, not 0, so the -1 that the label offers and the record starts with is
    // a valid entry.
    auto countMax = NumericInput::create(-1, true, -1, 1e9, 1);
    countMax->id = "countMax";
    panel->addLabelUI("Count Maximum (or -1)", countMax);
    // The record arrives by value, yet tests read the results through their own variable: copies
    // of an object Value share their fields. The last argument is the key under which the panel
    // memory keeps the values.
    return bindOk(panel, record, [okCalls] { ++*okCalls; }, "selectBy");
  }
  // Builds a new object on each call, so a "Good" or a 20 seen at a later opening can't have
  // leaked from an earlier record and must come from the panel memory.
  static Value selectByRecord() {
    Value r = Value::object();
    r.setField("filter", "Verified");
    r.setField("countMin", 0);
    r.setField("countMax", -1);
    return r;
  }
};

TEST_F(DialogTest, OkCopiesBackClosesAndRunsTheCallbackOnce) {
  // "Clear Label": the integer `label` takes the combo position.
  Value record = Value::object();
  record.setField("label", 0);
  record.setField("filter", "Selected");
  int calls = 0;
  auto panel = Panel::create("Clear Label");
  panel->addLabelUI("Class", ComboBox::create({"none", "capped", "open", "pollen"}, 0, "label"));
  panel->addLabelUI("Filter", ComboBox::create({"Selected", "All", "Unverified"}, 0, "filter"));
  bindOk(panel, record, [&] {
    ++calls;
    // The callback already finds no current dialog, so it may open another one without that one
    // being closed by this Ok.
    EXPECT_EQ(currentDialog(), nullptr);  // closed before the callback
  });
  EXPECT_EQ(currentTitle(), "Clear Label");
  EXPECT_EQ(currentRows(), (std::vector<std::string>{"Class", "Filter"}));
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Ok"});
  // Position 2 is "open", and the record gets the number 2. The filter's record field holds a
  // string, so there the chosen text comes back instead.
  ASSERT_TRUE(setField("label", Value(2)));
  ASSERT_TRUE(setField("filter", Value("Unverified")));
  ASSERT_TRUE(press("Ok"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(record.field("label").asInt(), 2);
  EXPECT_EQ(record.field("filter").asString(), "Unverified");
  // With the dialog gone, press finds no button and returns false, so the callback can't run a
  // second time.
  EXPECT_FALSE(press("Ok"));
  EXPECT_EQ(calls, 1);
}

// Runs the same checks for Escape, the close box and closeDialog(). Each round takes a new record
// and counter, so a failure in one can't hide in the next.
TEST_F(DialogTest, AnyOtherCloseRunsNothingAndChangesNothing) {
  struct Case {
    const char* how;
  } cases[] = {{"escape"}, {"closeBox"}, {"closeDialog"}};
  for (auto c : cases) {
    Value record = selectByRecord();
    int calls = 0;
    auto dialog = showSelectBy(record, &calls);
    // Without this edit the record would still read "Verified" even if closing did copy values
    // back, and the check would prove nothing.
    setField("filter", Value("Good"));
    std::string how = c.how;
    if (how == "escape") {
      typeKey(nme::Keyboard::ESCAPE);
    } else if (how == "closeBox") {
      // The close box is looked up by a path that starts with the name of the frame's first child.
      // A wrong path or type gives null, which the assertion catches before the box is used.
      auto box = std::dynamic_pointer_cast<Button>(dialog->frame()->find(dialog->frame()->getChildAt(0)->name + "/closeBox"));
      ASSERT_TRUE(box);
      // click takes stage coordinates, so a point just inside the button's corner is converted
      // first.
      nme::Point p = box->localToGlobal(nme::Point(2, 2));
      click(p.x, p.y);
    } else {
      closeDialog();
    }
    EXPECT_EQ(currentDialog(), nullptr) << how;
    EXPECT_EQ(calls, 0) << how;
    EXPECT_EQ(record.field("filter").asString(), "Verified") << how;
    EXPECT_TRUE(panelMemory()->get("selectBy").isNull()) << how;
  }
}

// Opens the dialog three times. The first is closed unsaved, so the second still shows "Verified";
// the second is confirmed with Good, 5 and 20, so the third shows those although its record holds
// the defaults.
TEST_F(DialogTest, RememberedValuesReturnAtTheNextOpeningAndAreStoredOnlyOnOk) {
  int calls = 0;
  showSelectBy(selectByRecord(), &calls);
  setField("filter", Value("Good"));
  setField("countMin", Value(5));
  closeDialog();  // not stored
  showSelectBy(selectByRecord(), &calls);
  EXPECT_EQ(testing::getField("filter", Value("")).asString(), "Verified");
  setField("filter", Value("Good"));
  setField("countMin", Value(5));
  setField("countMax", Value(20));
  press("Ok");

  Value record = selectByRecord();
  showSelectBy(record, &calls);
  EXPECT_EQ(testing::getField("filter", Value("")).asString(), "Good");
  EXPECT_EQ(testing::getField("countMin").asInt(), 5);
  EXPECT_EQ(testing::getField("countMax").asInt(), 20);
  // Ok without any edit still copies the shown values: countMax in the record goes from -1 to 20.
  // The count ends at 2 because the first opening was closed without Ok.
  press("Ok");
  EXPECT_EQ(record.field("countMax").asInt(), 20);
  EXPECT_EQ(calls, 2);
  Value stored = panelMemory()->get("selectBy");
  EXPECT_EQ(stored.field("filter").asString(), "Good");
  EXPECT_EQ(stored.field("countMin").asInt(), 5);
}

// Each stored field is checked on its own, and a bad one leaves the record's value showing. The
// two rounds cover an unknown text, a number out of range, and values of the wrong kind.
TEST_F(DialogTest, StoredValuesOfTheWrongKindOrRangeAreIgnored) {
  Value stored = Value::object();
  stored.setField("filter", "Unknown");  // not a choice
  stored.setField("countMin", -3);       // below the minimum 0
  stored.setField("countMax", "12");     // a string for a number
  panelMemory()->set("selectBy", stored);
  int calls = 0;
  showSelectBy(selectByRecord(), &calls);
  EXPECT_EQ(testing::getField("filter", Value("")).asString(), "Verified");
  EXPECT_EQ(testing::getField("countMin").asInt(), 0);
  EXPECT_EQ(testing::getField("countMax").asInt(), -1);
  closeDialog();

  stored = Value::object();
  // The combo has four choices, at positions 0 to 3, so 7 names none of them and "Verified" stays.
  stored.setField("filter", 7);  // a position outside the list
  stored.setField("countMax", true);
  panelMemory()->set("selectBy", stored);
  showSelectBy(selectByRecord(), &calls);
  EXPECT_EQ(testing::getField("filter", Value("")).asString(), "Verified");
  EXPECT_EQ(testing::getField("countMax").asInt(), -1);
}

// A store that fails must not end the program: the dialog still works.
TEST_F(DialogTest, FailingPanelStoreIsTracedAndTheDialogWorks) {
  // Both directions throw, so opening the dialog meets the failing get and pressing Ok meets the
  // failing set.
  struct Broken : PanelMemory {
    Value get(const std::string&) override { throw std::runtime_error("disk gone"); }
    void set(const std::string&, const Value&) override { throw std::runtime_error("disk gone"); }
  };
  setPanelMemory(std::make_shared<Broken>());
  int calls = 0;
  Value record = selectByRecord();
  showSelectBy(record, &calls);
  setField("countMin", Value(3));
  press("Ok");
  // The failed store stops neither the callback nor the copy into the record; just the remembering
  // is lost.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(record.field("countMin").asInt(), 3);
}

// Two dialogs are stacked, and each logs its title on closing, so the log shows which one closed
// and in what order.
TEST_F(DialogTest, TheStackClosesOnlyTheCurrentDialog) {
  std::vector<std::string> closed;
  auto first = Dialog::create(Panel::create("First"));
  first->onClose = [&] { closed.push_back("First"); };
  first->show();
  auto second = Dialog::create(Panel::create("Second"));
  second->onClose = [&] { closed.push_back("Second"); };
  second->show();
  EXPECT_EQ(currentDialog(), second);
  EXPECT_EQ(currentDialog()->pane(), second->pane());

  // Dialog::close on a covered dialog does nothing, and onClose isn't run. ProgressDialog::close,
  // tested below, does remove its dialog from under another.
  first->close();  // not current: nothing
  EXPECT_EQ(dialogStack().size(), 2u);
  EXPECT_TRUE(closed.empty());
  closeDialog();
  EXPECT_EQ(closed, std::vector<std::string>{"Second"});
  EXPECT_EQ(currentDialog(), first);
  first->close();
  EXPECT_EQ(closed, (std::vector<std::string>{"Second", "First"}));
  closeDialog();  // nothing left
  EXPECT_EQ(closed.size(), 2u);
}

// Work queued with a progress dialog open closes its own dialog even when an
// error box was shown meanwhile; closing "the current dialog" would close
// the error box instead.
TEST_F(DialogTest, ClosingAGivenDialogLeavesTheOthers) {
  auto progress = ProgressDialog::create("Reading");
  progress->show(true, false);
  auto error = messageBox("Error", "Could not read catalog");
  EXPECT_EQ(currentDialog(), error);
  // The error box is on top, so it is what closes here, and the progress dialog becomes current
  // again.
  closeDialog();  // the queued job's "close the current dialog"
  EXPECT_EQ(currentDialog(), progress->dialog());
  messageBox("Error", "again");
  // The stack holds the progress dialog below and the second error box above. Closing takes out
  // the lower one, so one entry remains and its title is "Error".
  progress->close();  // closes its own
  EXPECT_EQ(currentTitle(), "Error");
  EXPECT_EQ(dialogStack().size(), 1u);
}

// The first dialog gets no action, so it has no button and Escape can't dismiss it; it stays until
// close() is called. The second gets one and shows Cancel.
TEST_F(DialogTest, ProgressDialogOffersCancelOnlyWithAnAction) {
  auto plain = ProgressDialog::create("Export");
  plain->show(true, false);
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Progress"});
  EXPECT_TRUE(currentButtons().empty());
  EXPECT_FALSE(plain->dialog()->autoClose());
  // No close box and Escape does nothing.
  typeKey(nme::Keyboard::ESCAPE);
  EXPECT_EQ(currentDialog(), plain->dialog());
  // The default maximum is 100, so 50 gives exactly 0.5. The 150 below would give 1.5 and is held
  // at 1.
  plain->update(50);
  EXPECT_EQ(plain->bar()->fraction(), 0.5);
  plain->update(150);
  EXPECT_EQ(plain->bar()->fraction(), 1);
  plain->close();

  int cancels = 0;
  auto withCancel = ProgressDialog::create("Backup", "Progress", "", 100, [&] { ++cancels; });
  withCancel->show(true, false);
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Cancel"});
  press("Cancel");
  EXPECT_EQ(cancels, 1);
}

TEST_F(DialogTest, QuestionsShowTheirButtonsInOrderAndCloseFirst) {
  std::vector<std::string> ran;
  showQuestion("Save Changes", "Save changes to hive 12?",
               {{"Save Changes", [&] { ran.push_back("save"); }},
                {"Discard Changes", [&] { ran.push_back("discard"); }},
                {"Cancel", nullptr}});
  EXPECT_EQ(currentButtons(), (std::vector<std::string>{"Save Changes", "Discard Changes", "Cancel"}));
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Save changes to hive 12?"});
  // Cancel has a null action: pressing it just closes the dialog, and neither of the other two
  // callbacks runs.
  press("Cancel");
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(currentDialog(), nullptr);
  messageBox("Note", "Done");
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Ok"});
  press("Ok");
  EXPECT_EQ(currentDialog(), nullptr);
}

// Modal: presses outside the top dialog and keys reach nothing behind it.
TEST_F(DialogTest, InputOutsideTheTopDialogIsDropped) {
  int stageDowns = 0, stageKeys = 0, behindClicks = 0;
  auto l1 = stage->addEventListener(nme::MouseEvent::MOUSE_DOWN, [&](nme::Event&) { ++stageDowns; });
  auto l2 = stage->addEventListener(nme::KeyboardEvent::KEY_DOWN, [&](nme::Event&) { ++stageKeys; });
  auto behind = Button::create("Behind", [&] { ++behindClicks; });
  // The button covers the point (10, 10) that is clicked twice: once while the message box is
  // open, and once after it has closed.
  behind->getLayout()->setRect(0, 0, 60, 30);
  stage->addChild(behind);
  messageBox("Note", "Modal");
  click(10, 10);
  EXPECT_EQ(behindClicks, 0);
  EXPECT_EQ(stageDowns, 0);
  typeKey(nme::Keyboard::V);
  EXPECT_EQ(stageKeys, 0);
  // Its own button still works.
  auto ok = currentDialog()->pane()->buttons()[0];
  nme::Point p = ok->localToGlobal(nme::Point(3, 3));
  click(p.x, p.y);
  EXPECT_EQ(currentDialog(), nullptr);
  // The same click now counts, which shows that the earlier zero came from the open dialog and not
  // from a misplaced button.
  click(10, 10);
  EXPECT_EQ(behindClicks, 1);
}

TEST_F(DialogTest, TextInputBindsByIdAndGetsTheFocus) {
  Value depthData = Value::object();
  depthData.setField("textVal", "1200");
  auto panel = Panel::create("Create Point");
  panel->addLabelUI("Depth", TextInput::create("", "textVal"));
  std::string got;
  // The callback reads the record, not the input, so it also proves that the values are copied
  // before it runs.
  bindOk(panel, depthData, [&] { got = depthData.field("textVal").asString(); });
  EXPECT_EQ(testing::getField("textVal", Value("")).asString(), "1200");
  // No click or takeFocus comes first, so the opening itself must focus the field with the caret
  // at its end: "1200" loses its last 0, and the 5 makes "1205".
  typeKey(nme::Keyboard::BACKSPACE);
  host->text("5");
  press("Ok");
  EXPECT_EQ(got, "1205");
}

// Presses that take the focus from the field leave it in the dialog: keys
// still stop there and Escape still closes it.
TEST_F(DialogTest, PressesKeepTheFocusInTheTopDialog) {
  // Counts the keys that get past the dialog to the stage. It has to stay 0 until the dialog has
  // closed.
  int stageKeys = 0;
  auto l = stage->addEventListener(nme::KeyboardEvent::KEY_DOWN, [&](nme::Event&) { ++stageKeys; });
  auto panel = Panel::create("Create Point");
  auto input = TextInput::create("", "textVal");
  panel->addLabelUI("Depth", input);
  Value record = Value::object();
  record.setField("textVal", "");
  bindOk(panel, record, [] {});
  ASSERT_EQ(stage->focus(), input->field());
  auto frame = currentDialog()->frame();
  struct Case {
    const char* where;
    nme::Point at;
  } cases[] = {
      {"outside the dialog", nme::Point(2, 2)},
      {"on the dialog's title", frame->localToGlobal(nme::Point(3, 3))},
  };
  for (const Case& c : cases) {
    // Each case starts with the focus in the field, so the second doesn't depend on where the
    // first click left it.
    input->takeFocus();
    click(c.at.x, c.at.y);
    // Stops here when nothing has the focus, since the next line takes the focused object's
    // pointer.
    ASSERT_TRUE(stage->focus()) << c.where;
    EXPECT_TRUE(frame->contains(stage->focus().get())) << c.where;
    typeKey(nme::Keyboard::V);
    EXPECT_EQ(stageKeys, 0) << c.where;
  }
  // The Escape that closes the dialog is used up by it, so the stage doesn't hear that key either.
  typeKey(nme::Keyboard::ESCAPE);
  EXPECT_EQ(currentDialog(), nullptr);
  EXPECT_EQ(stageKeys, 0);
  // With the dialog gone, the stage hears keys again.
  typeKey(nme::Keyboard::V);
  EXPECT_EQ(stageKeys, 1);
}

TEST_F(DialogTest, PanePaneBestSizeCanBeWidened) {
  auto panel = Panel::create("Batch Processing");
  panel->addLabelUI("Processing:", TextLabel::create("processing..."));
  panel->addTextButton("Stop", [] {});
  panel->addTextButton("Hide", [] { closeDialog(); });
  Size best = panel->getPane()->getBestSize();
  double desired = 0.7 * stage->stageWidth();
  // If the pane were already this wide, the test would pass without any widening, so that is ruled
  // out first.
  ASSERT_GT(desired, best.width);
  // Set before the dialog is created, so its frame is laid out from the widened size. The height
  // keeps its natural value.
  panel->getPane()->setBestSize(desired, best.height);
  auto d = Dialog::create(panel);
  d->show();
  EXPECT_GE(d->frame()->widgetWidth(), desired);
  EXPECT_EQ(currentButtons(), (std::vector<std::string>{"Stop", "Hide"}));
  press("Hide");
  EXPECT_EQ(currentDialog(), nullptr);
}

}  // namespace
}  // namespace gm2d
