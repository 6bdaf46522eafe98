/*
 * Checks how the image cache chooses its folder on disk: which candidates it tries and in what
 * order, which folders it refuses, and that the answer is kept. Each test builds a temporary root,
 * describes an environment and a storage folder in a World, creates a cache on that platform and
 * asks for its default folder. Below a folder named by the environment the cache adds a package
 * level and "cache"; below the storage folder it adds only "cache". The platform's functions point
 * back into the World, so the World has to outlive the cache, and each cache is stopped before
 * both go away.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <thread>

#include "CacheFixture.h"
#include "pnd/ImageCache.h"

namespace fs = std::filesystem;

namespace {

const std::string package = "com.pendry.corvane";

struct TempRoot {
  TempRoot() {
    // mkdtemp replaces the six X in place, so it needs a writable string. The folder it makes is
    // unique and open to its owner only.
    std::string pattern = (fs::temp_directory_path() / "cachefolder-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempRoot() { fs::remove_all(path); }
  std::string path;
};

// A platform whose environment, storage folder and package are the test's.
struct World {
  std::map<std::string, std::string> env;
  std::optional<std::string> storage;  // none: no storage folder known
  // Counts the lookups to show how often a search ran. It is atomic because two threads may ask
  // for the folder at once.
  std::atomic<int> envReads{0};

  pnd::ImageCache::Platform platform() {
    pnd::ImageCache::Platform p = cachetest::quickPlatform();
    p.getEnv = [this](const std::string& name) -> std::optional<std::string> {
      ++envReads;
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    p.storageFolder = [this]() -> std::string {
      // Throwing stands for a platform that knows no storage folder; the search has to cope with
      // it.
      if (!storage) throw std::runtime_error("no storage folder");
      return *storage;
    };
    p.packageId = [] { return package; };
    return p;
  }
};

// Answers the nine permission bits, or -1 when the path cannot be read. In -1 every bit is set, so
// a missing folder also fails the checks that mask with 077.
int modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace

TEST(CacheFolder, CandidatesInOrderAndOnlyPrivateLevelsQualify) {
  struct Case {
    const char* what;
    // Prepares folders under the root; answers the environment (names to
    // folders under the root; "" keeps the variable unset).
    std::function<void(const std::string& root)> prepare;
    std::map<std::string, std::string> env;
    bool storage;             // a storage folder "store" exists under the root
    std::string expected;     // relative to the root
    std::vector<std::string> absent;  // must not exist afterwards
  };
  // The umask narrows the mode of a newly made folder, so the exact mode is set afterwards. That
  // applies to the last level only; levels made on the way keep their default.
  auto mk = [](const std::string& p, int mode = 0700) {
    fs::create_directories(p);
    ::chmod(p.c_str(), mode);
  };
  const Case cases[] = {
      {"TEMP unset, TMP an existing folder", [&](auto& r) { mk(r + "/t"); }, {{"TMP", "t"}}, true,
       "t/" + package + "/cache", {}},
      {"TEMP names a missing folder", [&](auto& r) { mk(r + "/t"); }, {{"TEMP", "gone"}, {"TMP", "t"}}, true,
       "t/" + package + "/cache", {"gone"}},
      {"the package level cannot be made under TEMP",
       [&](auto& r) {
         mk(r + "/a");
         mk(r + "/b");
         // A plain file already has the package's name, so no folder can be made there and the
         // search must go on to the next variable.
         std::ofstream(r + "/a/" + package) << "a file in the way";
       },
       {{"TEMP", "a"}, {"LOCALAPPDATA", "b"}}, true, "b/" + package + "/cache", {}},
      {"only the storage folder qualifies", [](auto&) {}, {{"TEMP", "gone"}}, true, "store/cache",
       {"store/" + package}},
      {"a package folder writable by the group is skipped",
       [&](auto& r) {
         mk(r + "/a");
         // The group's write bit is what disqualifies this folder. Nothing may be created inside
         // it either.
         mk(r + "/a/" + package, 0770);
       },
       {{"TEMP", "a"}}, true, "store/cache", {"a/" + package + "/cache"}},
      {"a cache folder writable by others is skipped",
       [&](auto& r) {
         mk(r + "/a");
         // Here the package level is acceptable and the fault lies one level deeper. Both
         // variables name the same folder, so it has to be refused both times.
         mk(r + "/a/" + package + "/cache", 0707);
       },
       {{"TEMP", "a"}, {"TMP", "a"}}, true, "store/cache", {}},
      {"a package level that is a symbolic link is skipped",
       [&](auto& r) {
         mk(r + "/a");
         // The link's target is itself a private folder, so only the link can be the reason for
         // refusal. Nothing may appear behind it.
         mk(r + "/elsewhere");
         fs::create_directory_symlink(r + "/elsewhere", r + "/a/" + package);
       },
       {{"TEMP", "a"}}, true, "store/cache", {"elsewhere/cache"}},
      {"an existing private cache folder is used as it is",
       [&](auto& r) { mk(r + "/a/" + package + "/cache"); }, {{"TEMP", "a"}}, false,
       "a/" + package + "/cache", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    c.prepare(root.path);
    World world;
    for (auto& [name, rel] : c.env) world.env[name] = root.path + "/" + rel;
    if (c.storage) {
      mk(root.path + "/store");
      world.storage = root.path + "/store";
    }
    auto cache = pnd::ImageCache::create(world.platform());
    std::string dir = cache->getDefaultCacheDir();
    EXPECT_EQ(dir, root.path + "/" + c.expected);
    EXPECT_TRUE(fs::is_directory(dir));
    // The mask 077 keeps the bits of the group and of others; 0700 gives 0, while 0750 would leave
    // 050.
    EXPECT_EQ(modeOf(dir) & 077, 0) << "the cache folder is private";
    for (auto& rel : c.absent) EXPECT_FALSE(fs::exists(root.path + "/" + rel)) << rel;
    cache->stop();
  }
}

TEST(CacheFolder, NewLevelsAreOwnerOnly) {
  TempRoot root;
  // This base folder keeps whatever mode the umask gives it. Only the two levels the cache adds
  // below it are checked.
  fs::create_directories(root.path + "/t");
  World world;
  world.env["TMP"] = root.path + "/t";
  auto cache = pnd::ImageCache::create(world.platform());
  ASSERT_EQ(cache->getDefaultCacheDir(), root.path + "/t/" + package + "/cache");
  EXPECT_EQ(modeOf(root.path + "/t/" + package) & 077, 0);
  EXPECT_EQ(modeOf(root.path + "/t/" + package + "/cache") & 077, 0);
  cache->stop();
}

TEST(CacheFolder, EveryCandidateFailingRaisesAndTheNextCallSearchesAgain) {
  TempRoot root;
  World world;
  world.env["TEMP"] = root.path;
  world.storage = root.path;
  std::atomic<int> attempts{0};
  std::atomic<bool> refuse{true};
  pnd::ImageCache::Platform p = world.platform();
  // The real function is kept so that the replacement can pass calls on once refusing is switched
  // off.
  auto real = p.makeFolder;
  p.makeFolder = [&](const std::string& path) {
    ++attempts;
    if (refuse) throw std::runtime_error("refused");
    real(path);
  };
  auto cache = pnd::ImageCache::create(p);
  try {
    cache->getDefaultCacheDir();
    FAIL() << "no candidate can qualify";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not create cache directory");
  }
  EXPECT_EQ(attempts, 3) << "TEMP, the storage folder and \".\" were tried";
  // A failure is not remembered: the second call tries the same three candidates again, which
  // takes the count from 3 to 6.
  EXPECT_THROW(cache->getDefaultCacheDir(), std::runtime_error);
  EXPECT_EQ(attempts, 6);
  refuse = false;
  // With folders allowed again, TEMP comes first and wins over the storage folder, although both
  // name the same root.
  EXPECT_EQ(cache->getDefaultCacheDir(), root.path + "/" + package + "/cache");
  cache->stop();
}

TEST(CacheFolder, FoundOnceThenAnsweredWithoutSearching) {
  TempRoot root;
  fs::create_directories(root.path + "/t");
  fs::create_directories(root.path + "/u");
  World world;
  world.env["TEMP"] = root.path + "/t";
  auto cache = pnd::ImageCache::create(world.platform());

  // Two threads asking at once get one path from one search.
  std::string answers[2];
  // The latch releases both threads together, so that their calls are likely to overlap.
  std::latch start(2);
  std::thread other([&] {
    start.arrive_and_wait();
    answers[1] = cache->getDefaultCacheDir();
  });
  start.arrive_and_wait();
  answers[0] = cache->getDefaultCacheDir();
  // Joining first makes the other thread's answer readable here without a lock.
  other.join();
  EXPECT_EQ(answers[0], root.path + "/t/" + package + "/cache");
  EXPECT_EQ(answers[1], answers[0]);
  // TEMP is the first variable asked for and it qualifies, so one search costs one read. A second
  // search would have made it 2.
  EXPECT_EQ(world.envReads, 1) << "the search stopped at TEMP, once";

  // The variable now names another valid folder, but the kept answer must win, with no further
  // read and nothing created under the new one.
  world.env["TEMP"] = root.path + "/u";
  EXPECT_EQ(cache->getDefaultCacheDir(), answers[0]);
  EXPECT_EQ(world.envReads, 1);
  EXPECT_FALSE(fs::exists(root.path + "/u/" + package));
  cache->stop();
}
