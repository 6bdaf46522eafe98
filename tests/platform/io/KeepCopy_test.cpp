#include "platform/io/KeepCopy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/io/ReplaceFile.h"

namespace fs = std::filesystem;
using corvane::io::FileError;
using corvane::io::keepCopy;

namespace {

class KeepCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("keepcopy_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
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
