// The local image cache on disk: where thumbnails and halvings land, a second
// dataset on the same folder, damaged cache files, a crash in the middle of
// a write, and several threads asking at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoaderFixture.h"
#include "platform/json/Json.h"
#include "support/KillAtReplace.h"

namespace loadertest {
namespace {

class CacheOnDiskTest : public LoaderTest {
 protected:
  // Every file below the folder, relative to it, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder()))
      if (e.is_regular_file()) out.push_back(e.path().lexically_relative(folder()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string relative(const std::string& p) const {
    return fs::path(p).lexically_normal().lexically_relative(folder()).string();
  }
};

// The kept copies' names are the MD5 digest of "<image name>:<width>:<height>"
// (UTF-8), split after two digits, as other tools that share a dataset's
// cache folder find them; the digests here were computed apart.
TEST_F(CacheOnDiskTest, KeptCopiesAreNamedByTheDigestOfImageNameAndSize) {
  const struct {
    const char* image;
    int width, height;
    const char* file;
  } cases[] = {
      {"frames/a.jpg", 104, 80, "pndda/c3/ea1e781fff08383e6680eae5af7a83.jpg"},
      {"frames/a.jpg", 800, 600, "pndda/d1/7dfe19ebb91a7fe832d2d8f6f5aa2f.jpg"},
      {"Bienenstand Süd/Volk 3/Rähmchen 1.JPG", 52, 40, "pndda/57/3093113580e4b55dcaf40de8862754.jpg"},
  };
  auto ds = dataset();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " at " + std::to_string(c.width) + " x " + std::to_string(c.height));
    writePhoto(c.image, 1600, 1200);
    auto s = source(ds, c.image);
    EXPECT_EQ(relative(*loaderOf(ds).getCacheName(*s, c.width, c.height)), c.file);
    ASSERT_TRUE(s->loadImage(c.width, c.height, ScaleMode::Crop));
    const std::vector<std::string> kept = files();
    EXPECT_NE(std::find(kept.begin(), kept.end(), c.file), kept.end());
  }
}

TEST_F(CacheOnDiskTest, ThumbnailsOfJpegAndPngPhotographsLandInTheCacheFolder) {
  writePhoto("frames/a.jpg", 1600, 1200, "jpg");
  writePhoto("frames/b.png", 1600, 1200, "png");
  auto ds = dataset();
  auto& loader = loaderOf(ds);

  std::vector<std::string> expected{"frames/a.jpg", "frames/b.png"};
  for (const char* name : {"frames/a.jpg", "frames/b.png"}) {
    auto s = source(ds, name);
    nme::Matrix m;
    BitmapDataRef tile = loader.loadImage(*s, 104, 80, ScaleMode::Crop, &m, nullptr);
    ASSERT_TRUE(tile) << name;
    EXPECT_EQ(tile->width(), 104);
    EXPECT_EQ(tile->height(), 80);
    expectShowsPhoto(*tile, m, 1600, 1200, 4);
    // The tile and the halvings it was made from: 800 x 600, 400 x 300, 200 x 150.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{104, 80}, {200, 150}, {400, 300}, {800, 600}}) {
      const std::string file = *loader.getCacheName(*s, w, h);
      const std::string rel = relative(file);
      EXPECT_EQ(rel.substr(0, 6), "pndda/") << rel;
      expected.push_back(rel);
      const std::vector<char> bytes = readBytes(file);
      ASSERT_GE(bytes.size(), 3u) << rel;
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "\xFF\xD8\xFF") << rel;  // JPEG, whatever the photograph
      BitmapDataRef kept = BitmapData::load(file);
      ASSERT_TRUE(kept) << rel;
      EXPECT_EQ(kept->width(), w);
      EXPECT_EQ(kept->height(), h);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);  // nothing else, no temporaries left behind
}

TEST_F(CacheOnDiskTest, ASecondDatasetOnTheFolderServesTheTileFromOneSmallFile) {
  writePhoto("a.jpg", 1600, 1200);
  ASSERT_TRUE(source(dataset(), "a.jpg")->loadImage(104, 80, ScaleMode::Crop));

  // Reopened, the source knows its size from its catalog entry.
  auto& loader = countDecodes();
  auto second = dataset();
  auto s = pnd::SourceInfo::create({.dataset = second,
                                    .parent = second->root,
                                    .imageName = "a.jpg",
                                    .entry = corvane::json::parse(R"({"srcWidth": 1600, "srcHeight": 1200})")});
  BitmapDataRef tile = s->loadImage(104, 80, ScaleMode::Crop);
  ASSERT_TRUE(tile);
  ASSERT_EQ(loader->decoded.size(), 1u);
  EXPECT_EQ(loader->decoded[0], *loader->getCacheName(*s, 104, 80));
  EXPECT_LT(fs::file_size(loader->decoded[0]), 20000u);
}

TEST_F(CacheOnDiskTest, ACacheFileCutShortIsRemovedOnceAndWrittenAnew) {
  const std::string photo = writePhoto("a.jpg", 1600, 1200);
  auto& loader = countDecodes();
  auto ds = dataset();
  auto s = source(ds, "a.jpg");
  ASSERT_TRUE(s->loadImage(104, 80, ScaleMode::Crop));
  const std::string tileFile = *loader->getCacheName(*s, 104, 80);
  const std::vector<char> whole = readBytes(tileFile);
  fs::resize_file(tileFile, whole.size() / 2);

  loader->decoded.clear();
  nme::Matrix m;
  BitmapDataRef tile = s->loadImage(104, 80, ScaleMode::Crop, &m, nullptr);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->width(), 104);
  expectShowsPhoto(*tile, m, 1600, 1200, 8);  // drawn from a kept JPEG: its colours are a little off
  // The cut file, then the kept halving: never the photograph.
  EXPECT_EQ(loader->decoded, (std::vector<std::string>{tileFile, *loader->getCacheName(*s, 200, 150)}));
  EXPECT_EQ(messagesWith("Removed damaged cache file " + tileFile).size(), 1u);
  BitmapDataRef rewritten = BitmapData::load(tileFile);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->width(), 104);

  // Served from it again, without another trace.
  loader->decoded.clear();
  ASSERT_TRUE(s->loadImage(104, 80, ScaleMode::Crop));
  EXPECT_EQ(loader->decoded, (std::vector<std::string>{tileFile}));
  EXPECT_EQ(messagesWith("Removed damaged cache file").size(), 1u);
}

// A photograph replaced under its name after its copies were kept (edited,
// turned, exported again at the same size): the thumbnail, the frame
// locator's 512 x 384 picture and the halvings they come from show the new
// picture, not the kept old one, and the copies are written anew.
TEST_F(CacheOnDiskTest, APhotographReplacedAfterItsCopiesWereKeptShowsTheNewPicture) {
  const std::string photo = path("a.jpg");
  BitmapData::create(1600, 1200, false, 0xFFFF0000u)->save(photo, "jpg");
  auto ds = dataset();
  auto s = source(ds, "a.jpg");
  auto& loader = loaderOf(ds);
  ASSERT_TRUE(s->loadImage(104, 80, ScaleMode::Crop));
  const std::string tileFile = *loader.getCacheName(*s, 104, 80);
  ASSERT_TRUE(fs::exists(tileFile));

  // The copies kept a while ago, the photograph written now.
  for (const auto& e : fs::recursive_directory_iterator(path("pndda")))
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(10));
  BitmapData::create(1600, 1200, false, 0xFF0000FFu)->save(photo, "jpg");
  auto blue = [](const BitmapDataRef& b) {
    const uint32_t p = b->getPixel32(b->width() / 2, b->height() / 2);
    return (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 60;
  };
  BitmapDataRef tile = s->loadImage(104, 80, ScaleMode::Crop);
  ASSERT_TRUE(tile);
  EXPECT_TRUE(blue(tile)) << "the thumbnail";
  nme::Matrix m;
  BitmapDataRef locator = s->loadImage(512, 384, ScaleMode::TopLeft, &m, nullptr);
  ASSERT_TRUE(locator);
  EXPECT_TRUE(blue(locator)) << "the frame locator's picture";
  EXPECT_EQ(messagesWith("Removed outdated cache file " + tileFile).size(), 1u);
  BitmapDataRef rewritten = BitmapData::load(tileFile);
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE(blue(rewritten)) << "kept anew";

  // The new copies are kept: served again without another removal.
  const size_t removals = messagesWith("Removed outdated cache file").size();
  ASSERT_TRUE(s->loadImage(104, 80, ScaleMode::Crop));
  EXPECT_EQ(messagesWith("Removed outdated cache file").size(), removals);

  // A photograph dated ahead of the clock (a camera's) keeps its copies:
  // they would all be older until that time.  (Dating the file here
  // changes its status too, which may have its copies made once more.)
  fs::last_write_time(photo, fs::file_time_type::clock::now() + std::chrono::hours(5));
  ASSERT_TRUE(s->loadImage(104, 80, ScaleMode::Crop));
  const size_t dated = messagesWith("Removed outdated cache file").size();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(s->loadImage(104, 80, ScaleMode::Crop));
  EXPECT_EQ(messagesWith("Removed outdated cache file").size(), dated);
}

// Photographs that change places under their names keep their times: two
// swapped by renaming, and one copied in with its times kept (an import
// from the camera, an archive unpacked) over one whose copies were kept.
// Each shows its own picture, not the copies kept of the one that held the
// name before.
TEST_F(CacheOnDiskTest, PhotographsRenamedOrCopiedInWithTheirTimesShowTheirOwnPictures) {
  const auto taken = fs::file_time_type::clock::now() - std::chrono::hours(30);
  auto write = [&](const std::string& name, uint32_t colour) {
    const std::string p = path(name);
    fs::create_directories(fs::path(p).parent_path());
    BitmapData::create(1600, 1200, false, colour)->save(p, "jpg");
    fs::last_write_time(p, taken);
    return p;
  };
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu, green = 0xFF00FF00u;
  write("a.jpg", red);
  write("b.jpg", blue);
  write("c.jpg", red);
  write("import/c.jpg", green);
  auto ds = dataset();
  std::vector<pnd::SourceRef> sources;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    sources.push_back(source(ds, name));
    ASSERT_TRUE(sources.back()->loadImage(104, 80, ScaleMode::Crop));
    nme::Matrix m;
    ASSERT_TRUE(sources.back()->loadImage(512, 384, ScaleMode::TopLeft, &m, nullptr));
  }
  // The copies were kept a while ago; then the names changed.
  for (const auto& e : fs::recursive_directory_iterator(path("pndda")))
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(10));
  fs::rename(path("a.jpg"), path("swap.jpg"));
  fs::rename(path("b.jpg"), path("a.jpg"));
  fs::rename(path("swap.jpg"), path("b.jpg"));
  fs::copy_file(path("import/c.jpg"), path("c.jpg"), fs::copy_options::overwrite_existing);
  fs::last_write_time(path("c.jpg"), taken);

  auto colourOf = [](const BitmapDataRef& b) { return b->getPixel32(b->width() / 4, b->height() / 4) | 0x3F3F3Fu; };
  const uint32_t expected[] = {blue, red, green};
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(*sources[i]->imageName);
    BitmapDataRef tile = sources[i]->loadImage(104, 80, ScaleMode::Crop);
    ASSERT_TRUE(tile);
    EXPECT_EQ(colourOf(tile), expected[i] | 0x3F3F3Fu) << "the thumbnail";
    nme::Matrix m;
    BitmapDataRef locator = sources[i]->loadImage(512, 384, ScaleMode::TopLeft, &m, nullptr);
    ASSERT_TRUE(locator);
    EXPECT_EQ(colourOf(locator), expected[i] | 0x3F3F3Fu) << "the frame locator's picture";
  }
}

TEST_F(CacheOnDiskTest, ACrashBetweenWriteAndRenameLeavesNoFileUnderTheName) {
  writePhoto("a.jpg", 640, 480);
  auto ds = dataset();
  auto s = source(ds, "a.jpg");
  auto& loader = loaderOf(ds);
  BitmapDataRef tile = positionPhoto(104, 80);
  const std::string name = *loader.getCacheName(*s, 104, 80);

  ASSERT_TRUE(testsupport::killAtReplace([&] { loader.stashImage(*s, *tile); }));
  EXPECT_FALSE(fs::exists(name));
  for (const std::string& f : files()) {
    if (f == "a.jpg") continue;
    EXPECT_EQ(fs::path(f).filename().string()[0], '.') << f;  // only the hidden temporary
  }

  // The next offer writes it.
  loader.stashImage(*s, *tile);
  BitmapDataRef kept = BitmapData::load(name);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width(), 104);
}

TEST_F(CacheOnDiskTest, ThreadsAskingForTheSameTileAtOnceEachGetItWhole) {
  writePhoto("a.jpg", 1200, 900);
  auto ds = dataset();
  auto s = source(ds, "a.jpg");
  constexpr int kThreads = 4;
  std::vector<BitmapDataRef> tiles(kThreads);
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        try {
          tiles[size_t(i)] = s->loadImage(104, 80, ScaleMode::Crop);
        } catch (const std::exception& e) {
          failures[size_t(i)] = e.what();
        }
      });
    for (auto& t : threads) t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(failures[size_t(i)], "");
    ASSERT_TRUE(tiles[size_t(i)]) << i;
    EXPECT_EQ(tiles[size_t(i)]->width(), 104);
  }
  EXPECT_TRUE(messagesWith("Removed damaged").empty());
  for (const std::string& f : files()) {
    if (f == "a.jpg") continue;
    EXPECT_NE(fs::path(f).filename().string()[0], '.') << f;
    EXPECT_TRUE(BitmapData::load(path(f))) << f;
  }
}

}  // namespace
}  // namespace loadertest
