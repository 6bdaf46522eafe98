/*
 * Gives each test an empty folder and a trace capture, made before its body runs and dropped after
 * it. A test puts its input there with write(), hands the returned path to the code it checks, and
 * looks at the outcome through readAll(), names() and traces().
 */
#pragma once
// A fresh folder per test for label files, and small file helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/TraceCapture.h"

namespace labels_test {

class LabelFolder : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::unique_ptr<testsupport::TraceCapture> capture;
  // A reference, so tests can clear the lines between steps. It is valid only from SetUp to
  // TearDown, while capture is set.
  std::vector<std::string>& traces() { return capture->lines; }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Memory-backed when the machine has it: the damaged-text test writes
    // its file over a thousand times.
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                      : std::filesystem::temp_directory_path();
    // The process id keeps runs side by side apart. A folder left under the same name is removed
    // first.
    dir = base / ("labels_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    capture = std::make_unique<testsupport::TraceCapture>();
  }
  void TearDown() override {
    capture.reset();
    std::filesystem::remove_all(dir);
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  std::string write(const std::string& name, const std::string& text) const {
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  // Names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace labels_test
