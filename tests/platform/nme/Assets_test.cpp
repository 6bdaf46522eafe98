/*
 * Checks the asset registry: names are registered with a kind, either as bytes in memory or as a
 * file below a base directory, and then looked up as raw bytes, text or bitmaps. The registry is
 * reached through static calls and keeps its state between them, so the fixture clears it before
 * and after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/nme/Assets.h"

void registerTestAssets();  // generated from the test area's asset list

namespace nme {
namespace {

namespace fs = std::filesystem;

struct AssetsTest : ::testing::Test {
  void SetUp() override { Assets::clear(); }
  void TearDown() override { Assets::clear(); }
};

TEST_F(AssetsTest, EmbeddedBytesFromTheBuild) {
  registerTestAssets();
  EXPECT_TRUE(Assets::exists("hello.txt"));
  EXPECT_EQ(Assets::kind("hello.txt"), AssetKind::Text);
  EXPECT_EQ(Assets::getText("hello.txt"), "hello asset\n");
  for (const char* missing : {"save", "backup", ""}) {
    EXPECT_FALSE(Assets::exists(missing));
    EXPECT_EQ(Assets::getBytes(missing), nullptr);
  }
}

TEST_F(AssetsTest, FileBesideTheProgramGivesRawBytes) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("nme_assets_" + std::to_string(::getpid()));
  fs::create_directories(dir / "images");
  BitmapData pic(4, 3, false, 0xFF336699);
  ByteArray jpg = pic.encode("jpg");
  jpg.writeFile((dir / "images/Brood.jpg").string());
  Assets::setBaseDirectory(dir.string());
  Assets::registerFile("Brood.jpg", AssetKind::Image, "images/Brood.jpg");
  // Never written to disk: exists() answers for the registration, while the loads give null.
  Assets::registerFile("gone.png", AssetKind::Image, "images/gone.png");

  ByteArrayRef raw = Assets::getBytes("Brood.jpg");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes, jpg.bytes);  // the file itself, not decoded pixels
  EXPECT_TRUE(Assets::exists("gone.png"));
  EXPECT_EQ(Assets::getBytes("gone.png"), nullptr);
  EXPECT_EQ(Assets::getBitmapData("gone.png"), nullptr);
  fs::remove_all(dir);
}

TEST_F(AssetsTest, CachedBitmapIsSharedAcrossThreads) {
  // Registration takes a pointer and a length, and static storage keeps those bytes alive beyond
  // the test.
  static ByteArray png = BitmapData(2, 2, true, 0x80FF0000).encode("png");
  Assets::registerEmbedded("icon.png", AssetKind::Image, png.data(), png.length());
  std::shared_ptr<const BitmapData> seen[4];
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the joins come before any read, so no lock is
  // needed.
  for (auto& s : seen) threads.emplace_back([&s] { s = Assets::getBitmapData("icon.png"); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  for (auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
  EXPECT_EQ(seen[0]->getPixel32(1, 1), 0x80FF0000u);
  auto fresh = Assets::getBitmapData("icon.png", false);
  EXPECT_NE(fresh.get(), seen[0].get());
}

}  // namespace
}  // namespace nme
