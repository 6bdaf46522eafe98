// The tsxrun tool writes a model's first output as Float32 whatever the
// output's own element type: a Float32 output as it is, a UInt8 output (a
// convolution with activation 4) converted byte by byte.  The models
// (tools/tsxfixtures/make_tsxrun_fixtures.py) compute channel 0 = input 0
// and channel 1 = input 1 - input 2 + 0.5 over six pixels.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestHost.h"

struct TsxRunCase {
  const char* model;
  std::vector<float> output;  // 2 x 3 pixels, 2 channels
};

void PrintTo(const TsxRunCase& c, std::ostream* os) { *os << c.model; }

namespace {

std::string tsxrunReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> tsxrunReadFloats(const std::string& path) {
  const std::string bytes = tsxrunReadText(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// Two rows of three pixels, three channels each.
const std::vector<float> tsxrunInput = {-3, 0, 0, -2.5f, 1, 0, -1, 0, 2, 0, 1, 1, 0.5f, 2, 0.5f, 7, 4, -3};

// Activation 4 maps v to (v + 2.5) x 51 within [-2.5, 2.5), 0 below, 255
// above, stored as the truncated byte.
const TsxRunCase tsxrunCases[] = {
    {"pixel_float", {-3, 0.5f, -2.5f, 1.5f, -1, -1.5f, 0, 0.5f, 0.5f, 2, 7, 7.5f}},
    {"pixel_alpha", {0, 153, 0, 204, 76, 51, 127, 153, 153, 229, 255, 255}},
};

}  // namespace

class TsxRunOutput : public testing::TestWithParam<TsxRunCase> {};

TEST_P(TsxRunOutput, WritesTheFirstOutputAsFloat32) {
  char folderTemplate[] = "/tmp/tsxrun_testXXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string dir = folderTemplate;
  std::ofstream(dir + "/in.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(tsxrunInput.data()), std::streamsize(tsxrunInput.size() * sizeof(float)));
  // A good request, one whose input is too short for its size, and the
  // good one again: every request gets its line and the tool goes on.
  std::ofstream(dir + "/requests.txt") << "2 3 " << dir << "/in.f32 " << dir << "/out.f32\n"
                                       << "3 3 " << dir << "/in.f32 " << dir << "/short.f32\n"
                                       << "2 3 " << dir << "/in.f32 " << dir << "/again.f32\n";
  const std::string model = std::string(TSXRUN_TEST_DATA) + "/" + GetParam().model + ".tsx";
  const std::string command = testhost::buildDir() + "/tsxrun " + model + " < " + dir + "/requests.txt > " + dir +
                              "/answers.txt 2> " + dir + "/errors.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << tsxrunReadText(dir + "/errors.txt");

  std::istringstream answers(tsxrunReadText(dir + "/answers.txt"));
  std::string line;
  ASSERT_TRUE(std::getline(answers, line));
  EXPECT_EQ(line, "ok 2 3 2");
  ASSERT_TRUE(std::getline(answers, line));
  EXPECT_EQ(line, "error input size does not match");
  ASSERT_TRUE(std::getline(answers, line));
  EXPECT_EQ(line, "ok 2 3 2");
  EXPECT_EQ(tsxrunReadFloats(dir + "/out.f32"), GetParam().output);
  EXPECT_EQ(tsxrunReadFloats(dir + "/again.f32"), GetParam().output);
  std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, TsxRunOutput, testing::ValuesIn(tsxrunCases),
                         [](const testing::TestParamInfo<TsxRunCase>& info) { return std::string(info.param.model); });
