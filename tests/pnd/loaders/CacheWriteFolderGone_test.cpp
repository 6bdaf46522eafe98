// A copy kept after the dataset's folder went (deleted or moved while the
// program runs, a drive taken out): the write makes no folder where the
// dataset was, and is passed over as a copy that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "LoaderFixture.h"

namespace loadertest {
namespace {

class CacheWriteFolderGoneTest : public LoaderTest {
 protected:
  // Every folder and file below the test's folder, relative to it, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder()))
      out.push_back(e.path().lexically_relative(folder()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(CacheWriteFolderGoneTest, AKeptCopyIsWrittenOnlyInsideADatasetFolderThatStillExists) {
  const struct {
    const char* what;
    std::function<void(const std::string& base)> change;
    bool written;
  } cases[] = {
      {"the dataset folder deleted", [](const std::string& base) { fs::remove_all(base); }, false},
      {"the dataset folder moved", [](const std::string& base) { fs::rename(base, base + " moved"); }, false},
      {"the dataset folder deleted and its parent too",
       [](const std::string& base) { fs::remove_all(fs::path(base).parent_path()); }, false},
      {"only its cache folder deleted", [](const std::string& base) { fs::remove_all(base + "/pndda"); }, true},
      {"its cache folder's digest level deleted",
       [](const std::string& base) {
         for (const auto& e : fs::directory_iterator(base + "/pndda")) fs::remove_all(e.path());
       },
       true},
      {"nothing changed", [](const std::string&) {}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = path("case " + std::to_string(n++) + "/apiary");
    fs::create_directories(base);
    auto ds = pnd::Dataset::create(base, std::nullopt, true);
    ASSERT_TRUE(fs::is_directory(base + "/pndda"));
    auto s = source(ds, "frame 1.jpg");
    auto& loader = loaderOf(ds);
    const std::string name = *loader.getCacheName(*s, 52, 40);
    // A digest level of the cache folder exists already, as after earlier copies.
    fs::create_directories(fs::path(name).parent_path());

    c.change(base);
    std::vector<std::string> expected = entries();
    const BitmapDataRef tile = BitmapData::create(52, 40, false, 0xFF8040C0u);
    EXPECT_NO_THROW(loader.stashImage(*s, *tile));

    if (c.written) {
      const std::string rel = fs::path(name).lexically_relative(folder()).string();
      for (fs::path p = fs::path(rel).parent_path(); !p.empty(); p = p.parent_path())
        if (std::find(expected.begin(), expected.end(), p.string()) == expected.end()) expected.push_back(p.string());
      expected.push_back(rel);
      std::sort(expected.begin(), expected.end());
      const BitmapDataRef kept = BitmapData::load(name);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->width(), 52);
    }
    EXPECT_EQ(entries(), expected);
  }
}

}  // namespace
}  // namespace loadertest
