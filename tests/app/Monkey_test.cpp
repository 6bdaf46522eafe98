// A seeded random user at the real window: clicks and double clicks
// anywhere (menus and their rows, the tool bar, the navigation pane, the
// browser's tiles, the view, the buttons and fields of any dialog), drags,
// the wheel with and without modifiers, keys and accelerators, typing and
// window resizes, over a scanned folder of photographs of several sizes.
// File dialogs are answered here, inside the test's own folders.  After
// every event: no failure dialog, the count field says the open image's
// labels; at the end every dialog can be closed, and every label file and
// the catalog read back.
//
// The suite runs three short fixed streams; long runs are kept out of it
// (DISABLED_): run them with
//   CORVANE_MONKEY_SEEDS=1-40 CORVANE_MONKEY_EVENTS=3000 tests/app_tests
//     --gtest_also_run_disabled_tests --gtest_filter='MonkeyTest.DISABLED_LongRuns'
// (one command, from the build folder, with DISPLAY and the sanitizer
// options as for the suite).

#include <algorithm>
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
#include "platform/nme/MainThread.h"
#include "pnd/browser/SourceView.h"
#include "pnd/labels/Data.h"
#include "tests/app/WindowFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace monkey {

namespace fs = std::filesystem;
using nme::Keyboard;

// Answers every file dialog inside the test's folders: a folder dialog
// with the photographs' folder (or the empty output folder), an open
// dialog with a file of the filter's kind found there, a save dialog with
// a fresh (or an earlier) name in the output folder; now and then Cancel.
class MonkeyDialogs : public nme::FileDialogProvider {
 public:
  MonkeyDialogs(std::mt19937& rng, std::string photos, std::string outputs, std::vector<std::string>& log)
      : rng_(rng), photos_(std::move(photos)), outputs_(std::move(outputs)), log_(log) {}

  std::set<std::string> titles;
  bool show(const nme::FileDialogRequest& r, std::function<void(nme::FileDialogAnswer)> onResult) override {
    const nme::FileDialogAnswer answer = choose(r);
    std::string said = answer ? (answer->empty() ? "[]" : answer->front()) : "Cancel";
    log_.push_back("  dialog \"" + r.title + "\" filter \"" + r.filter + "\" -> " + said);
    titles.insert("file: " + r.title);
    onResult(answer);
    return true;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  static std::vector<std::string> extensions(const std::string& filter) {
    std::vector<std::string> out;
    const auto bar = filter.find('|');
    std::string patterns = bar == std::string::npos ? "" : filter.substr(bar + 1);
    std::istringstream in(patterns);
    for (std::string p; std::getline(in, p, ';');) {
      const auto dot = p.rfind('.');
      if (dot != std::string::npos && p.substr(dot) != ".*") out.push_back(p.substr(dot));
    }
    return out;
  }
  std::vector<std::string> filesWith(const std::vector<std::string>& exts) const {
    std::vector<std::string> out;
    for (const std::string& root : {photos_, outputs_})
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (exts.empty() || std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(e.path().string());
      }
    std::sort(out.begin(), out.end());
    return out;
  }
  nme::FileDialogAnswer choose(const nme::FileDialogRequest& r) {
    using Kind = nme::FileDialogRequest::Kind;
    if (below(6) == 0) return std::nullopt;
    switch (r.kind) {
      case Kind::Folder: return std::vector<std::string>{below(5) == 0 ? outputs_ : photos_};
      case Kind::Images: {
        std::vector<std::string> all = filesWith({".png", ".jpg"}), some;
        for (const auto& f : all)
          if (below(2) == 0) some.push_back(f);
        if (some.empty()) return std::nullopt;
        return some;
      }
      case Kind::Open: {
        const auto files = filesWith(extensions(r.filter));
        if (files.empty()) return std::nullopt;
        return std::vector<std::string>{files[size_t(below(int(files.size())))]};
      }
      case Kind::Save: {
        const auto exts = extensions(r.filter);
        const std::string ext = exts.empty() ? "" : exts.front();
        return std::vector<std::string>{outputs_ + "/out" + std::to_string(below(3)) + ext};
      }
    }
    return std::nullopt;
  }
  std::mt19937& rng_;
  std::string photos_, outputs_;
  std::vector<std::string>& log_;
};

class MonkeyTest : public WindowTest {
 protected:
  // Photographs of several sizes, two in a sub-folder, scanned into a
  // catalog through the File menu.
  void scanFolder() {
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

  // One random event; its words go to the log.
  void event() {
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
      if (twice) {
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
      if (below(8) != 0) host->mouse(up, to.x, to.y, m);
      else log.push_back("  (button kept down)");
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
      log.push_back("open menu \"" + menus[i]->text + "\"");
      bar().openMenu(i);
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

  std::string tail() const {
    std::string out;
    for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i) out += log[i] + "\n";
    return out;
  }

  // What must hold after every event; false when it does not.
  bool sound(int step) {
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
      ADD_FAILURE() << "step " << step << ": a failure was shown: "
                    << ::testing::PrintToString(gm2d::testing::currentRows()) << "\n" << tail();
      return false;
    }
    if (app->countField && app->project && app->project->data && !app->countField->text.empty()) {
      const std::string expected = std::to_string(pnd::SourceInfo::countOf(*app->project->data));
      if (app->countField->text != expected) {
        ADD_FAILURE() << "step " << step << ": the count field says " << app->countField->text << " for "
                      << expected << " labels\n" << tail();
        return false;
      }
    }
    return true;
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
  // a failure.
  void exitAndReopen() {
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
  }

  void run(unsigned seed, int events) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    rng.seed(seed);
    log.clear();
    ASSERT_NO_FATAL_FAILURE(scanFolder());
    auto dialogs = std::make_shared<MonkeyDialogs>(rng, photos->path(), outputs->path(), log);
    nme::setFileDialogProvider(dialogs);
    for (int step = 0; step < events; ++step) {
      const pnd::ProjectRef before = app->project;
      const bool edited = before && before->isEdited() && before->sourceInfo &&
                          gm2d::testing::currentTitle() != "Close Existing Project";
      const size_t points = before && before->data && before->data->points ? before->data->points->size() : 0;
      event();
      if (edited && (app->project != before || host->closed())) {
        const std::string file = before->sourceInfo->getDataPath();
        pnd::DataRef kept;
        try {
          kept = pnd::Data::fromJson(file);
        } catch (...) {
        }
        const size_t stored = kept && kept->points ? kept->points->size() : 0;
        if (stored != points) {
          ADD_FAILURE() << "step " << step << ": " << before->sourceInfo->getName() << " was closed with " << points
                        << " points unsaved, its label file holds " << stored << ", and nothing asked\n" << tail();
          break;
        }
      }
      if (host->closed()) {
        log.push_back("(window closed)");
        break;
      }
      if (!sound(step)) break;
    }
    fileTitles.insert(dialogs->titles.begin(), dialogs->titles.end());
    pumpUntil([&] { return idle(); }, 120);
    closeEverything();
    filesReadBack();
    exitAndReopen();
  }

  std::mt19937 rng;
  std::vector<std::string> log;
  std::set<std::string> titlesSeen, fileTitles;
  int entriesCompared = 0;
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
}

}  // namespace monkey
}  // namespace apptest
