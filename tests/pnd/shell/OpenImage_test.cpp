// The open image: the close question and what each answer writes, runs
// and leaves open; re-opening, Cancel, quitting through the window's close
// button, File > Save, the Undo and Redo texts, the window title, File >
// Load through both dialogs, and failures while opening.

#include "platform/gm2d/Accelerator.h"
#include "platform/gm2d/MenuItem.h"
#include "platform/gm2d/StatusBar.h"
#include "platform/gm2d/TextInput.h"
#include "platform/io/ReplaceFile.h"
#include "platform/nme/FileDialogs.h"
#include "tests/pnd/shell/ImageShellFixture.h"

namespace pnd::testing {
namespace {

class OpenImageTest : public ImageShellTest {
 protected:
  void TearDown() override {
    nme::setFileDialogProvider(nullptr);
    ImageShellTest::TearDown();
  }
  // A fresh shell with source 0 open and a point added, its catalog given
  // a path; answers the catalog's path.
  std::string openFirstWithAPoint(bool coco) {
    dropShell();
    openFirst(coco);
    if (!coco) dataset->filename = folder->folder() + "/catalog.pndd";
    addPoint();
    return *dataset->filename;
  }
  // A replace hook under which writing that file fails as a full disk does.
  static corvane::io::testing::ReplaceHook failingWritesOf(const std::string& file) {
    return [file](const std::string& target, const std::string&) {
      if (target == file) throw corvane::io::FileError("Could not write file " + target + ": disk full");
    };
  }
  // Source 0 open; a COCO dataset has a catalog path.
  void openFirst(bool coco) {
    makeDataset(3);
    if (coco) {
      dataset->cocoFormat = true;
      dataset->filename = folder->folder() + "/catalog.json";
    }
    open(0);
    dataset->clearDirty();
    dataset->catalogRequests.clear();
  }
  // The catalog writes the shell asks for (forced, so a COCO catalog is
  // written too); saving a label file asks for its own unforced ones.
  std::vector<Dataset::CatalogRequest> forcedWrites() const {
    std::vector<Dataset::CatalogRequest> out;
    for (const auto& r : dataset->catalogRequests)
      if (r.force) out.push_back(r);
    return out;
  }
  // Chooses a file of the dataset folder in the toolkit's open dialog,
  // through the stage.
  void chooseInToolkitDialog(const std::string& fileName) {
    auto dialog = gm2d::currentDialog();
    ASSERT_TRUE(dialog);
    auto name = std::dynamic_pointer_cast<gm2d::TextInput>(dialog->pane()->findById("name"));
    ASSERT_TRUE(name);
    name->setText(fileName);
    answer("Open");
  }
  // File > Load without the multi-image dialog: the file chosen in the
  // toolkit's open dialog.
  void loadThroughTheFallbackDialog(const std::string& fileName) {
    scriptDialogs({}, true);
    shell->defaultLoadPath = folder->folder();
    shell->onLoad();
    chooseInToolkitDialog(fileName);
  }
  std::shared_ptr<nme::ScriptedFileDialogs> scriptDialogs(std::vector<nme::FileDialogAnswer> answers,
                                                          bool refuseImages = false) {
    auto scripted = std::make_shared<nme::ScriptedFileDialogs>();
    scripted->answers = std::move(answers);
    scripted->refuseImages = refuseImages;
    nme::setFileDialogProvider(scripted);
    return scripted;
  }
};

using Catalog = std::vector<Dataset::CatalogRequest>;

TEST_F(OpenImageTest, CloseQuestionAndItsAnswers) {
  enum After { Open, Closed };
  struct Case {
    const char* name;
    bool coco, edited, dirtyBefore, ask;
    const char* answer;  // nullptr: no question expected
    bool labelWritten;
    Catalog catalog;
    bool continued;
    After after;
  } cases[] = {
      {"native clean", false, false, false, true, nullptr, false, {}, true, Closed},
      {"native edited, asked by an open", false, true, false, false, "Save Changes", true, {}, true, Open},
      {"native edited, discard", false, true, false, true, "Discard Changes", false, {}, true, Closed},
      {"native edited, cancel", false, true, false, false, "Cancel", false, {}, false, Open},
      {"coco edited, switching images never asks", true, true, false, false, nullptr, false, {}, true, Closed},
      {"coco edited, exit saves label and catalog", true, true, false, true, "Save Changes", true, {{true, true}},
       true, Open},
      {"coco clean, clean dataset", true, false, false, true, nullptr, false, {}, true, Closed},
      {"coco clean, dirty dataset, discard", true, false, true, true, "Discard Changes", false, {}, true, Closed},
      {"coco edited, cancel", true, true, false, true, "Cancel", false, {}, false, Open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropShell();
    openFirst(c.coco);
    if (c.edited) addPoint();
    if (c.dirtyBefore) dataset->setDirty();
    auto before = shell->project;
    int continued = 0;
    shell->tryCloseProject([&] { ++continued; }, c.ask);
    if (c.answer) {
      EXPECT_EQ(question(), kCloseQuestion);
      EXPECT_EQ(continued, 0);
      answer(c.answer);
    }
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
    EXPECT_EQ(continued, c.continued ? 1 : 0);
    EXPECT_EQ(labelFileWritten(0), c.labelWritten);
    EXPECT_EQ(forcedWrites(), c.catalog);
    EXPECT_EQ(shell->project, c.after == Open ? before : nullptr);
    if (c.coco && c.edited && !c.labelWritten) { EXPECT_TRUE(dataset->isDirty()); }
  }
}

// Discard drops the source's unsaved labels: the next open reads the file.
TEST_F(OpenImageTest, DiscardForgetsTheEdits) {
  openFirst(false);
  addPoint();
  open(1);
  answer("Discard Changes");
  EXPECT_EQ(openIndex(), 1);
  open(0);
  EXPECT_FALSE(shell->project->isEdited());
  EXPECT_EQ(shell->project->sourceInfo->getCount(), 0);
}

// A point put in place of an undone, saved one is an unsaved edit: opening
// another image asks, and Save Changes writes it.
TEST_F(OpenImageTest, AnEditAfterUndoingPastTheSaveIsAsked) {
  openFirst(false);
  addPoint();
  shell->onSave();
  shell->onUndo();
  shell->project->addPoint(std::make_shared<nme::Point>(7, 9));
  open(1);
  EXPECT_EQ(question(), kCloseQuestion);
  answer("Save Changes");
  EXPECT_EQ(openIndex(), 1);
  EXPECT_NE(readFile(source(0)->getDataPath()).find("\"x\": 7"), std::string::npos);
}

// A long session as a user lives it: edits of every kind, the processing
// rectangle and circle set, moved and cleared, a save half-way, then Undo
// back to the opening and Redo to the end.  After every command the labels
// are those of that point of the session, and the image counts as saved
// exactly at the saved point; saved at the end, the image opened again
// shows what was saved.
TEST_F(OpenImageTest, ALongSessionUndoneAndRedoneAcrossASave) {
  openFirst(false);
  host->step();
  const nme::KeyModifiers ctrl{.ctrl = true};
  Project& p = *shell->project;
  const Data& d = *p.data;
  // The labels of a point of the session: the empty point list an undo
  // leaves where there was none is no other labels (the file keeps it).
  auto labels = [](Data copy) {
    if (copy.points && copy.points->empty()) copy.points.reset(), copy.pointTypes.reset();
    return copy.toJson();
  };
  std::vector<std::string> states{labels(d)};
  auto pt = [](double x, double y) { return nme::Point::make(x, y); };
  auto shape = [&](std::initializer_list<std::pair<double, double>> corners) {
    Polygon out;
    for (auto [x, y] : corners) out.push_back(pt(x, y));
    return out;
  };
  const std::vector<std::function<void()>> before = {
      [&] { p.addPoint(pt(10, 10)); },
      [&] { p.addPoint(pt(20, 12), 1); },
      [&] { p.addPoint(pt(30, 14)); },
      [&] { p.setProcessRect(std::make_shared<nme::Rectangle>(2, 3, 40, 30)); },
      [&] { p.addPoly(shape({{5, 5}, {25, 5}, {25, 25}, {5, 25}}), 0); },
      [&] { p.deletePolyPoint(0, 1); },
      [&] {
        for (double x : {6.0, 8.0, 9.5}) p.dragPolyPoint(0, 0, pt(x, 4));
        p.finishEdit();
      },
      [&] { p.addText(TextPoint::make(12, 40, "12.5")); },
      [&] {
        p.dragTextPoint(0, pt(14, 41));
        p.finishEdit();
      },
      [&] { p.setProcessCircle(std::make_shared<Circle>(10, 10, 20, 10)); },
  };
  const std::vector<std::function<void()>> after = {
      [&] { p.setProcessRect(std::make_shared<nme::Rectangle>(7, 8, 40, 30)); },  // moved
      [&] { p.setPolyType(0, 2); },
      [&] { p.addPoly(shape({{30, 30}, {40, 30}, {40, 40}}), 1, true); },
      [&] { p.deletePointsText({0, 2}, {}); },
      [&] {
        p.beginEdit("Erase Points");
        p.deletePointsText({0}, {}, true);
        p.deletePolyText({}, {0}, true);
        p.finishEdit();
      },
      [&] { p.setPoints(std::make_shared<PointList>(PointList{pt(50, 50), pt(52, 55)})); },
      [&] { p.rollPolys({0}); },
      [&] { p.setProcessRect(nullptr); },  // cleared
      [&] { p.setScale0(7, gm2d::Ado::ALL); },
      [&] { p.setImageClass("frame"); },
      [&] { p.deleteLast(); },
  };
  for (const auto& edit : before) edit(), states.push_back(labels(d));
  press('S', ctrl);
  const size_t saved = states.size() - 1;
  ASSERT_FALSE(p.isEdited());
  for (const auto& edit : after) edit(), states.push_back(labels(d));
  ASSERT_EQ(p.ado->stepCount() + 1, states.size() - 1) << "the merged polygon joined its step";
  // The polygon type set before the merged polygon is no state of its own.
  states.erase(states.begin() + ptrdiff_t(saved + 2));

  for (size_t k = states.size() - 1; k > 0; --k) {
    shell->onUndo();
    EXPECT_EQ(labels(d), states[k - 1]) << "after undoing to " << k - 1;
    EXPECT_EQ(p.isEdited(), k - 1 != saved) << k - 1;
  }
  for (size_t k = 1; k < states.size(); ++k) {
    shell->onRedo();
    EXPECT_EQ(labels(d), states[k]) << "after redoing to " << k;
    EXPECT_EQ(p.isEdited(), k != saved) << k;
  }
  press('S', ctrl);
  open(1);
  open(0);
  ASSERT_EQ(openIndex(), 0);
  EXPECT_EQ(labels(*shell->project->data), states.back());
}

// The photograph replaced on disk while its image is open with an unsaved
// point (an editor saving over it): clicking its tile again reads the new
// picture before the question.  Cancel keeps the edits open; discarding
// them later leaves the tile the count and status the label file holds,
// not the dropped ones.
TEST_F(OpenImageTest, APhotographReadAgainWhileEditedKeepsTheSavedSummary) {
  openFirst(false);
  shell->project->save(Data::StatusGood);  // count 0, good
  shell->project->data->status = Data::StatusUnverified;  // as the detector sets it
  addPoint();
  const std::string photo = source(0)->getImagePath();
  const nme::ByteArray bytes = nme::BitmapData::create(80, 60, false, 0xff336699)->encode("png");
  corvane::io::replaceFile(photo, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.length()));
  open(0);
  ASSERT_EQ(question(), kCloseQuestion);
  answer("Cancel");
  EXPECT_EQ(source(0)->srcWidth.load(), 80);  // the new picture was read
  open(1);
  answer("Discard Changes");
  ASSERT_EQ(openIndex(), 1);
  EXPECT_EQ(source(0)->getCount(), 0);
  EXPECT_EQ(source(0)->get_status(), Data::StatusGood);
}

// Labels put in whole (the test command's "Set data"), edited and saved
// are what the image shows when it is opened again, and what a later save
// writes.
TEST_F(OpenImageTest, SavedWholeLabelSetIsWhatTheImageReopensWith) {
  openFirst(false);
  auto whole = Data::make();
  whole->points = std::make_shared<PointList>(PointList{nme::Point::make(11, 12)});
  whole->pointTypes = std::make_shared<IntList>(IntList{0});
  shell->project->setData(whole);
  shell->project->addPoint(std::make_shared<nme::Point>(21, 22));
  shell->onSave();
  open(1);
  open(0);
  ASSERT_TRUE(shell->project->data->points);
  EXPECT_EQ(shell->project->data->points->size(), 2u);
  EXPECT_EQ(source(0)->getCount(), 2);
  shell->project->save(Data::StatusGood);
  EXPECT_EQ(Data::fromJson(source(0)->getDataPath())->points->size(), 2u);
}

// In a COCO dataset an image has no label file: Mark as Good + Go Next
// still marks it, and File > Save writes the mark into the catalog.
TEST_F(OpenImageTest, MarkAsGoodInACocoDatasetMarksTheImage) {
  openFirst(true);
  source(0)->dataPath.clear();
  shell->onSaveNext(Data::StatusGood);
  EXPECT_EQ(openIndex(), 1);
  EXPECT_EQ(source(0)->get_status(), Data::StatusGood);
  shell->onSave();
  std::string catalog = readFile(*dataset->filename);
  std::erase_if(catalog, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  EXPECT_NE(catalog.find(R"("status":3)"), std::string::npos) << catalog;
}

TEST_F(OpenImageTest, ReopeningAndCancel) {
  openFirst(false);
  auto first = shell->project;
  open(0);
  EXPECT_NE(shell->project, first);
  EXPECT_EQ(openIndex(), 0);

  // Cancel keeps the edited image open and shown; the browser has moved on.
  addPoint();
  auto edited = shell->project;
  open(2);
  EXPECT_EQ(question(), kCloseQuestion);
  answer("Cancel");
  EXPECT_EQ(shell->project, edited);
  EXPECT_EQ(shell->recordingView()->project, edited);
  EXPECT_EQ(currentIndex(), 2);
  EXPECT_TRUE(edited->isEdited());

  // Save Changes writes the old image and opens the new one.
  open(1);
  answer("Save Changes");
  EXPECT_EQ(openIndex(), 1);
  EXPECT_TRUE(labelFileWritten(0));
  EXPECT_EQ(shell->recordingView()->project, shell->project);
}

// The window's close button asks as File > Exit does.
TEST_F(OpenImageTest, ClosingTheWindow) {
  struct Case {
    const char* name;
    bool edited;
    const char* answer;
    bool closed, written;
  } cases[] = {
      {"nothing unsaved", false, nullptr, true, false},
      {"cancel", true, "Cancel", false, false},
      {"discard", true, "Discard Changes", true, false},
      {"save", true, "Save Changes", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropShell();
    host = std::make_unique<nme::HeadlessHost>(800, 600, 1);
    nme::Lib::create(nullptr);
    openFirst(false);
    shell->realExit = true;
    if (c.edited) addPoint();
    host->requestClose();
    if (c.answer) {
      EXPECT_EQ(question(), kCloseQuestion);
      EXPECT_FALSE(host->closed());
      answer(c.answer);
    }
    EXPECT_EQ(host->closed(), c.closed);
    EXPECT_EQ(labelFileWritten(0), c.written);
    if (!c.closed) { EXPECT_EQ(openIndex(), 0); }
  }
}

// A label file that cannot be written keeps the edits open: nothing quits.
TEST_F(OpenImageTest, FailedSaveKeepsTheImageOpen) {
  openFirst(false);
  shell->realExit = true;
  addPoint();
  std::filesystem::create_directory(source(0)->getDataPath());  // the write cannot replace a folder
  auto edited = shell->project;
  shell->onExit();
  answer("Save Changes");
  EXPECT_FALSE(host->closed());
  EXPECT_EQ(shell->project, edited);
  EXPECT_TRUE(edited->isEdited());
  EXPECT_TRUE(traced("Could not save"));
  // The same holds for opening another image.
  open(1);
  answer("Save Changes");
  EXPECT_EQ(shell->project, edited);
}

// Ctrl+S while the disk is full: the status bar says so, the edits and
// their history stay, the label file keeps its last saved text and no
// temporary is left; the next save writes everything.
TEST_F(OpenImageTest, FileSaveThatFailsSaysSoAndKeepsTheEditsAndTheOldFile) {
  openFirst(false);
  host->step();
  const nme::KeyModifiers ctrl{.ctrl = true};
  addPoint();
  press('S', ctrl);
  const std::string labelFile = source(0)->getDataPath();
  const std::string saved = readFile(labelFile);
  ASSERT_NE(saved.find("\"x\": 5"), std::string::npos);

  shell->project->addPoint(std::make_shared<nme::Point>(7, 9));
  auto previous = corvane::io::testing::setReplaceHook([](const std::string& target, const std::string&) {
    throw corvane::io::FileError("Could not write file " + target + ": No space left on device");
  });
  press('S', ctrl);
  corvane::io::testing::setReplaceHook(previous);
  EXPECT_EQ(shell->statusBar()->getText().rfind("Could not save : ", 0), 0u) << shell->statusBar()->getText();
  EXPECT_NE(shell->statusBar()->getText().find("No space left on device"), std::string::npos);
  EXPECT_TRUE(shell->project->isEdited());
  EXPECT_EQ(shell->project->data->points->size(), 2u);
  EXPECT_EQ(readFile(labelFile), saved);
  for (const auto& entry : std::filesystem::directory_iterator(folder->folder()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary is left: " << entry.path();

  // Undo and redo over the failed save, then a save that works.
  shell->onUndo();
  EXPECT_EQ(shell->project->data->points->size(), 1u);
  shell->onRedo();
  press('S', ctrl);
  EXPECT_FALSE(shell->project->isEdited());
  EXPECT_NE(readFile(labelFile).find("\"x\": 7"), std::string::npos);
}

// A catalog that cannot be written is said in the status bar; the dataset
// stays changed.  In a COCO dataset, whose labels live there, quitting
// still asks.
TEST_F(OpenImageTest, FileSaveOfACatalogThatFailsSaysSo) {
  for (bool coco : {false, true}) {
    SCOPED_TRACE(coco ? "coco" : "native");
    const std::string catalog = openFirstWithAPoint(coco);
    auto previous = corvane::io::testing::setReplaceHook(failingWritesOf(catalog));
    shell->onSave();
    EXPECT_EQ(shell->statusBar()->getText(), "Could not save : " + catalog);
    EXPECT_TRUE(dataset->isDirty());
    EXPECT_FALSE(std::filesystem::exists(catalog));
    if (coco) {
      // Quitting asks; Save Changes that fails again says so and stays.
      shell->realExit = true;
      shell->statusBar()->setText("");
      shell->onExit();
      EXPECT_EQ(question(), kCloseQuestion);
      answer("Save Changes");
      EXPECT_EQ(shell->statusBar()->getText(), "Could not save : " + catalog);
      EXPECT_FALSE(host->closed());
      EXPECT_TRUE(dataset->isDirty());
    }
    corvane::io::testing::setReplaceHook(previous);
  }
}

// File > Save again once the catalog can be written: the catalog is
// written and the status bar no longer says that it could not be; a label
// file's failure shown after it is left in place.
TEST_F(OpenImageTest, FileSaveOfACatalogThatWorksAfterAFailureTakesTheFailureBack) {
  for (bool coco : {false, true}) {
    SCOPED_TRACE(coco ? "coco" : "native");
    const std::string catalog = openFirstWithAPoint(coco);
    auto previous = corvane::io::testing::setReplaceHook(failingWritesOf(catalog));
    shell->onSave();
    ASSERT_EQ(shell->statusBar()->getText(), "Could not save : " + catalog);
    corvane::io::testing::setReplaceHook(previous);
    shell->onSave();
    EXPECT_TRUE(std::filesystem::exists(catalog));
    EXPECT_FALSE(dataset->isDirty());
    EXPECT_EQ(shell->statusBar()->getText().find("Could not save"), std::string::npos)
        << shell->statusBar()->getText();
  }
}

TEST_F(OpenImageTest, SaveWritesTheLabelsAndTheChangedCatalog) {
  openFirst(false);
  dataset->filename = folder->folder() + "/catalog.pndd";
  shell->projectClose();
  dataset->setDirty();
  shell->onSave();
  EXPECT_EQ(forcedWrites(), (Catalog{{true, true}}));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(labelFileWritten(i));

  open(1);
  addPoint();
  dataset->catalogRequests.clear();
  shell->onSave();
  EXPECT_TRUE(labelFileWritten(1));
  EXPECT_FALSE(shell->project->isEdited());
  EXPECT_EQ(forcedWrites(), (Catalog{{true, true}}));
}

TEST_F(OpenImageTest, UndoAndRedoTexts) {
  openFirst(false);
  shell->undoMenu = gm2d::MenuItem::create("Undo");
  shell->redoMenu = gm2d::MenuItem::create("Redo");
  auto items = [&] {
    return std::vector<std::string>{shell->undoMenu->text + (shell->undoMenu->enabled ? "" : " (off)"),
                                    shell->redoMenu->text + (shell->redoMenu->enabled ? "" : " (off)")};
  };
  addPoint();
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo Add Point", "Redo (off)"}));
  shell->onUndo();
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo (off)", "Redo Add Point"}));
  EXPECT_FALSE(shell->project->isEdited());
  shell->onRedo();
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo Add Point", "Redo (off)"}));
  shell->onSave();
  // The next image has a history of its own, empty: nothing to undo or redo
  // there, whatever the previous image's history held.
  open(1);
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo (off)", "Redo (off)"}));
  addPoint();
  shell->onDeleteLast();
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo Delete Last Point", "Redo (off)"}));
  EXPECT_EQ(shell->project->sourceInfo->getCount(), 0);
  shell->onUndo();
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo Add Point", "Redo Delete Last Point"}));
  // With no image open the items are as the menu starts.
  shell->discardChanges();
  shell->projectClose();
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo", "Redo"}));
}

// An open step that fails, at once or later from the close dialog, is
// traced and shows nothing; the browser still marks the source current.
TEST_F(OpenImageTest, FailingOpenStepIsTracedAtOnceAndLater) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "from the close dialog" : "at once");
    dropShell();
    traces.clear();
    openFirst(false);
    if (later) addPoint();
    shell->recordingView()->failOpen = true;
    open(1);
    if (later) answer("Discard Changes");
    EXPECT_TRUE(traced("Error loading project:cannot show the image"));
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
    EXPECT_EQ(currentIndex(), 1);
  }
}

// Delete reaches the view; a category choice reaches the view and the
// status hint; without an image Delete Last Point does nothing.
TEST_F(OpenImageTest, DeleteAndCategoryReachTheView) {
  build(categories({"a", "b"}));
  calls().clear();
  shell->onDeleteLast();
  shell->onDelete();
  EXPECT_TRUE(traced("PendryApp - onDelete"));
  shell->onLabelInfo(shell->idInfo[1]);
  EXPECT_EQ(shell->labelInfo, shell->idInfo[1]);
  EXPECT_EQ(calls(), (std::vector<std::string>{"view.onDelete", "onLabelInfo(b)", "view.onLabelInfo(b)",
                                               "updateStatus"}));
}

TEST_F(OpenImageTest, WindowTitleEndsWithTheFileName) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"C:\\frames\\hive 12.jpg", "Corvane - hive 12.jpg"},
      {"/data/frames/a.jpg", "Corvane - a.jpg"},
  };
  build(categories({"a"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    shell->projectClose();
    shell->loadSourceInfo(SourceInfo::create({.dataset = Dataset::create(std::nullopt, std::vector<std::string>{}, false),
                                              .imageName = std::string(c.path),
                                              .dataPath = std::string()}));
    EXPECT_EQ(nme::Lib::title(), c.title);
    EXPECT_EQ(shell->getTitle(), "Corvane");
  }
  // Closing leaves the title.
  shell->projectClose();
  EXPECT_EQ(nme::Lib::title(), "Corvane - a.jpg");
}

TEST_F(OpenImageTest, LoadThroughTheMultiImageDialog) {
  openFirst(false);
  auto old = dataset;
  // Nothing chosen: nothing changes.
  auto scripted = scriptDialogs({std::vector<std::string>{}});
  shell->onLoad();
  ASSERT_EQ(scripted->requests.size(), 1u);
  EXPECT_EQ(scripted->requests[0].kind, nme::FileDialogRequest::Kind::Images);
  EXPECT_EQ(scripted->requests[0].title, "Load Image");
  EXPECT_EQ(scripted->requests[0].message, "Select file to process");
  EXPECT_EQ(shell->dataset, old);
  EXPECT_EQ(openIndex(), 0);

  // Three files, while the open image is edited: the question first.
  addPoint();
  const std::vector<std::string> chosen{folder->images[2], folder->images[0], folder->images[1]};
  scriptDialogs({chosen, chosen});
  shell->onLoad();
  EXPECT_EQ(question(), kCloseQuestion);
  answer("Cancel");
  EXPECT_EQ(shell->dataset, old);
  EXPECT_TRUE(shell->project->isEdited());
  shell->onLoad();
  answer("Discard Changes");
  ASSERT_NE(shell->dataset, old);
  ASSERT_EQ(shell->dataset->getFileCount(), 3);
  EXPECT_EQ(shell->srcView->dataset(), shell->dataset);
  EXPECT_EQ(shell->project->sourceInfo, shell->dataset->getSourceList().front());
  EXPECT_EQ(shell->project->sourceInfo->getName(), "s0");
  EXPECT_FALSE(shell->dataset->filename);
  EXPECT_FALSE(labelFileWritten(0));
}

// Without the multi-image dialog the toolkit's open dialog gives one image:
// it opens in a dataset of its own, with no sources and no catalog, so no
// save ever writes over the photograph.
TEST_F(OpenImageTest, LoadThroughTheFallbackDialog) {
  makeDataset(1);
  const std::string photo = folder->images[0];
  const std::string bytes = readFile(photo);
  scriptDialogs({}, true);
  shell->defaultLoadPath = folder->folder();
  shell->onLoad();
  ASSERT_TRUE(gm2d::currentDialog());
  EXPECT_EQ(gm2d::currentDialog()->title(), "Load Image");
  chooseInToolkitDialog("s0.jpg");
  ASSERT_TRUE(shell->project);
  EXPECT_TRUE(shell->project->image);
  EXPECT_NE(shell->dataset, dataset);
  EXPECT_EQ(shell->dataset->getFileCount(), 0);
  EXPECT_FALSE(shell->dataset->filename);
  EXPECT_EQ(nme::Lib::title(), "Corvane - s0.jpg");
  auto opened = shell->project;
  shell->onNext();
  shell->onPrev();
  EXPECT_EQ(shell->project, opened);

  addPoint();
  shell->onSave();
  EXPECT_TRUE(std::filesystem::exists(folder->folder() + "/s0.pndi"));
  addPoint();
  shell->realExit = true;
  shell->onExit();
  answer("Save Changes");
  shell->setDataset(Dataset::create(std::nullopt, std::vector<std::string>{}, false));
  EXPECT_EQ(readFile(photo), bytes);
}

// The fallback dialog's image replaces the dataset: a COCO dataset with
// unsaved labels asks first, as the other ways to another dataset do.
TEST_F(OpenImageTest, LoadThroughTheFallbackDialogAsksForAnUnsavedCocoDataset) {
  for (const char* reply : {"Cancel", "Save Changes"}) {
    SCOPED_TRACE(reply);
    dropShell();
    openFirst(true);
    addPoint();
    loadThroughTheFallbackDialog("s1.jpg");
    EXPECT_EQ(question(), kCloseQuestion);
    answer(reply);
    if (std::string(reply) == "Cancel") {
      EXPECT_TRUE(shell->dataset == dataset);
      EXPECT_EQ(openIndex(), 0);
      EXPECT_TRUE(forcedWrites().empty());
    } else {
      EXPECT_TRUE(shell->dataset != dataset);
      EXPECT_EQ(forcedWrites(), (Catalog{{true, true}}));
      EXPECT_FALSE(dataset->isDirty());
      EXPECT_TRUE(std::filesystem::exists(*dataset->filename));
    }
  }
}

// The fallback dialog's image over unsaved edits: once the question is
// answered, the image opens in its own dataset, which the shell and the
// browser then hold.  Before, that dataset was already gone by the time the
// answer came: the shell was left without a dataset and the browser on the
// closed one, so Next Marked Image and Next Image opened its photographs
// again behind the loaded one.
TEST_F(OpenImageTest, TheFallbackDialogsImageKeepsItsDatasetAfterTheQuestion) {
  for (const char* reply : {"Discard Changes", "Save Changes"}) {
    SCOPED_TRACE(reply);
    dropShell();
    openFirst(false);
    source(1)->set_status(Data::StatusGood);
    addPoint();
    loadThroughTheFallbackDialog("s2.jpg");
    EXPECT_EQ(question(), kCloseQuestion);
    answer(reply);
    ASSERT_TRUE(shell->project);
    auto loaded = shell->project;
    ASSERT_TRUE(shell->dataset);
    EXPECT_TRUE(shell->dataset == loaded->sourceInfo->dataset());
    EXPECT_TRUE(shell->srcView->dataset() == shell->dataset);
    EXPECT_EQ(shell->dataset->getFileCount(), 0);
    shell->onNextMarked();
    shell->onNext();
    shell->onPrev();
    EXPECT_EQ(shell->project, loaded) << "nothing of the closed dataset opens";
  }
}

// A photograph that cannot be read (gone, or damaged) still opens with its
// labels, and the status bar says why the view is empty.
TEST_F(OpenImageTest, AnImageThatCannotBeReadSaysSo) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "damaged");
    dropShell();
    makeDataset(2);
    const std::string path = source(1)->getImagePath();
    if (gone)
      std::filesystem::remove(path);
    else
      std::ofstream(path, std::ios::binary | std::ios::trunc) << "\xff\xd8\xff not the rest of a JPEG";
    open(1);
    EXPECT_EQ(openIndex(), 1);
    EXPECT_FALSE(shell->project->image);
    EXPECT_EQ(shell->statusBar()->getText(), "Could not read image " + path);
    EXPECT_TRUE(traced("Could not read image " + path + ": "));
    open(0);
    EXPECT_TRUE(shell->project->image);
    EXPECT_NE(shell->statusBar()->getText(), "Could not read image " + path);
  }
}

TEST_F(OpenImageTest, BytesThatDoNotDecode) {
  openFirst(false);
  const std::string junk = folder->folder() + "/junk.jpg";
  std::ofstream(junk) << "not an image";
  auto before = shell->project;
  auto oldDataset = shell->dataset;
  scriptDialogs({}, true);
  shell->defaultLoadPath = folder->folder();
  shell->onLoad();
  chooseInToolkitDialog("junk.jpg");
  EXPECT_TRUE(traced("Error loading project:Could not decode image " + junk));
  // The stack follows, one frame per line, starting where it was raised.
  EXPECT_TRUE(traced("ShellProject.cpp")) << ::testing::PrintToString(traces);
  EXPECT_EQ(shell->project, before);
  EXPECT_EQ(shell->dataset, oldDataset);
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
}

// A user's round on the stage: the Create label tool, a click on the image
// adds a point, the tool bar's Undo and Ctrl+Y take it back and forth, the Edit items follow, and
// Next Image asks before it writes the point.  The next image has a history
// of its own: Ctrl+Z there changes nothing.
TEST_F(OpenImageTest, ClickUndoRedoAndNextOnTheStage) {
  TestShell::answers.showLabelView = false;  // the first category is current
  build(categories({"a"}));
  makeDataset(2);
  open(0);
  host->step();
  auto items = [&] {
    return std::vector<std::string>{shell->undoMenu->text + (shell->undoMenu->enabled ? "" : " (off)"),
                                    shell->redoMenu->text + (shell->redoMenu->enabled ? "" : " (off)"),
                                    shell->countField->text};
  };
  auto toolAt = [&](const std::string& name) {
    for (const auto& t : shell->toolbar->tools())
      if (t->name == name) return t->localToGlobal(nme::Point(16, 16));
    ADD_FAILURE() << "no tool " << name;
    return nme::Point();
  };
  EXPECT_EQ(shell->statusBar()->getText(), "Select objects to modify");
  const nme::Point create = toolAt("Create label");
  click(create.x, create.y);
  EXPECT_EQ(shell->statusBar()->getText(), "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase");
  const nme::Point centre = shell->view->localToGlobal(nme::Point(shell->view->viewWidth / 2, shell->view->viewHeight / 2));
  click(centre.x, centre.y);
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo Add Point", "Redo (off)", "1"}));
  const nme::Point undo = toolAt("Undo");
  click(undo.x, undo.y);
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo (off)", "Redo Add Point", "0"}));
  EXPECT_FALSE(shell->project->isEdited());
  press('Y', nme::KeyModifiers{.ctrl = true});
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo Add Point", "Redo (off)", "1"}));

  ASSERT_TRUE(shell->menuBar()->invoke("Source/Next Image"));
  EXPECT_EQ(question(), kCloseQuestion);
  answer("Save Changes");
  EXPECT_EQ(openIndex(), 1);
  ASSERT_TRUE(labelFileWritten(0));
  EXPECT_EQ(Data::fromJson(source(0)->getDataPath())->points->size(), 1u);
  EXPECT_EQ(items(), (std::vector<std::string>{"Undo (off)", "Redo (off)", "0"}));
  press('Z', nme::KeyModifiers{.ctrl = true});
  EXPECT_FALSE(shell->project->isEdited());
  EXPECT_EQ(shell->countField->text, "0");
  ASSERT_TRUE(shell->menuBar()->invoke("Source/Previous Image"));
  EXPECT_EQ(openIndex(), 0) << "nothing was changed on the second image";
  EXPECT_EQ(shell->countField->text, "1");
}

// While the unsaved-edits question shows, the keys of the Source menu start
// no second open: one question, and its answer opens the image asked for.
TEST_F(OpenImageTest, KeysWhileTheQuestionShowsOpenNothingMore) {
  openFirst(false);
  host->step();
  addPoint();
  press(gm2d::KeyCode::PAGE_DOWN);
  ASSERT_EQ(question(), kCloseQuestion);
  const auto asked = gm2d::currentDialog();
  press(gm2d::KeyCode::PAGE_DOWN);
  press('D', nme::KeyModifiers{.ctrl = true});
  EXPECT_EQ(gm2d::currentDialog(), asked);
  answer("Save Changes");
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  EXPECT_EQ(openIndex(), 1);
  EXPECT_TRUE(labelFileWritten(0));
  EXPECT_FALSE(labelFileWritten(1));
}

}  // namespace
}  // namespace pnd::testing
