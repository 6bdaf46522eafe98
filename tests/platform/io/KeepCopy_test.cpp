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

}  // namespace
