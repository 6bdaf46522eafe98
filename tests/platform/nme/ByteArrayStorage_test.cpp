/*
 * Exercises whole-file reading and writing, the choice of the storage folder, and the preferences
 * store. The file tests work in a scratch folder that each one creates at its start and removes at
 * its end. The storage and preferences tests change state shared by the whole process, namely the
 * package identity, two environment variables, the folder override and the bound store. They put
 * the variables back and unbind the store afterwards, but the package identity stays set for tests
 * that run later.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/nme/ByteArray.h"
#include "platform/nme/Storage.h"
#include "tests/support/PipeRelease.h"

namespace fs = std::filesystem;

namespace nme {
namespace {

// The process id keeps runs at the same time apart, and the name keeps tests within one run apart.
// Anything left under that name is deleted first, so a test starts from an empty folder; the
// caller removes it at the end.
fs::path scratchDir(const char* name) {
  fs::path p = fs::temp_directory_path() / ("nme_test_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TEST(ByteArray, WholeFileRoundTrip) {
  fs::path dir = scratchDir("bytes");
  ByteArray b(70000);
  // The i >> 8 term stops the pattern from repeating every 256 bytes: index 0 gives 0 but index
  // 256 gives 1792 + 1 = 1793, which is 1 as a byte. A block repeated or put in the wrong place
  // therefore breaks the comparison.
  for (size_t i = 0; i < b.length(); ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  std::string path = (dir / "data.bin").string();
  b.writeFile(path);
  ByteArray r = ByteArray::readFile(path);
  EXPECT_EQ(r.bytes, b.bytes);
  // Rewriting with less replaces the whole file.
  ByteArray::fromString("abc").writeFile(path);
  EXPECT_EQ(ByteArray::readFile(path).toString(), "abc");
  ByteArray().writeFile(path);
  EXPECT_EQ(ByteArray::readFile(path).length(), 0u);
  fs::remove_all(dir);
}

TEST(ByteArray, FailuresNameTheFile) {
  fs::path dir = scratchDir("bytesfail");
  std::string missing = (dir / "none.bin").string();
  try {
    ByteArray::readFile(missing);
    // Reached only if the read returned without throwing.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Could not read file " + missing), std::string::npos);
  }
  EXPECT_THROW(ByteArray::readFile(dir.string()), std::runtime_error);  // a folder
  // The parent folders do not exist, and writing is expected to fail instead of creating them.
  EXPECT_THROW(ByteArray::fromString("x").writeFile((dir / "no/such/x").string()), std::runtime_error);
  fs::remove_all(dir);
}

// Only a regular file is read, at once: a folder, a pipe or a device under
// a file's name (a photograph's, a label file's) says so instead of holding
// the caller until another program writes to it, or reading without end.
TEST(ByteArray, OnlyRegularFilesAreReadAndNothingElseIsWaitedFor) {
  fs::path dir = scratchDir("bytekinds");
  ByteArray::fromString("jpeg").writeFile((dir / "photo.jpg").string());
  fs::create_symlink(dir / "photo.jpg", dir / "link.jpg");
  // A link is judged by what it points to: this one leads to a device and is refused, while the
  // link to the photo is read.
  fs::create_symlink("/dev/null", dir / "null.jpg");
  fs::create_directory(dir / "folder.jpg");
  testsupport::PipeRelease pipe((dir / "pipe.jpg").string(), 2);
  // Without the pipe its row below would fail for a missing file and prove nothing about waiting,
  // so the test stops here.
  ASSERT_TRUE(pipe.made());
  struct Case {
    const char* name;
    const char* reason;  // none: read
  } cases[] = {{"photo.jpg", nullptr},
               {"link.jpg", nullptr},
               {"null.jpg", "Not a regular file"},
               {"folder.jpg", "Is a directory"},
               {"pipe.jpg", "Not a regular file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    try {
      const ByteArray read = ByteArray::readFile(path);
      EXPECT_FALSE(c.reason) << "read " << read.length() << " bytes";
      EXPECT_EQ(read.toString(), "jpeg");
    } catch (const std::runtime_error& e) {
      // A failed ASSERT leaves the test, which matters because the next line appends reason to a
      // string and must not do so with a null pointer.
      ASSERT_TRUE(c.reason) << e.what();
      EXPECT_EQ(std::string(e.what()), "Could not read file " + path + ": " + c.reason);
    }
  }
  // Finish comes before the question below, so that released() gives the final answer on whether
  // the reader had to be let go.
  pipe.finish();
  EXPECT_FALSE(pipe.released()) << "the reader waited on the pipe";
  fs::remove_all(dir);
}

TEST(Storage, FolderDerivesFromIdentity) {
  setPackage("Pendry", "Corvane", "com.pendry.corvane", "2.0.0");
  EXPECT_EQ(packageIdentity().version, "2.0.0");
  EXPECT_EQ(packageIdentity().packageId, "com.pendry.corvane");

  const char* old = std::getenv("XDG_DATA_HOME");
  // The text is copied because a later setenv may invalidate the pointer that getenv returned. The
  // pointer itself is still used at the end, but only to tell a variable that was unset from one
  // that was set.
  std::string saved = old ? old : "";
  const char* oldHome = std::getenv("HOME");
  std::string savedHome = oldHome ? oldHome : "";
  ::setenv("XDG_DATA_HOME", "/data/share/", 1);
  // The trailing slash of the variable must not become a double slash in the path.
  EXPECT_EQ(File::applicationStorageDirectory().nativePath, "/data/share/Pendry/Corvane");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored: not absolute
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(File::applicationStorageDirectory().nativePath, "/home/u/.local/share/Pendry/Corvane");
  setStorageDirectoryOverride("/tmp/x");
  EXPECT_EQ(File::applicationStorageDirectory().nativePath, "/tmp/x");
  setStorageDirectoryOverride("");
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
}

TEST(Storage, RefusesNamesThatChangeThePath) {
  for (const char* bad : {"", "..", ".", "a/b", "a\\b"})
    EXPECT_THROW(setPackage(bad, "Corvane", "id", "1"), std::invalid_argument) << bad;
  EXPECT_THROW(setPackage("Pendry", "../x", "id", "1"), std::invalid_argument);
  // A refused call must store nothing. The company is therefore either still empty, when this test
  // runs alone, or the one the test above set in the same process.
  EXPECT_EQ(packageIdentity().company.empty() || packageIdentity().company == "Pendry", true);
}

}  // namespace
}  // namespace nme

#include "platform/nme/Preferences.h"

namespace nme {
namespace {

TEST(Preferences, InMemoryUntilAStoreIsBound) {
  // Starts from a fresh in-memory store, whatever an earlier test in this process left bound.
  setPreferences(nullptr);
  EXPECT_EQ(preferences()->get("imageDirectory"), "");
  preferences()->set("imageDirectory", "/photos");
  EXPECT_EQ(preferences()->get("imageDirectory"), "/photos");
  struct Fixed : Preferences {
    std::string get(const std::string&) override { return "bound"; }
    void set(const std::string&, const std::string&) override {}
  };
  setPreferences(std::make_shared<Fixed>());
  EXPECT_EQ(preferences()->get("imageDirectory"), "bound");
  // Unbinding gives a new store and not the earlier one: neither "/photos" nor "bound" comes back.
  setPreferences(nullptr);
  EXPECT_EQ(preferences()->get("imageDirectory"), "");
}

}  // namespace
}  // namespace nme
