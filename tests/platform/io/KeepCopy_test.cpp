#include "platform/io/KeepCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/io/ReplaceFile.h"
#include "tests/platform/io/FolderTest.h"

namespace fs = std::filesystem;
using corvane::io::FileError;
using corvane::io::keepCopy;
using corvane::io::keepCopyOnce;

namespace {

class KeepCopyTest : public iotest::FolderTest {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const { return iotest::readText(dir_ / name); }
};

TEST_F(KeepCopyTest, CopiesUnderTheNextFreeNameNeverOverAnEarlierCopy) {
  const std::string bytes = std::string("{\"cut\": [1, 2", 13) + std::string("\0\xff", 2);
  write("catalog.crvs", bytes);
  EXPECT_EQ(keepCopy(path("catalog.crvs")), path("catalog.crvs.bak"));
  // A link that leads nowhere still takes its name.
  fs::create_symlink(path("missing"), path("catalog.crvs.bak1"));
  EXPECT_EQ(keepCopy(path("catalog.crvs")), path("catalog.crvs.bak2"));
  EXPECT_EQ(read("catalog.crvs.bak"), bytes);
  EXPECT_EQ(read("catalog.crvs.bak2"), bytes);
  EXPECT_EQ(read("catalog.crvs"), bytes);
}

// A copy that already holds the file's bytes is answered instead of a new
// one; a link, or a copy of other bytes, is passed over as keepCopy does.
TEST_F(KeepCopyTest, KeepingOnceAnswersACopyThatHoldsTheSameBytes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // copy name, bytes ("->" a link to the file)
    const char* answer;
  } cases[] = {
      {"no copy yet", {}, "a.sol.bak"},
      {"the same bytes kept", {{"a.sol.bak", "cut"}}, "a.sol.bak"},
      {"other bytes, then the same", {{"a.sol.bak", "older"}, {"a.sol.bak1", "cut"}}, "a.sol.bak1"},
      {"other bytes only", {{"a.sol.bak", "older"}}, "a.sol.bak1"},
      {"a link to the file itself", {{"a.sol.bak", "->"}}, "a.sol.bak1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("a.sol", "cut");
    for (const auto& [name, bytes] : c.before) {
      if (bytes == "->") {
        fs::create_symlink(path("a.sol"), path(name));
      } else {
        write(name, bytes);
      }
    }
    const size_t filesBefore = c.before.size() + 1;
    EXPECT_EQ(keepCopyOnce(path("a.sol")), path(c.answer));
    EXPECT_EQ(read(c.answer), "cut");
    const bool wroteOne = std::none_of(c.before.begin(), c.before.end(), [&](const auto& b) { return b.first == c.answer; });
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())),
              filesBefore + (wroteOne ? 1 : 0));
  }
}

TEST_F(KeepCopyTest, WhatCannotBeReadIsRefusedAndLeavesNothing) {
  fs::create_directories(path("folder"));
  for (const char* name : {"missing", "folder"}) {
    SCOPED_TRACE(name);
    try {
      keepCopy(path(name));
      ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("Could not read file " + path(name) + ": "), std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(names(), std::vector<std::string>{"folder"});
}

// Every name a copy may take stands for a file: the search ends with a
// failure naming the file, and nothing is written or changed.
TEST_F(KeepCopyTest, AFileWhoseEveryCopyNameIsTakenFailsCleanly) {
  write("a.crv", "{\"points\": [");
  for (int n = 0; n < corvane::io::keptCopyNames; ++n)
    fs::create_symlink(path("elsewhere"), path("a.crv.bak" + (n ? std::to_string(n) : "")));
  try {
    keepCopy(path("a.crv"));
    ADD_FAILURE() << "no failure";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not keep a copy of " + path("a.crv") + ": " + path("a.crv") +
                                         ".bak to .bak" + std::to_string(corvane::io::keptCopyNames - 1) +
                                         " all exist");
  }
  EXPECT_EQ(names().size(), size_t(corvane::io::keptCopyNames) + 1);
  EXPECT_EQ(read("a.crv"), "{\"points\": [");
  // One free name among them is found, however late.
  const std::string late = path("a.crv.bak" + std::to_string(corvane::io::keptCopyNames - 2));
  fs::remove(late);
  EXPECT_EQ(keepCopy(path("a.crv")), late);
}

// A name holding a NUL character reaches the system only as far as the NUL,
// so every copy name beside it stands for the file before it.
TEST_F(KeepCopyTest, ANameHoldingANulCharacterEndsTheSearch) {
  write("a.crv", "{");
  const std::string name = path("a.crv") + std::string(1, '\0') + "/b.crv";
  EXPECT_THROW(keepCopy(name), FileError);
  EXPECT_EQ(names(), std::vector<std::string>{"a.crv"});
}

}  // namespace
