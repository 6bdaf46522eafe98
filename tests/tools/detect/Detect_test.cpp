// The detect tool answers its line protocol: a frame request, a cell
// request and a bad request, each with one line, then ends at end of input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestHost.h"

namespace {

// Runs the built detect tool as a separate process on a small generated image and checks its
// answers. The test writes the image and a request file into a temporary folder, redirects the
// tool's input and both outputs to files there, and reads them back once the tool has ended. The
// answers are then matched by position with the requests.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(DetectTool, AnswersEachRequestWithOneLine) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char folderTemplate[] = "/tmp/detect_testXXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string dir = folderTemplate;
  // 48 x 40 black with two red pixels 10 apart: the small network makes a
  // peak at each.
  std::vector<unsigned char> rgb(48 * 40 * 3, 0);
  // Byte offset of the red channel at x 15, y 20: (20 * 48 + 15) * 3 = 2925.
  rgb[(20 * 48 + 15) * 3] = 255;
  rgb[(20 * 48 + 25) * 3] = 255;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool reads it.
  std::ofstream(dir + "/in.rgb", std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
  std::ofstream(dir + "/requests.txt") << "tray 48 40 " << dir << "/in.rgb\n"
                                       << "cells 48 40 " << dir << "/in.rgb " << dir << "/points.txt\n"
                                       << "cells 40 40 " << dir << "/in.rgb " << dir << "/none.txt\n"
                                       << "tray 48 40 " << dir << "/in.rgb\n";
  const std::string net = std::string(NN_TEST_DATA) + "/peaks.tsx";
  const std::string command = testhost::buildDir() + "/detect --crvs " + net + " --tray " + net + " < " + dir +
                              "/requests.txt > " + dir + "/answers.txt 2> " + dir + "/errors.txt";
  const int status = std::system(command.c_str());
  // The exit code is meaningful only if the process ended normally.
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << readText(dir + "/errors.txt");

  const auto answers = lines(readText(dir + "/answers.txt"));
  ASSERT_EQ(answers.size(), 4u) << readText(dir + "/answers.txt") << readText(dir + "/errors.txt");
  const std::regex rect(R"(rect (-?[0-9.e+-]+) (-?[0-9.e+-]+) ([0-9.e+-]+) ([0-9.e+-]+))");
  EXPECT_TRUE(std::regex_match(answers[0], rect)) << answers[0];
  EXPECT_EQ(answers[1], "ok 2");
  // One "x y" line for each red pixel, at exactly its position.
  EXPECT_EQ(lines(readText(dir + "/points.txt")), (std::vector<std::string>{"15 20", "25 20"}));
  EXPECT_EQ(answers[2].rfind("error ", 0), 0u) << answers[2];
  // The third request states 40 x 40, which needs 4800 bytes, but the file holds 48 * 40 * 3 =
  // 5760.
  EXPECT_NE(answers[2].find("holds 5760 bytes, not 4800"), std::string::npos) << answers[2];
  EXPECT_EQ(answers[3], answers[0]) << "the tool goes on after a failure";
  std::system(("rm -rf " + dir).c_str());
}
