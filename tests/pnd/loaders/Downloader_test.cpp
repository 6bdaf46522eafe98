// Borehole tray images through the local loader: thumbnails below width
// 800, full images at and above it, the downloader's cache of tray files and
// the paths it is allowed to use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoaderFixture.h"

namespace loadertest {
namespace {

// Serves fixture JPEG bytes and writes them where it is told, recording
// every request.
struct FakeDownloader : pnd::Downloader {
  std::vector<std::string> requests;
  std::vector<int> markers;  // codes the marker parser saw
  std::vector<std::string> parserSources;

  BitmapDataRef getTrayImage(const pnd::BoreholeRef& b, int tray, const std::optional<std::string>& cacheFile,
                             nme::MarkerCallback parser) override {
    requests.push_back("image " + b->id + " " + std::to_string(tray) + " " + cacheFile.value_or("null") +
                       (parser ? " parser" : ""));
    const nme::ByteArray& bytes = photoBytes(900, 300, "jpg");
    if (cacheFile) {
      fs::create_directories(fs::path(*cacheFile).parent_path());
      bytes.writeFile(*cacheFile);
    }
    return BitmapData::loadFromBytes(bytes, parser);
  }
  BitmapDataRef getTrayThumb(const pnd::BoreholeRef& b, int tray, const std::optional<std::string>& cacheFile) override {
    requests.push_back("thumb " + b->id + " " + std::to_string(tray) + " " + cacheFile.value_or("null"));
    return BitmapData::loadFromBytes(photoBytes(300, 100, "jpg"));
  }
  nme::MarkerCallback markerParser(pnd::SourceInfo& source) override {
    parserSources.push_back(source.name().value_or(""));
    return [this](int code, const nme::ByteArray&) { markers.push_back(code); };
  }
};

class TrayImageTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    downloader->cacheDir = path("downloads");
    ds = dataset();
  }
  pnd::SourceRef tray(const std::string& id, int index) {
    auto s = source(ds, "tray-" + id + "-" + std::to_string(index) + ".jpg");
    s->srcRef = pnd::makeTrayRef(std::make_shared<pnd::Borehole>(pnd::Borehole{id, "Borehole " + id}), index);
    return s;
  }
  std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
  pnd::DatasetRef ds;
};

TEST_F(TrayImageTest, ThumbnailsBelowWidth800AndImagesFromIt) {
  CountingLoader loader(ds->baseDir, "pndda", downloader);
  auto s = tray("BH1", 7);

  ASSERT_TRUE(loader.tryLoadThumb(*s, 799, 600));
  EXPECT_EQ(loader.tryLoadThumb(*s, 800, 600), nullptr);
  EXPECT_EQ(loader.tryLoadThumb(*s, 0, 0), nullptr);
  ASSERT_TRUE(loader.tryLoad(*s, 800, 600));
  EXPECT_EQ(downloader->requests, (std::vector<std::string>{"thumb BH1 7 null", "image BH1 7 null"}));

  // A tile of a tray whose size is not known yet: the service's thumbnail,
  // fitted with its own size, which the source does not take as its own.
  downloader->requests.clear();
  nme::Matrix m;
  BitmapDataRef tile = loader.loadImage(*s, 104, 80, ScaleMode::Crop, &m, nullptr);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->width(), 104);
  EXPECT_EQ(tile->height(), 80);
  expectShowsPhoto(*tile, m, 300, 100, 5);
  EXPECT_EQ(s->srcWidth.load(), 0);
  // Once for the size, once more for the halving's size, which nothing kept.
  EXPECT_EQ(downloader->requests, (std::vector<std::string>{"thumb BH1 7 null", "thumb BH1 7 null"}));

  // The tile was kept: asked again, no request.
  downloader->requests.clear();
  ASSERT_TRUE(loader.loadImage(*s, 104, 80, ScaleMode::Crop, nullptr, nullptr));
  EXPECT_TRUE(downloader->requests.empty());
}

TEST_F(TrayImageTest, FullTrayImagesAreFetchedOnceIntoTheDownloadFolder) {
  pnd::SourceInfo::dataFactory = [](const std::string&) { return pnd::Data::make(); };
  CountingLoader loader(ds->baseDir, "pndda", downloader);
  auto s = pnd::SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "t.jpg", .dataPath = "t.pndi"});
  std::ofstream(path("t.pndi")) << "{}";
  s->srcRef = pnd::makeTrayRef(std::make_shared<pnd::Borehole>(pnd::Borehole{"BH-2", "Two"}), 12);
  const std::string file = path("downloads") + "/BH-2/tray_000012.jpg";

  BitmapDataRef first = loader.tryLoadFull(*s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 900);
  EXPECT_TRUE(s->data());  // label data already stored for the tray is read first
  EXPECT_EQ(downloader->requests, (std::vector<std::string>{"image BH-2 12 " + file + " parser"}));
  EXPECT_EQ(messagesWith("try download"), (std::vector<std::string>{" try download.. (" + file + ")"}));
  EXPECT_TRUE(fs::exists(file));

  downloader->requests.clear();
  downloader->markers.clear();
  BitmapDataRef second = loader.tryLoadFull(*s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(downloader->requests.empty());
  EXPECT_EQ(loader.decoded.back(), file);
  EXPECT_FALSE(downloader->markers.empty());  // the file's markers reached the parser

  // Through the loader, the full image records the tray's size.
  ASSERT_TRUE(loader.loadImage(*s, 0, 0, ScaleMode::Crop, nullptr, nullptr));
  EXPECT_EQ(s->srcWidth.load(), 900);
}

TEST_F(TrayImageTest, ABoreholeIdThatLeavesTheDownloadFolderIsNotUsedAsAPath) {
  CountingLoader loader(ds->baseDir, "pndda", downloader);
  // The id names its folder escaped: one folder right below the downloads.
  const std::pair<std::string, std::string> ids[] = {
      {"../../escape", "%2E.%2F..%2Fescape"}, {"..", "%2E."}, {"a/../../b", "a%2F..%2F..%2Fb"}, {"a/b", "a%2Fb"}};
  for (const auto& [id, folderName] : ids) {
    downloader->requests.clear();
    auto s = tray(id, 3);
    ASSERT_TRUE(loader.tryLoadFull(*s)) << id;
    const std::string file = path("downloads/" + folderName + "/tray_000003.jpg");
    EXPECT_EQ(downloader->requests, (std::vector<std::string>{"image " + id + " 3 " + file + " parser"})) << id;
    EXPECT_TRUE(fs::exists(file)) << id;
  }
  EXPECT_TRUE(messagesWith("Refused tray image path").empty());
  EXPECT_FALSE(fs::exists(fs::path(folder()).parent_path() / "escape"));
  EXPECT_FALSE(fs::exists(path("b")));
  EXPECT_FALSE(fs::exists(path("downloads/a")));

  // Without a download folder nothing is kept.
  downloader->cacheDir.reset();
  downloader->requests.clear();
  ASSERT_TRUE(loader.tryLoadFull(*tray("BH3", 1)));
  EXPECT_EQ(downloader->requests, (std::vector<std::string>{"image BH3 1 null parser"}));
  EXPECT_EQ(messagesWith("try download").back(), " try download.. (null)");
}

TEST_F(TrayImageTest, SourcesWithoutATrayRecordReadTheirFile) {
  writePhoto("plain.jpg", 64, 48);
  CountingLoader loader(ds->baseDir, "pndda", downloader);
  auto s = source(ds, "plain.jpg");
  ASSERT_TRUE(loader.tryLoadFull(*s));
  EXPECT_EQ(loader.tryLoad(*s, 32, 24), nullptr);
  EXPECT_EQ(loader.tryLoadThumb(*s, 32, 24), nullptr);
  EXPECT_TRUE(downloader->requests.empty());
  EXPECT_EQ(loader.decoded, (std::vector<std::string>{path("plain.jpg")}));
  // A record without a borehole reads the file too.
  s->srcRef = pnd::makeTrayRef(nullptr, 4);
  ASSERT_TRUE(loader.tryLoadFull(*s));
  EXPECT_TRUE(downloader->requests.empty());
}

}  // namespace
}  // namespace loadertest
