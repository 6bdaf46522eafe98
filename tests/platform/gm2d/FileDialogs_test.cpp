#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/FileBox.h"
#include "platform/gm2d/FileChooser.h"
#include "platform/gm2d/OpenFileContents.h"
#include "support/ToolkitFixture.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/Preferences.h"

namespace gm2d {
namespace {

namespace fs = std::filesystem;
using settings::Value;
using testing::currentButtons;
using testing::currentTitle;
using testing::press;
using testing::setField;

const std::string kBadName = "bad\xFF.crvs";

class FileDialogTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    nme::setPreferences(nullptr);
    installInAppFileDialogs();
    char tmpl[] = "/tmp/gm2d_files_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root = tmpl;
    fs::create_directory(root + "/sub");
    fs::create_directory(root + "/.hiddenFolder");
    for (const std::string& name : {std::string("a.crvs"), std::string("b.jpg"), std::string("c.PNG"),
                                    std::string(".hidden.crvs"), std::string("notes.txt"), kBadName})
      std::ofstream(root + "/" + name) << "bytes of " << name;
  }
  void TearDown() override {
    closeAllDialogs();
    nme::setFileDialogProvider(nullptr);
    nme::setPreferences(nullptr);
    fs::remove_all(root);
    ToolkitTest::TearDown();
  }
  std::vector<std::string> listed() {
    auto d = currentDialog();
    std::vector<std::string> out;
    if (!d) return out;
    for (auto& child : d->pane()->children())
      if (auto list = std::dynamic_pointer_cast<ListControl>(child))
        for (int i = 0; i < list->rowCount(); ++i) out.push_back(list->rowText(i));
    return out;
  }
  std::shared_ptr<ListControl> list() {
    for (auto& child : currentDialog()->pane()->children())
      if (auto l = std::dynamic_pointer_cast<ListControl>(child)) return l;
    return nullptr;
  }
  std::string root;
};

TEST_F(FileDialogTest, OpenListsFoldersThenMatchingFilesAndAnswersExactBytes) {
  std::optional<std::string> got = "unset";
  nme::openFileDialog("Open Dataset", "", root, "Dataset Files|*.crvs", "datasetname",
                      nme::FileDialogFlags::MUST_EXIST, [&](std::optional<std::string> r) { got = r; });
  EXPECT_EQ(currentTitle(), "Open Dataset");
  EXPECT_EQ(currentButtons(), (std::vector<std::string>{"Up", "Open", "Cancel"}));
  // Folders first, hidden entries hidden, the bad name readable.
  EXPECT_EQ(listed(), (std::vector<std::string>{"sub", "a.crvs", "bad\xEF\xBF\xBD.crvs"}));
  list()->select(2);  // the file with the invalid name
  EXPECT_EQ(testing::getField("name", Value("")).asString(), "bad\xEF\xBF\xBD.crvs");
  press("Open");
  EXPECT_EQ(got, root + "/" + kBadName);
  EXPECT_EQ(nme::rememberedFolder("datasetname"), root);
  EXPECT_EQ(currentDialog(), nullptr);
}

TEST_F(FileDialogTest, MustExistRefusesAMissingFile) {
  std::optional<std::string> got = "unset";
  nme::openFileDialog("Open", "", root, "", "datasetname", nme::FileDialogFlags::MUST_EXIST,
                      [&](std::optional<std::string> r) { got = r; });
  EXPECT_EQ(listed().size(), 6u);  // all files: sub, a, b, bad, c, notes
  setField("name", Value("missing.crvs"));
  press("Open");
  EXPECT_EQ(got, "unset");
  EXPECT_EQ(currentTitle(), "Open");
  press("Cancel");
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(nme::rememberedFolder("datasetname"), "");
}

TEST_F(FileDialogTest, SaveAsksBeforeReplacingAndReturnsThePathAsTyped) {
  std::vector<std::optional<std::string>> got;
  auto save = [&] {
    nme::saveFileDialog("Export", "", root + "/a.crvs", "CSV Files|*.csv", "exportName",
                        nme::FileDialogFlags::SAVE | nme::FileDialogFlags::PROMPT_OVERWRITE |
                            nme::FileDialogFlags::HIDE_READONLY,
                        [&](std::optional<std::string> r) { got.push_back(r); });
  };
  save();
  EXPECT_EQ(testing::getField("name", Value("")).asString(), "a.crvs");
  press("Save");
  EXPECT_EQ(currentTitle(), "Replace File");
  EXPECT_EQ(currentButtons(), (std::vector<std::string>{"Ok", "Cancel"}));
  press("Cancel");  // back to the save dialog
  EXPECT_EQ(currentTitle(), "Export");
  EXPECT_TRUE(got.empty());
  press("Save");
  press("Ok");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], root + "/a.crvs");
  EXPECT_EQ(currentDialog(), nullptr);

  save();
  setField("name", Value("out/report.txt"));  // a name with its own extension is kept
  press("Save");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], root + "/out/report.txt");
  EXPECT_EQ(nme::rememberedFolder("exportName"), root + "/out");
}

// A name typed without an extension gets the one the chosen filter offers;
// a name that has one, or "All Files", keeps the name as typed.
TEST_F(FileDialogTest, SaveAddsTheOfferedExtensionToANameWithoutOne) {
  struct Case {
    const char* filter;
    const char* typed;
    int filterIndex;  // 1: "All Files"
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"CSV Files|*.csv", "report", 0, "/report.csv"},
      {"CSV Files|*.csv", "report.csv", 0, "/report.csv"},
      {"CSV Files|*.csv", "report.CSV", 0, "/report.CSV"},
      {"CSV Files|*.csv", "report.txt", 0, "/report.txt"},
      {"CSV Files|*.csv", "hive.2024", 0, "/hive.2024"},
      {"CSV Files|*.csv", "sub/report", 0, "/sub/report.csv"},
      {"CSV Files|*.csv", "report", 1, "/report"},
      {"Dataset Backup Files(*.zip)|*.zip", "hive backup", 0, "/hive backup.zip"},
      {"Images|*.png;*.jpg", "frame", 0, "/frame.png"},
      {"Everything|*.*", "notes", 0, "/notes"},
      {"", "notes", 0, "/notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " / " + c.typed);
    std::vector<std::optional<std::string>> got;
    nme::saveFileDialog("Export", "", root + "/", c.filter, "exportName", nme::FileDialogFlags::SAVE,
                        [&](std::optional<std::string> r) { got.push_back(r); });
    if (c.filterIndex) {
      ASSERT_TRUE(setField("filter", Value(c.filterIndex)));
    }
    setField("name", Value(c.typed));
    press("Save");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], root + c.expected);
    closeAllDialogs();
  }
}

// The question before replacing a file asks about the name that is written.
TEST_F(FileDialogTest, SaveAsksAboutTheNameWithTheAddedExtension) {
  std::ofstream(root + "/report.csv") << "old";
  std::optional<std::string> got = "unset";
  nme::saveFileDialog("Export", "", root + "/", "CSV Files|*.csv", "exportName",
                      nme::FileDialogFlags::SAVE | nme::FileDialogFlags::PROMPT_OVERWRITE,
                      [&](std::optional<std::string> r) { got = r; });
  setField("name", Value("report"));
  press("Save");
  ASSERT_EQ(currentTitle(), "Replace File");
  EXPECT_NE(testing::currentRows().at(0).find(root + "/report.csv\" already exists."), std::string::npos);
  press("Ok");
  EXPECT_EQ(got, root + "/report.csv");
}

TEST_F(FileDialogTest, FolderDialogListsFoldersAndRemembersTheChoice) {
  std::optional<std::string> got;
  nme::folderDialog("Directory", "", root, [&](std::optional<std::string> r) { got = r; });
  EXPECT_EQ(listed(), std::vector<std::string>{"sub"});
  list()->select(0);  // enters it
  EXPECT_EQ(testing::getField("folder", Value("")).asString(), root + "/sub");
  press("Choose");
  EXPECT_EQ(got, root + "/sub");
  EXPECT_EQ(nme::rememberedFolder("lastDirectory"), root + "/sub");

  // The folder box uses it.
  auto box = FileBox::create("", "directory");
  box->choose();
  EXPECT_EQ(testing::getField("folder", Value("")).asString(), root + "/sub");  // the remembered one
  press("Up");
  press("Choose");
  EXPECT_EQ(box->getText(), root);
}

TEST_F(FileDialogTest, ImageDialogTicksSeveralImages) {
  std::vector<std::string> got;
  EXPECT_TRUE(nme::multiImageDialog("Load Image", "Select file to process", root,
                                    [&](std::vector<std::string> f) { got = f; }));
  EXPECT_EQ(listed(), (std::vector<std::string>{"sub", "b.jpg", "c.PNG"}));
  EXPECT_EQ(testing::currentRows().front(), "Select file to process");
  list()->setMultiSelect({false, true, true});
  press("Open");
  EXPECT_EQ(got, (std::vector<std::string>{root + "/b.jpg", root + "/c.PNG"}));
  EXPECT_EQ(nme::rememberedFolder("imageDirectory"), root);
}

// A folder of a season's photographs holds more files than the list's box
// shows: the rows scroll inside the box (wheel or drag) and nothing of them
// takes a click below it, so every file can be reached and ticked.
// A folder typed into the folder field and not yet entered with Enter is
// the folder the main button answers for: it is what the dialog shows.
// One that does not exist is refused there and then, and nothing is
// answered.
TEST_F(FileDialogTest, TheMainButtonTakesTheTypedFolder) {
  struct Case {
    const char* what;
    bool save;
    const char* typed;
    std::optional<std::string> answer;  // under root; none: no answer yet
  };
  const Case cases[] = {
      {"folder dialog", false, "/sub", "/sub"},
      {"save dialog", true, "/sub", "/sub/report.csv"},
      {"a folder that is not there", false, "/gone", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = std::make_shared<std::optional<std::optional<std::string>>>();
    auto answer = [got](std::optional<std::string> r) { *got = r; };
    if (c.save)
      nme::saveFileDialog("Export", "", root + "/report.csv", "CSV Files|*.csv", "exportName",
                          nme::FileDialogFlags::SAVE, answer);
    else
      nme::folderDialog("Directory", "", root, answer);
    host->step();
    auto field = currentDialog()->pane()->findById("folder");
    ASSERT_TRUE(field);
    const nme::Point in = field->localToGlobal(nme::Point(4, 4));
    click(in.x, in.y);
    typeKey(nme::Keyboard::END);
    host->text(c.typed);
    press(c.save ? "Save" : "Choose");
    if (c.answer) {
      ASSERT_TRUE(*got);
      EXPECT_EQ(**got, root + *c.answer);
    } else {
      EXPECT_FALSE(*got);
      EXPECT_EQ(currentTitle(), "Directory");
      EXPECT_EQ(testing::getField("folder", Value("")).asString(), root);
      press("Cancel");
    }
    EXPECT_EQ(currentDialog(), nullptr);
  }
}

// A folder typed into the folder field as users type them: relative to the
// folder shown (not to the program's working folder), from "~", with "..",
// "." or a trailing "/"; the dialog shows and answers the plain path, and
// "Up" from it goes to the parent at once.
TEST_F(FileDialogTest, TypedFoldersAreReadFromTheFolderShown) {
  fs::create_directories(root + "/sub/deeper");
  struct Case {
    const char* start;  // under root
    std::string typed;
    std::string shown;  // after Enter
    std::string up;     // after "Up"
  } cases[] = {
      {"", "sub", root + "/sub", root},
      {"/sub", "deeper", root + "/sub/deeper", root + "/sub"},
      {"", "sub/", root + "/sub", root},
      {"/sub/deeper", "../", root + "/sub", root},
      {"", "./sub/deeper/../.", root + "/sub", root},
      {"", root + "/sub//deeper/", root + "/sub/deeper", root + "/sub"},
      {"", "~", homeFolder(), fs::path(homeFolder()).parent_path().string()},
      {"/sub/", "", root + "/sub", root},  // a start folder given with a "/" at its end
  };
  // A start folder the program gives relative is read from its working folder.
  const fs::path working = fs::current_path();
  fs::current_path(root);
  std::optional<std::string> started;
  nme::folderDialog("Directory", "", "sub/deeper", [&](std::optional<std::string> r) { started = r; });
  EXPECT_EQ(testing::getField("folder", Value("")).asString(), root + "/sub/deeper");
  fs::current_path(working);
  press("Choose");
  EXPECT_EQ(started, root + "/sub/deeper");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::optional<std::string> got;
    nme::folderDialog("Directory", "", root + c.start, [&](std::optional<std::string> r) { got = r; });
    host->step();
    if (!c.typed.empty()) {
      host->key(nme::Keyboard::A, true, {.ctrl = true});
      host->key(nme::Keyboard::A, false, {.ctrl = true});
      host->text(c.typed);
      typeKey(nme::Keyboard::ENTER);
    }
    EXPECT_EQ(testing::getField("folder", Value("")).asString(), c.shown);
    press("Up");
    EXPECT_EQ(testing::getField("folder", Value("")).asString(), c.up == "" ? "/" : c.up);
    press("Choose");
    EXPECT_EQ(got, c.up == "" ? "/" : c.up);
  }
}

// A folder whose name is not UTF-8 is shown readably; Enter in its folder
// field, untouched, keeps it, and "Choose" answers its exact bytes.
TEST_F(FileDialogTest, EnterKeepsAFolderWhoseNameIsNotUtf8) {
  const std::string bad = root + "/frames\xFF";
  fs::create_directory(bad);
  std::optional<std::string> got;
  nme::folderDialog("Directory", "", bad, [&](std::optional<std::string> r) { got = r; });
  host->step();
  typeKey(nme::Keyboard::ENTER);
  for (auto& child : currentDialog()->pane()->children()) {
    if (auto label = std::dynamic_pointer_cast<TextLabel>(child)) {
      EXPECT_EQ(label->getText().rfind("Not a folder", 0), std::string::npos) << label->getText();
    }
  }
  press("Choose");
  EXPECT_EQ(got, bad);
}

// The folder shown is removed while the dialog is open: "Choose" does not
// answer the folder that is gone, and "Up" still leads out.
TEST_F(FileDialogTest, AFolderRemovedWhileShownIsNotChosen) {
  std::optional<std::optional<std::string>> got;
  nme::folderDialog("Directory", "", root + "/sub", [&](std::optional<std::string> r) { got = r; });
  fs::remove(root + "/sub");
  press("Choose");
  EXPECT_FALSE(got);
  ASSERT_EQ(currentTitle(), "Directory");
  bool said = false;
  for (auto& child : currentDialog()->pane()->children())
    if (auto label = std::dynamic_pointer_cast<TextLabel>(child))
      said = said || label->getText() == "Not a folder: " + root + "/sub";
  EXPECT_TRUE(said) << "the dialog says why nothing was chosen";
  press("Up");
  press("Choose");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, root);
}

// Keys alone: Tab goes from the folder field (which has the keyboard when
// the dialog opens) to the name field, Shift+Tab back, Enter in the name
// field saves.
TEST_F(FileDialogTest, TabMovesBetweenTheFieldsAndEnterSaves) {
  // The answer outlives the test body: a failed check leaves the dialog to
  // the teardown, which answers it.
  auto got = std::make_shared<std::optional<std::optional<std::string>>>();
  nme::rememberFolder("exportName", root);
  nme::saveFileDialog("Export", "", "", "CSV Files|*.csv", "exportName", nme::FileDialogFlags::SAVE,
                      [got](std::optional<std::string> r) { *got = r; });
  host->step();
  EXPECT_EQ(testing::getField("folder", Value("")).asString(), root);
  typeKey(nme::Keyboard::TAB);
  host->text("counts");
  EXPECT_EQ(testing::getField("name", Value("")).asString(), "counts");
  host->key(nme::Keyboard::TAB, true, {.shift = true});
  host->key(nme::Keyboard::TAB, false, {.shift = true});
  typeKey(nme::Keyboard::END);
  host->text("/sub");
  EXPECT_EQ(testing::getField("folder", Value("")).asString(), root + "/sub");
  typeKey(nme::Keyboard::TAB);
  typeKey(nme::Keyboard::ENTER);
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, root + "/sub/counts.csv");
  EXPECT_EQ(currentDialog(), nullptr);
}

class FileDialogWindowTest : public FileDialogTest {
 protected:
  FileDialogWindowTest() { hostWidth = 800, hostHeight = 600; }
};

TEST_F(FileDialogWindowTest, ImageDialogScrollsALongFolderInsideItsBox) {
  const std::string many = root + "/many";
  fs::create_directory(many);
  for (int i = 0; i < 30; ++i) std::ofstream(many + "/frame_" + std::to_string(10 + i) + ".jpg") << i;
  // The answer outlives the test body: a failed check leaves the dialog to
  // the teardown, which answers it.
  auto got = std::make_shared<std::vector<std::string>>();
  ASSERT_TRUE(nme::multiImageDialog("Load Image", "Select file to process", many,
                                    [got](std::vector<std::string> f) { *got = f; }));
  host->step();
  auto l = list();
  ASSERT_EQ(l->rowCount(), 30);
  const double h = l->itemHeight();
  ASSERT_LT(l->widgetHeight(), 30 * h) << "the folder must overflow the box";
  const nme::Point top = l->localToGlobal(nme::Point(0, 0));
  const double bottom = top.y + l->widgetHeight();
  auto ticked = [&] {
    std::vector<int> rows;
    const auto& flags = l->getMultiSelected();
    for (size_t i = 0; i < flags.size(); ++i)
      if (flags[i]) rows.push_back(int(i));
    return rows;
  };

  // Just below the box lie the rows that do not fit: they take no click.
  click(top.x + 4, bottom + 3);
  EXPECT_EQ(ticked(), std::vector<int>{});

  // A drag up scrolls and ticks nothing.
  mouse->press(top.x + 40, bottom - 10);
  mouse->move(top.x + 40, bottom - 60);
  mouse->move(top.x + 40, top.y + 10);
  mouse->release(top.x + 40, top.y + 10);
  EXPECT_EQ(ticked(), std::vector<int>{});

  // The wheel takes the list to its end: the last file is the bottom row
  // of the box.
  host->step();
  for (int i = 0; i < 20; ++i) mouse->wheel(top.x + 40, top.y + 40, -1);
  EXPECT_TRUE(host->step()) << "the scrolled rows are not drawn";
  click(top.x + 40, bottom - h / 2);
  EXPECT_EQ(ticked(), std::vector<int>{29});
  // Back at the top, the first row is the first file.
  for (int i = 0; i < 20; ++i) mouse->wheel(top.x + 40, top.y + 40, 1);
  click(top.x + 40, top.y + h / 2);
  EXPECT_EQ(ticked(), (std::vector<int>{0, 29}));

  // Nothing of the list is drawn below its box.
  host->step();
  auto frame = host->pixels();
  ASSERT_TRUE(frame);
  const uint32_t below = frame->getPixel32(int(top.x) + 10, int(bottom) + 2);
  for (int x = int(top.x) + 4; x < int(top.x) + 40; ++x)
    for (int y = int(bottom) + 2; y < int(bottom) + 7; ++y)
      ASSERT_EQ(frame->getPixel32(x, y), below) << "row text drawn below the box at " << x << "," << y;

  testing::press("Open");
  EXPECT_EQ(*got, (std::vector<std::string>{many + "/frame_10.jpg", many + "/frame_39.jpg"}));
}

TEST_F(FileDialogTest, EscapeCancelsAndAGoneFolderFallsBackHome) {
  nme::preferences()->set("datasetname", root + "/gone");
  std::optional<std::string> got = "unset";
  nme::openFileDialog("Open", "", "", "", "datasetname", 0, [&](std::optional<std::string> r) { got = r; });
  EXPECT_EQ(testing::getField("folder", Value("")).asString(), homeFolder());
  // The focus is on the folder field: Escape there closes the dialog.
  ASSERT_TRUE(stage->focus());
  ASSERT_TRUE(dynamic_cast<TextInput*>(stage->focus()->parent()));
  typeKey(nme::Keyboard::ESCAPE);
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(currentDialog(), nullptr);
}

TEST_F(FileDialogTest, ToolkitOpenAnswersNameAndBytes) {
  std::string name;
  nme::ByteArrayRef bytes;
  openFileContents("Load Image", "Image Files|*.jpg", root, 0, [&](const std::string& n, const nme::ByteArrayRef& b) {
    name = n;
    bytes = b;
  });
  EXPECT_EQ(listed(), (std::vector<std::string>{"sub", "b.jpg"}));
  list()->select(1);
  press("Open");
  EXPECT_EQ(name, root + "/b.jpg");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->toString(), "bytes of b.jpg");
}

TEST(FolderListingTest, NamesFiltersAndUnreadableFolders) {
  EXPECT_EQ(displayName("plain é"), "plain é");
  EXPECT_EQ(displayName("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(displayName("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(filterPatterns("Dataset Backup Files(*.zip)|*.zip"), std::vector<std::string>{"*.zip"});
  EXPECT_EQ(filterPatterns("Images|*.JPG; *.png"), (std::vector<std::string>{"*.jpg", "*.png"}));
  EXPECT_TRUE(filterPatterns("All|*.*").empty());
  EXPECT_EQ(filterDescription("CSV Files|*.csv"), "CSV Files");
  EXPECT_TRUE(matchesPatterns("Photo.JPG", {"*.jpg"}));
  EXPECT_FALSE(matchesPatterns("photo.jpg.txt", {"*.jpg"}));
  FolderListing none = listFolder("/no/such/folder/here", {}, false);
  EXPECT_FALSE(none.readable);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_FALSE(none.error.empty());
}

}  // namespace
}  // namespace gm2d
