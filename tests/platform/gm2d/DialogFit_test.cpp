// Dialogs with texts larger than the window stay inside it: the text wraps
// or is cut, the buttons stay in view and answer a click.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/FileChooser.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/ProgressDialog.h"
#include "platform/gm2d/TextInput.h"
#include "platform/nme/FileDialogs.h"
#include "support/ToolkitFixture.h"

namespace gm2d {
namespace {

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// A path of 1500 characters without a blank.
const std::string kLongPath = repeated("/hive-frames-2024", 90) + "/report.csv";
const std::string kLongSentence = repeated("The brood frame photograph could not be read. ", 30);
std::string manyLines() {
  std::string out;
  for (int i = 0; i < 120; ++i) out += "Called from a C function line " + std::to_string(i) + "\n";
  return out;
}

class DialogFitTest : public testing::ToolkitTest {
 protected:
  void TearDown() override {
    closeAllDialogs();
    nme::setFileDialogProvider(nullptr);
    ToolkitTest::TearDown();
  }

  struct Box {
    double left, top, right, bottom;
  };
  static Box stageBox(const Widget& w) {
    const nme::Point a = w.localToGlobal(nme::Point(0, 0));
    const nme::Point b = w.localToGlobal(nme::Point(w.widgetWidth(), w.widgetHeight()));
    return {a.x, a.y, b.x, b.y};
  }
  static bool inside(const Box& in, const Box& out) {
    return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
  }

  // The current dialog lies in the window and so does each of its buttons.
  void expectInWindow() {
    host->step();
    auto d = currentDialog();
    ASSERT_TRUE(d);
    const Box window{0, 0, double(stage->stageWidth()), double(stage->stageHeight())};
    const Box frame = stageBox(*d->frame());
    EXPECT_TRUE(inside(frame, window)) << frame.left << "," << frame.top << " " << frame.right << ","
                                       << frame.bottom;
    ASSERT_FALSE(d->pane()->buttons().empty());
    for (auto& b : d->pane()->buttons()) {
      SCOPED_TRACE(b->getText());
      const Box box = stageBox(*b);
      EXPECT_GT(box.right - box.left, 10);
      EXPECT_TRUE(inside(box, frame)) << box.left << "," << box.top << " " << box.right << "," << box.bottom;
    }
    for (auto& child : d->pane()->children())
      if (auto text = std::dynamic_pointer_cast<ReadOnlyText>(child)) {
        EXPECT_TRUE(inside(stageBox(*text), frame));
      }
    // The title bar's close box, when the dialog has one.
    int boxes = 0;
    for (auto& part : d->frame()->children())
      if (auto container = std::dynamic_pointer_cast<nme::DisplayObjectContainer>(part))
        if (auto box = std::dynamic_pointer_cast<Widget>(container->getChildByName("closeBox"))) {
          ++boxes;
          EXPECT_TRUE(inside(stageBox(*box), frame)) << "close box";
        }
    EXPECT_EQ(boxes, d->autoClose() ? 1 : 0);
  }
  // A click through the stage at the middle of the button with that text.
  void clickButton(const std::string& label) {
    auto d = currentDialog();
    ASSERT_TRUE(d);
    for (auto& b : d->pane()->buttons())
      if (b->getText() == label) {
        const nme::Point p = b->localToGlobal(nme::Point(b->widgetWidth() / 2, b->widgetHeight() / 2));
        return click(p.x, p.y);
      }
    FAIL() << "no button " << label;
  }
};

TEST_F(DialogFitTest, LongMessagesAndQuestionsKeepTheirButtonsInTheWindow) {
  struct Case {
    const char* name;
    std::string title, text;
  };
  const std::vector<Case> cases = {
      {"long path", "Error Saving Report", "Could not save \"" + kLongPath + "\""},
      {"long sentence", "Save Dataset", kLongSentence},
      {"many lines", "An Error Has Occurred", manyLines()},
      {"long title", repeated("Corvane Is Scanning ", 20), "Please wait while scan completes..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messageBox(c.title, c.text);
    EXPECT_EQ(testing::currentRows(), std::vector<std::string>{c.text});  // the text kept whole
    expectInWindow();
    clickButton("Ok");
    EXPECT_EQ(currentDialog(), nullptr);

    std::vector<std::string> ran;
    showQuestion(c.title, c.text,
                 {{"Save Changes", [&] { ran.push_back("save"); }},
                  {"Discard Changes", [&] { ran.push_back("discard"); }},
                  {"Cancel", nullptr}});
    expectInWindow();
    clickButton("Discard Changes");
    EXPECT_EQ(ran, std::vector<std::string>{"discard"});
    EXPECT_EQ(currentDialog(), nullptr);
  }
}

TEST_F(DialogFitTest, ProgressDialogWithLongTextsKeepsCancelInTheWindow) {
  int cancels = 0;
  auto p = ProgressDialog::create("Creating backup of " + kLongPath, "Progress", "Reading " + kLongPath, 100,
                                  [&] { ++cancels; });
  p->show(true, false);
  expectInWindow();
  clickButton("Cancel");
  EXPECT_EQ(cancels, 1);
  p->close();
  // Placed at an eighth of the window when not centred, still inside it.
  auto q = ProgressDialog::create("Export", "Progress", kLongSentence, 100, [&] { ++cancels; });
  q->show(false, false);
  expectInWindow();
  clickButton("Cancel");
  EXPECT_EQ(cancels, 2);
}

// The text wraps at blanks, and a word wider than the dialog between its
// characters, so every line is drawn inside the text's box.
TEST_F(DialogFitTest, TextWrapsInsideTheDialog) {
  for (const std::string& text : {kLongSentence, kLongPath}) {
    messageBox("Note", text);
    host->step();
    std::shared_ptr<ReadOnlyText> shown;
    for (auto& child : currentDialog()->pane()->children())
      if (auto t = std::dynamic_pointer_cast<ReadOnlyText>(child)) shown = t;
    ASSERT_TRUE(shown);
    const auto layout = shown->field()->layout();
    EXPECT_GT(layout.lines.size(), 3u);
    for (double w : layout.widths) EXPECT_LE(w + 2 * nme::TextField::kGutter, shown->widgetWidth());
    std::string joined;
    for (auto& line : layout.lines) joined += line;
    // Only the blank at each break goes.
    EXPECT_EQ(joined.size() + (text == kLongSentence ? layout.lines.size() - 1 : 0), text.size());
    closeAllDialogs();
  }
}

// A text taller than the window is cut there; the wheel scrolls it to its end.
TEST_F(DialogFitTest, ACutTextScrollsWithTheWheel) {
  messageBox("An Error Has Occurred", manyLines());
  host->step();
  std::shared_ptr<ReadOnlyText> shown;
  for (auto& child : currentDialog()->pane()->children())
    if (auto t = std::dynamic_pointer_cast<ReadOnlyText>(child)) shown = t;
  ASSERT_TRUE(shown);
  ASSERT_LT(shown->widgetHeight(), shown->field()->textHeight());
  EXPECT_EQ(shown->scrollY(), 0);
  const nme::Point mid = shown->localToGlobal(nme::Point(20, shown->widgetHeight() / 2));
  for (int i = 0; i < 200; ++i) host->wheel(mid.x, mid.y, -1);
  const double most = shown->field()->textHeight() + 2 * nme::TextField::kGutter - shown->widgetHeight();
  EXPECT_DOUBLE_EQ(shown->scrollY(), most);
  host->wheel(mid.x, mid.y, 1);
  EXPECT_LT(shown->scrollY(), most);
  expectInWindow();
  clickButton("Ok");
  EXPECT_EQ(currentDialog(), nullptr);
}

// The in-app save dialog is taller than this window: its list gives the
// room, the name field keeps its height and "Save" answers.
TEST_F(DialogFitTest, TheSaveDialogFitsASmallWindow) {
  installInAppFileDialogs();
  std::optional<std::string> got;
  nme::saveFileDialog("Export Report", "Export Filename", "/tmp/report.csv", "CSV Files|*.csv", "exportName", 0,
                      [&](std::optional<std::string> r) { got = r; });
  expectInWindow();
  auto name = currentDialog()->pane()->findById("name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->widgetHeight(), name->getLayout()->getBestSize().height);
  clickButton("Save");
  EXPECT_EQ(got, "/tmp/report.csv");
}

// A window made smaller fits a shown dialog into it again.
TEST_F(DialogFitTest, AWindowMadeSmallerFitsTheDialog) {
  messageBox("Error Saving Report", "Could not save \"" + kLongPath + "\"");
  expectInWindow();
  host->resize(260, 160);
  expectInWindow();
  clickButton("Ok");
  EXPECT_EQ(currentDialog(), nullptr);
}

}  // namespace
}  // namespace gm2d
