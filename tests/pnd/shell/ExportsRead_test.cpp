// The Train exports of a dataset made as a user's is (photographs of several
// sizes and formats, names with blanks, commas, quotes and accents, one
// without labels), driven through the menu, and every written file read
// back by a reader that knows only the file formats ("read_exports.py"):
// names and folders, image sizes and pixels against the source, mask
// drawings, box and line numbers.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/json/Json.h"
#include "pnd/View.h"
#include "tests/pnd/shell/CommandShellFixture.h"

namespace pnd::testing {
namespace {

// A shell with image classes, so "Export Image Classes" is offered.
class ClassesShell : public CommandShell {
 public:
  using CommandShell::CommandShell;
  // The class export test lists the same three names in the same order for the reader, so a change
  // here must be made there too.
  std::optional<std::vector<std::string>> getImageClasses() override {
    return std::vector<std::string>{"good", "bad", "unknown"};
  }
};

struct Photo {
  std::string file;  // in the photographs' folder
  int width, height;
  // Zero leaves the file without a tag. By the Exif standard 6 means a quarter turn clockwise for
  // display, so a stored 400 by 600 picture is shown as 600 by 400.
  int orientation = 0;  // an orientation tag written into the JPEG
};

// Blocks of 6 pixels in colours that differ from block to block, so a
// crop or a mask one pixel off shows against the source.
void writePhoto(const std::string& path, int w, int h, unsigned seed) {
  auto bitmap = nme::BitmapData::create(w, h, false, 0xFF000000);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Integer division gives the block: x from 0 to 5 is block 0, x = 6 starts block 1. The
      // unsigned products wrap around, which is well defined, and the same seed gives the same
      // picture again.
      unsigned v = (unsigned(x / 6) * 73856093u) ^ (unsigned(y / 6) * 19349663u) ^ seed;
      // Spreads the differences between neighbouring blocks over the whole word, since only the
      // low 24 bits become the colour.
      v = (v ^ (v >> 13)) * 2654435761u;
      bitmap->setPixel32(x, y, 0xFF000000u | (v & 0xFFFFFFu));
    }
  // The ending is tested in both cases because "scan 7.PNG" is written in capitals. Any other
  // ending, such as ".JPG", is saved as JPEG.
  const bool png = path.ends_with("png") || path.ends_with("PNG");
  bitmap->save(path, png ? "png" : "jpg", 0.98);
}

// Puts an orientation tag into a JPEG file (an APP1 segment after SOI).
void tagOrientation(const std::string& path, int orientation) {
  std::string bytes;
  {
    // The inner block closes the input before the same path is opened again for writing.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The lengths are given because the literals contain zero bytes; built from the bare literal, a
  // string would end at the first one. A change to a literal needs its count changed too. The
  // orientation goes in as a single byte, so it has to be a small number.
  const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                           std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) + char(orientation) + std::string("\0\0", 2) +
                           std::string("\0\0\0\0", 4);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two bytes but not the marker. The TIFF part is 26 bytes
  // and the body 32, so the length is 34, written high byte first as 0 and 34.
  const size_t len = body.size() + 2;
  const std::string app1 = std::string("\xFF\xE1", 2) + char(len >> 8) + char(len & 0xFF) + body;
  // Offset 2 is just behind the two-byte start marker, ahead of the segments the encoder wrote.
  bytes.insert(2, app1);
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test calls build first, since it sets the shell, the dataset and the folders the other
// methods use. Labels follow, then the export through the menu, then manifest, which records
// settings and labels as they are at that moment, and last read, which hands that record to the
// Python reader. An empty answer is a pass.
class ExportsReadTest : public TrainingShellTest {
 protected:
  // The photographs and the export folder go under `tag`.
  void build(std::shared_ptr<LabelInfoList> cats, const std::vector<Photo>& photos, const std::string& tag) {
    // One test may build several times; a folder of its own for each tag keeps files of one round
    // from being taken for those of the next.
    base = temp.path() + "/" + tag;
    shell = gm2d::create<ClassesShell>(std::move(cats), true);
    std::vector<std::string> paths;
    std::filesystem::create_directories(photoDir());
    unsigned seed = 1;
    // The files must be complete before the dataset is created from their paths. The seed grows
    // with each photograph, 7919 then 15838 and so on, so equal blocks in two pictures get
    // different seeds and a mix-up of sources can show.
    for (const Photo& p : photos) {
      paths.push_back(photoDir() + "/" + p.file);
      writePhoto(paths.back(), p.width, p.height, seed++ * 7919u);
      // The tag is put into the finished file, so this has to follow writePhoto, which would
      // overwrite it.
      if (p.orientation) tagOrientation(paths.back(), p.orientation);
    }
    dataset = Dataset::create(std::nullopt, paths, false);
    shell->dataset = dataset;
    shell->srcView->setDataset(dataset);
    host->step();
    // The blank in the name is part of the test, as paths with blanks have to work as well.
    target = base + "/export out";
    std::filesystem::create_directory(target);
  }
  std::string photoDir() const { return base + "/photos"; }

  // The index of the source of that name.
  int sourceNamed(const std::string& name) const {
    const auto list = dataset->getSourceList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->getName() == name) return int(i);
    // The failure is recorded without stopping, and index 0 keeps the callers within the list. The
    // labels then land on the wrong photograph, but the test has failed already.
    ADD_FAILURE() << "no source " << name;
    return 0;
  }
  // Polygons of every category on every photograph but "no labels", drawn
  // at each photograph's scale.
  void labelPhotos() {
    // The factor shrinks one set of shapes to the picture. On "tall frame", 123 wide, x = 280
    // becomes 112 and still fits. On "scan 7", 70 high, the last rectangle runs from y = 60 to 82,
    // so a shape that reaches past the image is covered too.
    for (const auto& [name, s] : std::vector<std::pair<std::string, double>>{{"frame one", 1.0},
                                                                             {"Wabe, \"S\u00fcd\" \u00e9", 1.0},
                                                                             {"tall frame", 0.4},
                                                                             {"turned", 0.8},
                                                                             {"IMG_0042", 0.4},
                                                                             {"scan 7", 0.2}}) {
      const int i = sourceNamed(name);
      // The second argument is the category id, not its place in the list. Ids 0, 1, 3 and 4 exist
      // in both category lists of this file, 5 and 6 only in trainingCategories.
      addPoly(i, 0, {{100 * s, 90 * s}, {180.5 * s, 95 * s}, {170 * s, 200.25 * s}, {95 * s, 180 * s}});
      addPoly(i, 1, {{20 * s, 30 * s}, {130 * s, 40 * s}, {60 * s, 140 * s}});
      addPoly(i, 3, {{33.3 * s, 44.4 * s}, {77.7 * s, 41.1 * s}, {70 * s, 99.9 * s}});
      // Only two points: a line segment for "Bar" in trainingCategories, but in markCategories id
      // 4 is "To", a polygon category.
      addPoly(i, 4, {{10 * s, 300 * s}, {150 * s, 330 * s}});
      addPoly(i, 5, {{5.5 * s, 7.25 * s}, {99.125 * s, 301 * s}});
      addPoly(i, 6, {{200 * s, 250 * s}, {190 * s, 260 * s}, {230 * s, 290 * s}});
      // A second shape of category 0, so that a photograph has more than one of the same kind.
      addPoly(i, 0, {{220 * s, 300 * s}, {280 * s, 300 * s}, {280 * s, 410 * s}, {220 * s, 410 * s}});
      // Each text lies just inside the first corner of a shape: (101, 91) in the first polygon of
      // category 0, which starts at (100, 90), and (21, 31) in that of category 1, which starts at
      // (20, 30). The second text has a comma and quotes, which an export must write so that they
      // can be read back.
      addText(i, 101 * s, 91 * s, "12.5");
      addText(i, 21 * s, 31 * s, "Zelle, \"7\"");
    }
  }

  // What the reader is told: the export's folder and settings, and every
  // source's image, name and labels as stored.
  std::string manifest(const std::string& kind, const std::vector<std::pair<std::string, hostrt::Dyn>>& extra) {
    using namespace hostrt;
    Dyn top = makeObject();
    setField(top, "kind", makeString(kind));
    setField(top, "dir", makeString(target));
    // Global settings are read at the time of the call, so a test must not change them between the
    // export and this record.
    setField(top, "invertY", makeBool(View::invertY));
    setField(top, "turnByTag", makeBool(nme::BitmapData::respectExifOrientation.load()));
    for (const auto& [k, v] : extra) setField(top, k, v);
    Dyn cats = makeArray();
    for (const auto& c : *shell->labels) {
      // Entries of the list can be null and are left out.
      if (!c) continue;
      Dyn o = makeObject();
      setField(o, "id", makeInt(c->id));
      setField(o, "name", makeString(c->name));
      setField(o, "type", makeString(c->type == LabelType::LabelLineSeg ? "line" : "poly"));
      setField(o, "export", makeString(std::string(c->export_.name())));
      // The number that belongs to the export kind, such as the 3 of ExpTSeg(3) in
      // trainingCategories.
      setField(o, "width", makeFloat(c->export_.value()));
      as<ValueArray>(cats)->push(o);
    }
    setField(top, "categories", cats);
    Dyn sources = makeArray();
    for (const auto& s : dataset->getSourceList()) {
      Dyn o = makeObject();
      // Null when there are no labels; the source is still listed, with a null class and empty
      // lists, so the reader knows of every photograph.
      DataRef d = s->loadData();
      setField(o, "image", makeString(s->getImagePath()));
      setField(o, "name", makeString(s->getName()));
      setField(o, "origin", makeString(s->getDataPath()));
      setField(o, "imageClass", d && d->imageClass ? makeString(*d->imageClass) : Dyn());
      Dyn polys = makeArray(), types = makeArray(), texts = makeArray();
      if (d && d->polys)
        for (size_t k = 0; k < d->polys->size(); ++k) {
          Dyn pts = makeArray();
          for (const auto& p : *(*d->polys)[k]) {
            Dyn xy = makeArray();
            as<ValueArray>(xy)->push(makeFloat(p->x));
            as<ValueArray>(xy)->push(makeFloat(p->y));
            as<ValueArray>(pts)->push(xy);
          }
          as<ValueArray>(polys)->push(pts);
          // polyTypes runs parallel to polys: entry k is the category id of polygon k.
          as<ValueArray>(types)->push(makeInt((*d->polyTypes)[k]));
        }
      if (d && d->textPoints)
        for (const auto& t : *d->textPoints) {
          Dyn o2 = makeObject();
          setField(o2, "x", makeFloat(t->x));
          setField(o2, "y", makeFloat(t->y));
          setField(o2, "text", makeString(t->text.value_or("")));
          as<ValueArray>(texts)->push(o2);
        }
      setField(o, "polys", polys);
      setField(o, "polyTypes", types);
      setField(o, "texts", texts);
      as<ValueArray>(sources)->push(o);
    }
    setField(top, "sources", sources);
    // Placed beside the export folder, not in it, so it is not among the files the export wrote.
    const std::string path = base + "/manifest-" + kind + ".json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reader is started with its path.
    std::ofstream(path) << corvane::json::stringify(top, corvane::json::WriteOptions{});
    return path;
  }

  // The reader's complaints, one a line; empty when every file reads right.
  static std::string read(const std::string& manifestPath) {
    // The quotes are needed because the tags put blanks into the path; a single quote in the path
    // would end the argument early. Error output is joined to the normal output, so a Python
    // traceback also counts as a complaint.
    const std::string command = "/usr/bin/python3 '" SHELL_TEST_DATA "/read_exports.py' '" + manifestPath + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run the reader";
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int rc = pclose(pipe);
    // A reader that fails silently must not look like a pass, so its status becomes the text. If
    // it did print something, that text is returned unchanged.
    if (rc != 0 && out.empty()) out = "reader exited with " + std::to_string(rc);
    return out;
  }
  // Checks the same path that read runs, so a test is skipped exactly when that interpreter is
  // absent.
  static bool havePython() { return std::filesystem::exists("/usr/bin/python3"); }

  pndtest::TempFolder temp;
  std::string base, target;
};

// Id 2 is left out on purpose of the numbering used in labelPhotos: "Queen" is third in the list,
// at index 2, but has id 3. Code that confuses index and id therefore gives wrong names from there
// on. The export kinds differ, with one category that is not exported and two that share
// ExpAABBDir.
std::shared_ptr<LabelInfoList> trainingCategories() {
  auto list = std::make_shared<LabelInfoList>();
  list->push_back(LabelInfo::make("Cell", LabelType::LabelPoly, 0xFF0000, 0, std::nullopt, Export::ExpBordered));
  list->push_back(LabelInfo::make("Comb", LabelType::LabelPoly, 0x00FF00, 1, std::nullopt, Export::ExpBinary));
  list->push_back(LabelInfo::make("Queen", LabelType::LabelPoly, 0x0000FF, 3, std::nullopt, Export::ExpAABBDir));
  list->push_back(LabelInfo::make("Bar", LabelType::LabelLineSeg, 0xFFFF00, 4, std::nullopt, Export::ExpTSeg(3)));
  list->push_back(LabelInfo::make("Edge", LabelType::LabelLineSeg, 0xFF00FF, 5, std::nullopt, Export::ExpNone));
  list->push_back(LabelInfo::make("Drone", LabelType::LabelPoly, 0x00FFFF, 6, std::nullopt, Export::ExpAABBDir));
  return list;
}

// Against the 320 by 256 asked for in the dataset export, "frame one" is larger both ways, "scan
// 7" smaller both ways, and "tall frame" narrower but much higher. labelPhotos finds these by name
// without the ending, so a renamed file has to be renamed there too.
std::vector<Photo> userPhotos() {
  return {{"frame one.jpg", 640, 480}, {"Wabe, \"Süd\" é.png", 300, 500}, {"tall frame.jpg", 123, 777},
          {"no labels.jpg", 200, 150}, {"turned.jpg", 400, 600, 6},       {"IMG_0042.JPG", 256, 192},
          {"scan 7.PNG", 90, 70}};
}

TEST_F(ExportsReadTest, EveryFileOfTheDatasetExportReadsAsItsFormatSays) {
  if (!havePython()) GTEST_SKIP() << "no Python";
  // All four pairs of the two switches, the direction of the y axis and keeping the original
  // format. Each round has its own shell, dataset and folder, with tags from "down" to "up
  // original".
  for (const auto& [up, original] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    const std::string tag = std::string(up ? "up" : "down") + (original ? " original" : "");
    SCOPED_TRACE(tag);
    build(trainingCategories(), userPhotos(), tag);
    labelPhotos();
    // Set after the labels are added and before the export, so both directions start from the same
    // label coordinates.
    View::invertY = up;
    ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Dataset"));
    for (const auto& [id, value] :
         std::vector<std::pair<std::string, settings::Value>>{{"directory", settings::Value(target)},
                                                              {"modelName", settings::Value("brood model")},
                                                              {"filter", settings::Value("All")},
                                                              {"expWidth", settings::Value(320)},
                                                              {"expHeight", settings::Value(256)},
                                                              {"originalFormat", settings::Value(original)}})
      ASSERT_TRUE(gm2d::testing::setField(id, value)) << id;
    answer("Ok");
    waitForRun();
    // No dialog may be left open after the run; a message box would show its title here.
    EXPECT_EQ(gm2d::testing::currentTitle(), "");
    // The reader is told the same values that were entered in the dialog, so a change to one list
    // needs the same change in the other.
    EXPECT_EQ(read(manifest("dataset", {{"modelName", hostrt::makeString("brood model")},
                                        {"expWidth", hostrt::makeInt(320)},
                                        {"expHeight", hostrt::makeInt(256)},
                                        {"keepOriginal", hostrt::makeBool(original)}})),
              "");
  }
}

// These categories name no export kind. "From" and "To" go with the "from/to" mode of the test
// below, "Queen" with its single-class mode. Shapes with ids 5 and 6 from labelPhotos have no
// category here.
std::shared_ptr<LabelInfoList> markCategories() {
  auto list = std::make_shared<LabelInfoList>();
  list->push_back(LabelInfo::make("Cell", LabelType::LabelPoly, 0xFF0000, 0));
  list->push_back(LabelInfo::make("From", LabelType::LabelPoly, 0x00FF00, 1));
  list->push_back(LabelInfo::make("Queen", LabelType::LabelPoly, 0x0000FF, 3));
  list->push_back(LabelInfo::make("To", LabelType::LabelPoly, 0xFFFF00, 4));
  return list;
}

TEST_F(ExportsReadTest, EveryFileOfTheSubrectangleExportsReadsAsItsFormatSays) {
  if (!havePython()) GTEST_SKIP() << "no Python";
  // Eight rounds: two axis directions, two modes and two menu items. The tag tells them apart, for
  // example "up Export Label Images Queen".
  for (bool up : {false, true})
    for (const std::string mode : {"from/to", "Queen"})
      for (const char* item : {"Export Subrects", "Export Label Images"}) {
        const std::string tag = std::string(up ? "up " : "down ") + item + (mode == "Queen" ? " Queen" : "");
        SCOPED_TRACE(tag);
        build(markCategories(), userPhotos(), tag);
        labelPhotos();
        View::invertY = up;
        ASSERT_TRUE(shell->menuBar()->invoke(std::string("Train/") + item));
        ASSERT_TRUE(gm2d::testing::setField("exportDir", settings::Value(target)));
        // The field takes either the fixed choice "from/to" or the name of a category.
        ASSERT_TRUE(gm2d::testing::setField("exportClass", settings::Value(mode)));
        answer("Ok");
        waitForRun();
        EXPECT_EQ(gm2d::testing::currentTitle(), "");
        // The string is built because comparing two character pointers would compare addresses,
        // not text. Exactly one of doSubs and doLabels is true in the manifest.
        const bool subs = std::string(item) == "Export Subrects";
        EXPECT_EQ(read(manifest("subrects", {{"mode", hostrt::makeString(mode)},
                                             {"doSubs", hostrt::makeBool(subs)},
                                             {"doLabels", hostrt::makeBool(!subs)}})),
                  "");
      }
}

TEST_F(ExportsReadTest, EveryFileOfTheClassExportReadsAsItsFormatSays) {
  if (!havePython()) GTEST_SKIP() << "no Python";
  build(markCategories(), userPhotos(), "classes");
  // Four of the seven photographs get a class and three stay without. "drone comb" is not among
  // the classes the shell offers, and "bad" is offered but not used, so both an unlisted class and
  // an empty one occur.
  for (const auto& [name, cls] :
       std::vector<std::pair<std::string, std::string>>{{"frame one", "good"},
                                                        {"Wabe, \"S\u00fcd\" \u00e9", "unknown"},
                                                        {"tall frame", "good"},
                                                        {"turned", "drone comb"}})
    source(sourceNamed(name))->loadData()->imageClass = cls;
  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Image Classes"));
  // Only the folder and the list name are entered. The 240 by 180 given to the reader below is
  // therefore the size the dialog has to hold unasked.
  for (const auto& [id, value] : std::vector<std::pair<std::string, settings::Value>>{
           {"directory", settings::Value(target)}, {"listName", settings::Value("frames, v2")}})
    ASSERT_TRUE(gm2d::testing::setField(id, value)) << id;
  answer("Ok");
  waitForRun();
  EXPECT_EQ(gm2d::testing::currentTitle(), "");
  hostrt::Dyn classes = hostrt::makeArray();
  // The order is that of getImageClasses, so the reader gets the offered classes as the shell
  // lists them.
  for (const char* c : {"good", "bad", "unknown"}) hostrt::as<hostrt::ValueArray>(classes)->push(hostrt::makeString(c));
  EXPECT_EQ(read(manifest("classes", {{"listName", hostrt::makeString("frames, v2")},
                                      {"classes", classes},
                                      {"expWidth", hostrt::makeInt(240)},
                                      {"expHeight", hostrt::makeInt(180)}})),
            "");
}

}  // namespace
}  // namespace pnd::testing
