// The started program's own file dialogs as a user works them: the window
// has no frame rate and draws only when something asks for a frame, so
// what a key or a click changes in a dialog must ask for one, or the user
// types a folder name and sees nothing.  The dialogs are the in-app ones
// the program's start installs (the other window tests script the answers
// instead), opened from the menu bar.

#include <functional>
#include <string>
#include <vector>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/TextInput.h"
#include "platform/nme/Event.h"
#include "platform/nme/MainThread.h"
#include "tests/pnd/support/DatasetFolder.h"
#include "tests/platform/gm2d/DialogClicks.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

class DialogFramesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    ASSERT_TRUE(settle()) << "the started window rests once drawn";
  }

  // Draws the frames that are due until none is; false when the window
  // keeps asking for frames.
  bool settle() {
    for (int i = 0; i < 20; ++i)
      if (!host->step()) return true;
    return false;
  }

  // The first object of the kind in the dialog on top.
  template <class T>
  static std::shared_ptr<T> inDialog() {
    auto dialog = gm2d::currentDialog();
    return dialog ? findIn<T>(dialog->frame()) : nullptr;
  }
  template <class T>
  static std::shared_ptr<T> findIn(const nme::DisplayObjectRef& object) {
    if (auto hit = std::dynamic_pointer_cast<T>(object)) return hit;
    auto container = std::dynamic_pointer_cast<nme::DisplayObjectContainer>(object);
    for (int i = 0; container && i < container->numChildren(); ++i)
      if (auto hit = findIn<T>(container->getChildAt(i))) return hit;
    return nullptr;
  }

  // The last frame's pixels under the widget.
  std::vector<uint32_t> shownPixels(const gm2d::Widget& widget) const {
    const nme::Point at = widget.localToGlobal(nme::Point(0, 0));
    std::vector<uint32_t> out;
    for (int y = int(at.y); y < int(at.y + widget.widgetHeight()); ++y)
      for (int x = int(at.x); x < int(at.x + widget.widgetWidth()); ++x) out.push_back(host->pixels()->getPixel32(x, y));
    return out;
  }
  void clickAt(nme::Point at) {
    host->mouse("mouseDown", at.x, at.y);
    host->mouse("mouseUp", at.x, at.y);
  }
  // Types a folder into the file dialog's folder field and presses Enter,
  // as a user does.
  void enterFolder(const std::string& path) {
    auto folder = inDialog<gm2d::TextInput>();
    ASSERT_TRUE(folder);
    clickAt(folder->localToGlobal(nme::Point(4, 4)));
    folder->setText("");
    host->text(path);
    host->key(nme::Keyboard::ENTER, true);
    host->key(nme::Keyboard::ENTER, false);
    ASSERT_TRUE(settle());
  }
};

// Each key that edits the folder field asks for the frame that shows it.
TEST_F(DialogFramesTest, TypingInTheScanFolderDialogShowsInTheNextFrame) {
  ASSERT_TRUE(bar().invoke("File/Scan Folder"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(gm2d::testing::currentTitle(), "Create Dataset From Folder");
  auto folder = inDialog<gm2d::TextInput>();
  ASSERT_TRUE(folder);
  clickAt(folder->localToGlobal(nme::Point(folder->widgetWidth() / 2, folder->widgetHeight() / 2)));
  ASSERT_TRUE(settle());
  ASSERT_EQ(host->stage()->focus(), folder->field()) << "the press focuses the field";
  const std::string before = folder->getText();

  struct Edit {
    const char* what;
    std::function<void(nme::HeadlessHost&)> type;
    std::string text;
  } edits[] = {
      {"typed text", [](nme::HeadlessHost& h) { h.text("/frames"); }, before + "/frames"},
      {"Backspace",
       [](nme::HeadlessHost& h) {
         h.key(nme::Keyboard::BACKSPACE, true);
         h.key(nme::Keyboard::BACKSPACE, false);
       },
       before + "/frame"},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    const std::vector<uint32_t> shown = shownPixels(*folder);
    edit.type(*host);
    EXPECT_EQ(folder->getText(), edit.text);
    EXPECT_TRUE(host->step()) << "no frame was asked for";
    EXPECT_NE(shownPixels(*folder), shown) << "the field looks as before";
    EXPECT_TRUE(settle());
  }
}

// A ticked row of the Load dialog (File > Load opens in the storage folder,
// where the sample lies) shows ticked in the next frame.
TEST_F(DialogFramesTest, ATickedPhotographInTheLoadDialogShowsInTheNextFrame) {
  ASSERT_TRUE(bar().invoke("File/Load"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(gm2d::testing::currentTitle(), "Load Image");
  auto list = inDialog<gm2d::ListControl>();
  ASSERT_TRUE(list);
  int row = -1;
  for (int i = 0; i < list->rowCount(); ++i)
    if (list->rowText(i) == "Brood.jpg") row = i;
  ASSERT_GE(row, 0) << "the sample is listed";
  const std::vector<uint32_t> shown = shownPixels(*list);
  clickAt(list->localToGlobal(nme::Point(list->widgetWidth() / 2, (row + 0.5) * list->itemHeight())));
  ASSERT_EQ(list->getMultiSelected().at(size_t(row)), true);
  EXPECT_TRUE(host->step()) << "no frame was asked for";
  EXPECT_NE(shownPixels(*list), shown) << "the list looks as before";
}

// File > Load opens in the storage folder, where the sample lies, until
// photographs are chosen elsewhere: the next File > Load opens where they
// were.  Before, every Load of the session went back to the sample's folder.
TEST_F(DialogFramesTest, TheNextLoadOpensWhereThePhotographsWereChosen) {
  pndtest::DatasetFolder photos({{.name = "a"}, {.name = "b"}});
  auto folderShown = [] { return gm2d::testing::getField("folder", settings::Value("")).asString(); };
  ASSERT_TRUE(bar().invoke("File/Load"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(folderShown(), storage());
  ASSERT_NO_FATAL_FAILURE(enterFolder(photos.folder()));
  auto list = inDialog<gm2d::ListControl>();
  ASSERT_TRUE(list);
  ASSERT_GE(list->rowCount(), 1);
  ASSERT_EQ(list->rowText(0), "a.jpg");
  clickAt(list->localToGlobal(nme::Point(list->widgetWidth() / 2, 0.5 * list->itemHeight())));
  gm2d::testing::clickDialogButton(*host, "Open");
  ASSERT_TRUE(pumpUntil([&] { return app->project && !gm2d::currentDialog(); }, 30));
  ASSERT_TRUE(settle());

  ASSERT_TRUE(bar().invoke("File/Load"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(folderShown(), photos.folder());
  gm2d::testing::clickDialogButton(*host, "Cancel");
}

// A folder without photographs, chosen in the Scan Folder dialog: the scan
// ends with nothing else to draw, and the closed scanning dialog has to ask
// for the frame that takes it away.  Before, "Corvane Is Scanning" stayed on
// the screen for good, its Cancel answering nothing.
TEST_F(DialogFramesTest, TheScanningDialogOfAFolderWithoutPhotographsLeavesTheScreen) {
  pndtest::TempFolder empty;
  ASSERT_TRUE(bar().invoke("File/Scan Folder"));
  ASSERT_TRUE(settle());
  ASSERT_NO_FATAL_FAILURE(enterFolder(empty.path()));
  gm2d::testing::clickDialogButton(*host, "Choose");
  ASSERT_EQ(gm2d::testing::currentTitle(), "Corvane Is Scanning");
  ASSERT_TRUE(settle());
  const auto dialog = gm2d::currentDialog()->frame();
  const std::vector<uint32_t> shown = shownPixels(*dialog);
  ASSERT_TRUE(pumpUntil([&] { return !app->scanner && nme::pendingMainThreadJobs() == 0; }));
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_TRUE(host->step()) << "no frame was asked for";
  EXPECT_TRUE(shownPixels(*dialog) != shown) << "the scanning dialog is still on the screen";
}

// A window made smaller than where a dialog stands: the dialog comes back
// into view and its button answers.  Before, it stayed where it was shown,
// out of sight, while its cover took every click in the window.
TEST_F(DialogFramesTest, AWindowMadeSmallerKeepsItsDialogInViewAndAnswering) {
  ASSERT_TRUE(bar().invoke("File/About"));
  ASSERT_TRUE(settle());
  auto dialog = gm2d::currentDialog();
  ASSERT_TRUE(dialog);
  const auto frame = dialog->frame();
  const int width = int(frame->widgetWidth()) + 20, height = int(frame->widgetHeight()) + 20;
  ASSERT_GT(frame->x + frame->widgetWidth(), width) << "the dialog stands beyond the smaller window";
  host->resize(width, height);
  ASSERT_TRUE(settle());
  EXPECT_GE(frame->x, 0);
  EXPECT_GE(frame->y, 0);
  EXPECT_LE(frame->x + frame->widgetWidth(), width);
  EXPECT_LE(frame->y + frame->widgetHeight(), height);
  gm2d::testing::clickDialogButton(*host, "Ok");
  EXPECT_FALSE(gm2d::currentDialog()) << "the dialog's Ok answered";
}

}  // namespace
}  // namespace apptest
