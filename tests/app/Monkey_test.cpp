// A seeded random user at the real window: clicks and double clicks
// anywhere (menus and their rows, the tool bar, the navigation pane, the
// browser's tiles, the view, the buttons and fields of any dialog), drags,
// the wheel with and without modifiers, keys and accelerators, typing and
// window resizes, over a scanned folder of photographs of several sizes.
// File dialogs are answered (MonkeyDialogs.h) inside the test's own
// folders.  After every event: no failure dialog, the count field says the
// open image's labels, the title names the open image, the browser's tiles
// are sources of the open dataset, unsaved edits are not lost unasked, a
// saved state shows what its label file holds, and a batch run's end
// leaves counts that agree with the label files; now and then Undo then
// Redo give back the labels shown.  A window closed midway leaves files
// that read back and agree, and the program starts again on them.  At the
// end every dialog can be closed, and every label file and the catalog
// read back.
//
// The suite runs three short fixed streams; long runs are kept out of it
// (DISABLED_): run them with
//   CORVANE_MONKEY_SEEDS=1-40 CORVANE_MONKEY_EVENTS=3000 tests/app_tests
//     --gtest_also_run_disabled_tests --gtest_filter='MonkeyTest.DISABLED_LongRuns'
// (one command, from the build folder, with DISPLAY and the sanitizer
// options as for the suite).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/PopupMenu.h"
#include "platform/json/Json.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "pnd/browser/SourceTile.h"
#include "pnd/browser/SourceView.h"
#include "pnd/labels/Data.h"
#include "tests/app/MonkeyDialogs.h"
#include "tests/app/WindowFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace monkey {

namespace fs = std::filesystem;
using nme::Keyboard;

class MonkeyTest : public WindowTest {
 protected:
  // Photographs of several sizes, two in a sub-folder, scanned into a
  // catalog through the File menu.
  void makePhotos() {
    photos = std::make_unique<pndtest::TempFolder>();
    outputs = std::make_unique<pndtest::TempFolder>();
    struct P {
      const char* name;
      int w, h;
    } const made[] = {{"wide", 900, 400}, {"tall", 300, 700}, {"sub/small", 64, 48}, {"sub/tiny", 3, 2},
                      {"square", 500, 500}};
    for (const P& p : made) {
      fs::create_directories(fs::path(photos->path() + "/" + p.name).parent_path());
      auto b = nme::BitmapData::create(p.w, p.h, false, 0xFF000000u);
      b->fillRect(nme::Rectangle(p.w / 8, p.h / 8, p.w * 3 / 4, p.h * 3 / 4), 0xFF00FF00u);
      for (int i = 1; i < 6; ++i) b->fillRect(nme::Rectangle(p.w * i / 7, p.h / 2, 1, 1), 0xFFFF0000u);
      b->save(photos->path() + "/" + p.name + ".png", "png");
    }
    fs::copy_file(APP_SAMPLE_PHOTO, photos->path() + "/brood.jpg");
    nme::ByteArray().writeFile(photos->path() + "/sub/empty.jpg");  // a damaged photograph
    nme::ByteArray::fromString("not a photograph").writeFile(photos->path() + "/notes.txt");
  }
  void scanPhotos() {
    auto scripted = std::make_shared<nme::ScriptedFileDialogs>();
    scripted->answers.push_back(std::vector<std::string>{photos->path()});
    nme::setFileDialogProvider(scripted);
    ASSERT_TRUE(bar().invoke("File/Scan Folder"));
    ASSERT_TRUE(pumpUntil([&] { return !app->scanner && app->project && nme::pendingMainThreadJobs() == 0; }));
  }

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  double within(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  nme::KeyModifiers mods() {
    const int m = below(8);
    return {.shift = (m & 1) != 0 && below(2) == 0, .ctrl = (m & 2) != 0, .alt = (m & 4) != 0 && below(3) == 0};
  }
  nme::Point anywhere() {
    const auto s = host->stage();
    return {within(0, s->stageWidth()), within(0, s->stageHeight())};
  }
  nme::Point inWidget(const gm2d::Widget& w) {
    return w.localToGlobal(nme::Point(within(1, std::max(2.0, w.widgetWidth() - 1)),
                                      within(1, std::max(2.0, w.widgetHeight() - 1))));
  }
  // A place a user would aim at: a menu row when menus are open, a dialog's
  // button or field when one is shown, else the bar, the tools, the
  // navigation pane, a tile or the view.
  nme::Point target() {
    aimed.clear();
    const auto& popups = bar().openPopups();
    if (!popups.empty() && below(4) != 0) {
      const auto& rows = popups.back()->rows();
      const auto& items = popups.back()->menu()->items();
      if (!rows.empty()) {
        const size_t i = size_t(below(int(rows.size())));
        if (i < items.size() && items[i]) aimed = "row \"" + items[i]->text + "\"";
        return rows[i]->localToGlobal(nme::Point(20, 6));
      }
    }
    if (auto d = gm2d::currentDialog(); d && below(5) != 0) {
      const auto& buttons = d->pane()->buttons();
      if (!buttons.empty() && below(2) == 0) {
        const auto& b = buttons[size_t(below(int(buttons.size())))];
        aimed = "button \"" + b->getText() + "\" of \"" + d->title() + "\"";
        return inWidget(*b);
      }
      aimed = "in \"" + d->title() + "\"";
      return inWidget(*d->frame());
    }
    switch (below(7)) {
      case 0: aimed = "menu bar"; return inWidget(bar());
      case 1: {
        const auto& tools = app->toolbar->tools();
        if (!tools.empty()) {
          const auto& t = tools[size_t(below(int(tools.size())))];
          aimed = "tool \"" + t->name + "\"";
          return inWidget(*t);
        }
        break;
      }
      case 2: {
        auto pane = std::static_pointer_cast<nme::Sprite>(app->navPane);
        if (pane && pane->numChildren() > 0) {
          const auto child = pane->getChildAt(below(pane->numChildren()));
          aimed = "nav \"" + child->name + "\"";
          return child->localToGlobal(nme::Point(within(0, 32), within(0, 32)));
        }
        break;
      }
      case 3: {
        const auto& tiles = app->srcView->active();
        if (!tiles.empty()) {
          auto it = tiles.begin();
          std::advance(it, below(int(tiles.size())));
          aimed = "tile " + std::to_string(it->first);
          return inWidget(*it->second);
        }
        break;
      }
      case 4:
      case 5:
        if (const auto& v = app->view) {
          aimed = "view";
          return v->localToGlobal(nme::Point(within(0, v->viewWidth), within(0, v->viewHeight)));
        }
        break;
      default: break;
    }
    aimed = "anywhere";
    return anywhere();
  }
  std::string aimed;

  static constexpr int kKeys[] = {Keyboard::BACKSPACE, Keyboard::TAB, Keyboard::ENTER, Keyboard::ESCAPE,
                                  Keyboard::SPACE,     33,            34,              Keyboard::END,
                                  Keyboard::HOME,      Keyboard::LEFT, Keyboard::UP,   Keyboard::RIGHT,
                                  Keyboard::DOWN,      Keyboard::DELETE, 'Z', 'Y', 'S', 'O', 'N', 'B', 'A',
                                  'C', 'V', 'X', 'D', 'G', 'R', 'E', 'F', 'H', '0', '1', '2', '5', '9', 112, 113,
                                  116, 187, 189, 107, 109};
  static constexpr const char* kTexts[] = {"a", "7", "Frame 3", "", "../x", "0.5", "-1", "1e9", "ü🐝", " ", "abc\n"};

  // One random event; its words go to the log.  A double click is two
  // clicks: `between` runs after the first, and the second is left when it
  // answers false or the window closed.
  void event(const std::function<bool()>& between) {
    const int kind = below(100);
    std::ostringstream say;
    if (kind < 30) {  // a click, now and then a double click
      aimed = "anywhere";
      const nme::Point at = below(5) == 0 ? anywhere() : target();
      const auto m = below(5) == 0 ? mods() : nme::KeyModifiers{};
      const bool twice = below(6) == 0;
      say << (twice ? "double click " : "click ") << aimed << " " << at.x << "," << at.y << " mods " << m.shift
          << m.ctrl << m.alt;
      log.push_back(say.str());
      host->mouse("mouseDown", at.x, at.y, m);
      host->mouse("mouseUp", at.x, at.y, m);
      held.erase("mouseDown");
      if (twice && between() && !host->closed()) {
        host->mouse("mouseDown", at.x, at.y, m);
        host->mouse("mouseUp", at.x, at.y, m);
      }
    } else if (kind < 40) {  // a drag with any button
      const nme::Point from = target(), to(from.x + within(-200, 200), from.y + within(-200, 200));
      const int button = below(5);
      const std::string down = button == 3 ? "middleMouseDown" : button == 4 ? "rightMouseDown" : "mouseDown";
      const std::string up = button == 3 ? "middleMouseUp" : button == 4 ? "rightMouseUp" : "mouseUp";
      const auto m = below(4) == 0 ? mods() : nme::KeyModifiers{};
      say << "drag " << down << " " << aimed << " " << from.x << "," << from.y << " to " << to.x << "," << to.y << " mods "
          << m.shift << m.ctrl << m.alt;
      log.push_back(say.str());
      host->mouse(down, from.x, from.y, m);
      const int moves = 1 + below(4);
      for (int i = 1; i <= moves; ++i)
        host->mouse("mouseMove", from.x + (to.x - from.x) * i / moves, from.y + (to.y - from.y) * i / moves, m);
      if (below(8) != 0) {
        host->mouse(up, to.x, to.y, m);
        held.erase(down);
      } else {
        log.push_back("  (button kept down)");
        held.insert(down);
      }
    } else if (kind < 50) {  // the wheel
      const nme::Point at = target();
      const int delta = below(2) ? 1 : -1;
      const auto m = below(2) == 0 ? mods() : nme::KeyModifiers{};
      say << "wheel " << delta << " " << aimed << " at " << at.x << "," << at.y << " mods " << m.shift << m.ctrl << m.alt;
      log.push_back(say.str());
      host->wheel(at.x, at.y, delta, m);
    } else if (kind < 75) {  // a key
      const int code = kKeys[below(int(std::size(kKeys)))];
      const auto m = below(3) == 0 ? mods() : nme::KeyModifiers{};
      const bool held = code == Keyboard::SPACE && below(2) == 0;
      say << "key " << code << " mods " << m.shift << m.ctrl << m.alt << (held ? " held" : "");
      log.push_back(say.str());
      host->key(code, true, m);
      if (!held) host->key(code, false, m);
    } else if (kind < 85) {  // typing
      const std::string t = kTexts[below(int(std::size(kTexts)))];
      log.push_back("type \"" + t + "\"");
      host->text(t);
    } else if (kind < 88) {  // a window resize
      const int w = 300 + below(1100), h = 250 + below(800);
      log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
      host->resize(w, h);
    } else if (kind < 91) {  // a menu opened, its row chosen by the next clicks
      const auto& menus = bar().menus();
      const size_t i = size_t(below(int(menus.size())));
      // A shown dialog takes every click: the bar is out of reach.
      const bool reachable = !gm2d::currentDialog();
      log.push_back("open menu \"" + menus[i]->text + "\"" + (reachable ? "" : " (under a dialog: not opened)"));
      if (reachable) bar().openMenu(i);
    } else if (kind < 92 && below(4) == 0) {  // the window's close button
      log.push_back("close button");
      host->requestClose();
    } else if (kind < 93) {  // the pointer wanders
      const nme::Point at = anywhere();
      say << "move " << at.x << "," << at.y;
      log.push_back(say.str());
      host->mouse("mouseMove", at.x, at.y);
    } else {  // frames pass while nothing is done
      log.push_back("frames");
      for (int i = 0; i < 3; ++i) {
        host->pump();
        host->step();
        nme::waitForMainThreadJobs(0.01);
      }
    }
    host->pump();
    host->step();
  }

  // The last events said (CORVANE_MONKEY_TAIL of them, 40 unless set).
  std::string tail() const {
    const char* n = std::getenv("CORVANE_MONKEY_TAIL");
    const size_t keep = n && *n ? size_t(std::atoi(n)) : 40;
    std::string out;
    for (size_t i = log.size() > keep ? log.size() - keep : 0; i < log.size(); ++i) out += log[i] + "\n";
    return out;
  }

  // What the window held before an event, for the checks after it.
  struct Before {
    pnd::ProjectRef project;
    bool edited = false;
    size_t savedSize = 0;
    std::uint64_t savedMark = 0;
    bool batching = false;
    bool asked = false;  // the unsaved-edits question is on screen
    size_t points = 0;
  };
  Before before() const {
    Before b{.project = app->project,
             .batching = app->batchProcess != nullptr,
             .asked = gm2d::testing::currentTitle() == "Close Existing Project"};
    if (b.project) {
      b.edited = b.project->isEdited();
      b.points = b.project->data && b.project->data->points ? b.project->data->points->size() : 0;
      b.savedSize = b.project->adoSavedSize;
      b.savedMark = b.project->adoSavedMark;
    }
    return b;
  }

  static std::string fileName(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
  }
  // The labels a record holds, as its file says them, without the image
  // name (the source's own, put into the record shown) and without an empty
  // point list (one an undo leaves where there was none).
  static std::string labelsOf(const pnd::Data& d) {
    pnd::Data copy = d;
    copy.imageName.reset();
    if (copy.points && copy.points->empty()) copy.points.reset(), copy.pointTypes.reset();
    return copy.toJson();
  }
  // The labels as their file holds them; empty when there is no file or
  // it does not read.
  static std::string storedLabels(const std::string& path) {
    if (path.empty() || !fs::exists(path)) return {};
    try {
      if (const pnd::DataRef d = pnd::Data::fromJson(path)) return labelsOf(*d);
    } catch (...) {
    }
    return {};
  }
  // The first line where two label texts part.
  static std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string u, v;
    for (int line = 1;; ++line) {
      const bool more = bool(std::getline(x, u)), moreToo = bool(std::getline(y, v));
      if (!more && !moreToo) return "the same";
      if (!more || !moreToo || u != v)
        return "line " + std::to_string(line) + ": \"" + (more ? u : "") + "\" against \"" + (moreToo ? v : "") + "\"";
    }
  }
  bool fail(int step, const std::string& what) {
    ADD_FAILURE() << "step " << step << ": " << what << "\n" << tail();
    return false;
  }

  // The title names the open image.
  bool titleNamesOpenImage(int step) {
    if (!app->project || !app->project->sourceInfo) return true;
    const std::string expected = app->getTitle() + " - " + fileName(app->project->sourceInfo->getImagePath());
    if (nme::Lib::title() == expected) return true;
    return fail(step, "the title reads \"" + nme::Lib::title() + "\" with \"" + expected + "\" open");
  }
  // Every tile the browser shows is a source of the open dataset, under
  // its name.
  bool tilesNameDatasetSources(int step) {
    if (!app->srcView) return true;
    for (const auto& [row, tile] : app->srcView->active()) {
      const pnd::SourceTile* t = tile->asSourceTile();
      if (!t || !t->source()) continue;
      const std::string name = t->source()->name().value_or("");
      const bool listed = app->dataset && std::ranges::find(app->dataset->getSourceList(), t->source()) !=
                                               app->dataset->getSourceList().end();
      if (!listed) return fail(step, "row " + std::to_string(row) + " shows " + name + ", not in the open dataset");
      if (t->label->getText() != name)
        return fail(step, "row " + std::to_string(row) + " reads \"" + t->label->getText() + "\" for " + name);
    }
    return true;
  }
  // Edits that come back to the saved state (a save, or undo to it) show
  // the labels the file holds.
  bool savedLabelsReadBack(int step, const Before& b) {
    const pnd::ProjectRef& p = app->project;
    if (!p || p != b.project || !b.edited || p->isEdited() || !p->sourceInfo || !p->data) return true;
    const std::string path = p->sourceInfo->getDataPath();
    if (path.empty()) return true;
    const bool saved = p->adoSavedSize != b.savedSize || p->adoSavedMark != b.savedMark;
    const std::string stored = storedLabels(path);
    if (stored.empty()) return saved ? fail(step, "saved, but " + path + " does not read back") : true;
    const std::string shown = labelsOf(*p->data);
    if (stored == shown) return true;
    return fail(step, std::string(saved ? "saved" : "back at the saved state") + ", the labels shown differ from " +
                          path + " at " + firstDifference(shown, stored));
  }
  // A batch run that ended leaves every source's count as its label file
  // says (but the open image's unsaved edits).
  bool batchCountsAgree(int step, const Before& b) {
    if (!b.batching || app->batchProcess || !app->dataset) return true;
    for (const auto& source : app->dataset->getSourceList()) {
      if (app->project && app->project->sourceInfo == source && app->project->isEdited()) continue;
      const std::string path = source->getDataPath();
      if (path.empty() || !fs::exists(path)) continue;
      pnd::DataRef d;
      try {
        d = pnd::Data::fromJson(path);
      } catch (...) {
      }
      if (!d) continue;
      const int stored = pnd::SourceInfo::countOf(*d);
      if (source->getCount() != stored)
        return fail(step, "after the batch " + source->name().value_or("") + " counts " +
                              std::to_string(source->getCount()) + ", its label file " + std::to_string(stored));
    }
    return true;
  }

  // What must hold after every event; false when it does not.
  bool sound(int step, const Before& b) {
    if (const std::string t = gm2d::testing::currentTitle(); !t.empty()) titlesSeen.insert(t);
    if (gm2d::testing::currentTitle() == "An Error Has Occurred") {
      // The damaged photograph has no size, so no working image: the
      // detector's failure on it is the user's own request, and is shown.
      const auto rows = gm2d::testing::currentRows();
      if (!rows.empty() && rows.front().find("\nNo working image for empty\n") != std::string::npos) {
        log.push_back("  (the damaged photograph's failure)");
        gm2d::closeDialog();
        return true;
      }
      return fail(step, "a failure was shown: " + ::testing::PrintToString(gm2d::testing::currentRows()));
    }
    if (app->countField && app->project && app->project->data && !app->countField->text.empty()) {
      const std::string expected = std::to_string(pnd::SourceInfo::countOf(*app->project->data));
      if (app->countField->text != expected)
        return fail(step, "the count field says " + app->countField->text + " for " + expected + " labels");
    }
    return titleNamesOpenImage(step) && tilesNameDatasetSources(step) && savedLabelsReadBack(step, b) &&
           batchCountsAgree(step, b);
  }

  // Now and then, with no button held and nothing on top: Undo, then Redo,
  // give back the labels shown.
  bool undoRedoRoundTrip(int step) {
    const pnd::ProjectRef p = app->project;
    if (below(8) != 0 || !p || !p->data || !p->ado->undoText || !held.empty() || gm2d::currentDialog() ||
        !bar().openPopups().empty())
      return true;
    const std::string shown = labelsOf(*p->data);
    log.push_back("undo and redo \"" + *p->ado->undoText + "\"");
    app->undoMenu->choose();
    host->step();
    if (app->project != p || gm2d::currentDialog()) return true;
    app->redoMenu->choose();
    host->step();
    if (app->project != p || labelsOf(*p->data) == shown) return true;
    return fail(step, "undo then redo changed the labels at " + firstDifference(shown, labelsOf(*p->data)));
  }

  // Every dialog closes with one of its buttons or Escape.
  void closeEverything() {
    for (int i = 0; i < 40 && (gm2d::currentDialog() || !bar().openPopups().empty()); ++i) {
      const std::string title = gm2d::testing::currentTitle();
      bool pressed = false;
      for (const char* b : {"Cancel", "No", "OK", "Close", "Don't Save", "Discard"})
        if (!pressed && gm2d::testing::press(b)) pressed = true;
      if (!pressed) press(Keyboard::ESCAPE);
      pumpUntil([] { return nme::pendingMainThreadJobs() == 0; }, 30);
      host->step();
    }
    EXPECT_FALSE(gm2d::currentDialog()) << "the dialog \"" << gm2d::testing::currentTitle()
                                        << "\" does not close\n" << tail();
  }

  // Every label file and the catalog read back.
  void filesReadBack() {
    for (const auto& e : fs::recursive_directory_iterator(photos->path())) {
      if (!e.is_regular_file()) continue;
      const std::string p = e.path().string(), ext = e.path().extension().string();
      if (ext == ".crvs") {
        EXPECT_NO_THROW(corvane::json::parse(pnd::testing::readFile(p))) << p << "\n" << tail();
      } else if (ext == ".json" || ext == ".crv") {
        EXPECT_NO_THROW(pnd::Data::fromJson(p)) << p << "\n" << tail();
      }
    }
  }

  // The program left by File > Exit (saving what the question offers):
  // the catalog's entries say what the label files hold, and a new start
  // on the catalog shows them (or names a catalog without images) without
  // a failure (`reopened` says whether it started again).
  void exitAndReopen(bool& reopened) {
    reopened = false;
    if (!app->dataset || !app->dataset->filename) return;
    const std::string catalog = *app->dataset->filename;
    if (!host->closed() && !bar().invoke("File/Exit")) return;
    for (int i = 0; i < 5 && !host->closed(); ++i) {
      if (!gm2d::testing::press("Save Changes")) break;
      pumpUntil([&] { return host->closed() || gm2d::currentDialog(); }, 60);
    }
    pumpUntil([&] { return host->closed(); }, 60);
    ASSERT_TRUE(host->closed()) << gm2d::testing::currentTitle() << "\n" << tail();
    if (!fs::exists(catalog)) return;
    hostrt::Dyn saved;
    ASSERT_NO_THROW(saved = corvane::json::parse(pnd::testing::readFile(catalog))) << tail();
    const std::string base = fs::path(catalog).parent_path().string() + "/";
    if (auto* files = hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "files")))
      for (const auto& e : files->items) {
        const std::string image = hostrt::toText(hostrt::getField(e, "imageName"));
        const std::string labels = base + fs::path(image).replace_extension(".crv").string();
        if (!fs::exists(labels)) continue;
        ++entriesCompared;
        pnd::DataRef d;
        ASSERT_NO_THROW(d = pnd::Data::fromJson(labels)) << labels;
        ASSERT_TRUE(d) << labels;
        EXPECT_EQ(hostrt::toInt(hostrt::getField(e, "count")), pnd::SourceInfo::countOf(*d))
            << image << " in " << catalog << "\n" << tail();
        EXPECT_EQ(hostrt::toInt(hostrt::getField(e, "status")), int(d->status))
            << image << " in " << catalog << "\n" << tail();
      }
    // An empty dataset's catalog (no "files", no "images") opens nothing:
    // the status line names it.
    const bool listsNone =
        hostrt::getField(saved, "files").isNull() && hostrt::getField(saved, "images").isNull();
    stop();
    finishImageCacheWork();
    setArgs({catalog});
    start();
    useFixtureNetworks();
    EXPECT_TRUE(pumpUntil([&] {
      host->step();
      const bool shown = listsNone ? status() == "Could not open dataset: " + catalog + ":No images found."
                                   : app->dataset && app->dataset->filename == catalog;
      return shown && idle();
    }, 60)) << "the catalog does not open again";
    EXPECT_NE(gm2d::testing::currentTitle(), "An Error Has Occurred")
        << ::testing::PrintToString(gm2d::testing::currentRows());
    setArgs({});
    reopened = true;
  }

  // An image with unsaved edits is closed only after the question, or with
  // its label file written.
  bool closedOnlyAsked(int step, const Before& b) {
    if (!b.edited || b.asked || !b.project->sourceInfo || (app->project == b.project && !host->closed())) return true;
    const std::string file = b.project->sourceInfo->getDataPath();
    pnd::DataRef kept;
    try {
      kept = pnd::Data::fromJson(file);
    } catch (...) {
    }
    const size_t stored = kept && kept->points ? kept->points->size() : 0;
    if (stored == b.points) return true;
    return fail(step, b.project->sourceInfo->getName() + " was closed with " + std::to_string(b.points) +
                          " points unsaved, its label file holds " + std::to_string(stored) + ", and nothing asked");
  }
  // Everything after an event.
  bool checked(int step, const Before& b) {
    if (!closedOnlyAsked(step, b)) return false;
    return host->closed() || sound(step, b);
  }

  // The window closed before the run's end: what it left reads back, and
  // the program starts again on the catalog (or afresh on the photographs).
  void startAgain() {
    filesReadBack();
    bool reopened = false;
    ASSERT_NO_FATAL_FAILURE(exitAndReopen(reopened));
    if (!reopened) {
      stop();
      finishImageCacheWork();
      start();
      useFixtureNetworks();
      ASSERT_NO_FATAL_FAILURE(scanPhotos());
    }
    ++restarts;
  }

  void run(unsigned seed, int events) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    rng.seed(seed);
    log.clear();
    held.clear();
    makePhotos();
    ASSERT_NO_FATAL_FAILURE(scanPhotos());
    auto dialogs = std::make_shared<MonkeyDialogs>(rng, photos->path(), outputs->path(), log);
    nme::setFileDialogProvider(dialogs);
    for (int step = 0; step < events; ++step) {
      Before b = before();
      bool sound = true;
      // Between the clicks of a double click no frame has passed (the
      // browser rebuilds at the next): only what the first click closed.
      event([&] {
        sound = closedOnlyAsked(step, b);
        b = before();
        return sound;
      });
      if (!sound || !checked(step, b)) break;
      if (host->closed()) {
        log.push_back("(window closed)");
        held.clear();
        ASSERT_NO_FATAL_FAILURE(startAgain());
        if (HasFailure()) break;
        nme::setFileDialogProvider(dialogs);
        continue;
      }
      if (!undoRedoRoundTrip(step)) break;
    }
    fileTitles.insert(dialogs->titles.begin(), dialogs->titles.end());
    pumpUntil([&] { return idle(); }, 120);
    closeEverything();
    filesReadBack();
    bool reopened = false;
    exitAndReopen(reopened);
  }

  std::mt19937 rng;
  std::vector<std::string> log;
  std::set<std::string> held;  // mouse buttons a drag left down
  std::set<std::string> titlesSeen, fileTitles;
  int entriesCompared = 0, restarts = 0;
  std::unique_ptr<pndtest::TempFolder> photos, outputs;
};

// "1-40" or "3" or "1,5,9".
std::vector<unsigned> seedsFrom(const char* text, std::vector<unsigned> otherwise) {
  if (!text || !*text) return otherwise;
  std::vector<unsigned> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    const auto dash = part.find('-');
    if (dash == std::string::npos) {
      out.push_back(unsigned(std::stoul(part)));
    } else {
      for (unsigned s = unsigned(std::stoul(part.substr(0, dash))); s <= unsigned(std::stoul(part.substr(dash + 1)));
           ++s)
        out.push_back(s);
    }
  }
  return out;
}

// Three short fixed streams: what the suite keeps of the random user.
TEST_F(MonkeyTest, ASeededRandomUserMeetsNoFault) {
  for (unsigned seed : {1u, 2u, 3u}) {
    stop();
    finishImageCacheWork();
    start();
    useFixtureNetworks();
    run(seed, 300);
    if (HasFailure()) break;
  }
}

// The long runs, seeds and length from the environment (see the top).
TEST_F(MonkeyTest, DISABLED_LongRuns) {
  const char* n = std::getenv("CORVANE_MONKEY_EVENTS");
  const int events = n && *n ? std::atoi(n) : 1500;
  for (unsigned seed : seedsFrom(std::getenv("CORVANE_MONKEY_SEEDS"), {1, 2, 3})) {
    stop();
    finishImageCacheWork();
    start();
    useFixtureNetworks();
    run(seed, events);
    if (HasFailure()) break;
  }
  std::string titles;
  for (const auto& t : fileTitles) titles += " \"" + t + "\"";
  for (const auto& t : titlesSeen) titles += " \"" + t + "\"";
  RecordProperty("dialogs", titles);
  RecordProperty("catalogEntriesCompared", entriesCompared);
  RecordProperty("restarts", restarts);
}

}  // namespace monkey
}  // namespace apptest
