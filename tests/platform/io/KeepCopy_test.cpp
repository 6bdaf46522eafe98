#include "platform/io/KeepCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/io/ReplaceFile.h"
#include "tests/platform/io/FolderTest.h"

namespace fs = std::filesystem;
using corvane::io::FileError;
using corvane::io::keepCopy;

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
