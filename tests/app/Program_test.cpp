// The program itself, as a child process: it opens on a catalog named on
// the command line and shows the first image (on the headless host, its
// last frame written to a file), and under a display the close request ends
// it with status 0.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "tests/pnd/support/DatasetFolder.h"

namespace {

namespace fs = std::filesystem;

// A running child with its standard output read through a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // Reads output until it holds the text; false after the timeout or at
  // the end of the output.
  bool waitFor(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output.append(buffer, size_t(n));
    }
    return true;
  }
  void signal(int sig) { kill(pid_, sig); }
  // The exit status (-1: not a normal exit, or still running at the timeout).
  int wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, size_t(n));
      }
    }
    return -1;
  }
  std::string output;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photos = std::make_unique<pndtest::DatasetFolder>(
        std::vector<pndtest::SourceSpec>{{.name = "frame1", .width = 320, .height = 240}, {.name = "frame2"}});
  }
  std::vector<std::string> environment() const {
    return {"XDG_DATA_HOME=" + home.path(), "ASAN_OPTIONS=detect_leaks=0"};
  }
  std::unique_ptr<pndtest::DatasetFolder> photos;
  pndtest::TempFolder home;
};

TEST_F(ProgramTest, OpensOnTheCatalogAndShowsTheFirstImage) {
  const std::string frame = home.path() + "/frame.png";
  auto env = environment();
  env.insert(env.end(), {"CORVANE_HEADLESS=1", "CORVANE_HEADLESS_IDLE=1", "CORVANE_HEADLESS_PNG=" + frame});
  Child program({CORVANE_PROGRAM, photos->catalog}, env);
  ASSERT_EQ(program.wait(60), 0) << program.output;
  auto shot = nme::BitmapData::load(frame);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 800);
  EXPECT_EQ(shot->height(), 600);
  // The view (right of the slide bar) shows the first photograph's
  // gradient, not its black background.
  int lit = 0;
  for (int y = 100; y < 500; y += 10)
    for (int x = 400; x < 780; x += 10) lit += (shot->getPixel32(x, y) & 0xFFFFFF) > 0x101010;
  EXPECT_GT(lit, 100) << program.output;
  EXPECT_NE(program.output.find("Wrote "), std::string::npos) << program.output;
}

TEST_F(ProgramTest, TheCloseRequestEndsTheWindowProgramWithStatusZero) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Child program({CORVANE_PROGRAM, photos->catalog}, environment());
  // The first-run copy comes after the window exists.
  ASSERT_TRUE(program.waitFor("Wrote ", 60)) << program.output;
  // SDL turns the signal into a quit event: the kit's close request.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30), 0) << program.output;
}

}  // namespace
