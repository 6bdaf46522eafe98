// darknet::Model on damaged files: the small network's configuration with
// lines dropped, duplicated and swapped, numbers replaced, brackets broken
// and very long lines; its weights cut short anywhere and its header bytes
// changed.  Every import gives a model or fails with a message; a model
// whose declared input is small runs once; no allocation is much larger
// than the files.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>

#include "DarknetFixture.h"
#include "ModelTestSupport.h"
#include "tessel/host/DarknetModel.h"

using namespace modeltest;
using DarknetModel = tessel::darknet::Model;

// The sanitizer runtime's allocation hook (present in the checked build).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*)) __attribute__((weak));

namespace {

// The allocation hook below runs on whichever thread allocates, so the flag and the maximum are
// atomics. The flag limits recording to the import and run of a round.
std::atomic<bool> darknetWatching{false};
std::atomic<size_t> darknetLargest{0};

void darknetOnMalloc(const volatile void*, size_t size) {
  if (!darknetWatching.load(std::memory_order_relaxed)) return;
  size_t seen = darknetLargest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a larger value from another thread is kept: with size 500
  // and seen 300, a rival store of 800 ends the loop.
  while (size > seen && !darknetLargest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void darknetOnFree(const volatile void*) {}

// Whether allocations can be watched in this build.
bool darknetWatchAllocations() {
  // The weak symbol is null when the runtime is not linked in, so its address is tested before the
  // call. The static makes repeated calls install the hooks only once.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(&darknetOnMalloc, &darknetOnFree) != 0;
  return installed;
}

std::vector<std::string> darknetLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string darknetFileText(const std::string& path) {
  const std::vector<uint8_t> b = readFile(path);
  return std::string(b.begin(), b.end());
}

class DarknetMutation : public ModelTest {};

}  // namespace

TEST_F(DarknetMutation, DamagedFilesGiveAModelOrAMessage) {
  const std::string small = darknetFileText(darknettest::dataPath("small.cfg"));
  // In the third base the 8x8x4 output of the first convolution is reorganised to 4x4x16 and
  // joined with the 4x4x3 branch, giving 19 channels.
  const std::vector<std::string> bases = {
      small, small + "[region]\nanchors=1,1, 2,2\nclasses=43\nnum=2\n",
      // The reorganisation feeds a concatenation: the bypass has work.
      "[net]\nwidth=8\nheight=8\nchannels=2\n[convolutional]\nfilters=4\nsize=1\nstride=1\npad=1\nactivation=linear\n"
      "[maxpool]\nsize=2\nstride=2\n[convolutional]\nfilters=3\nsize=1\nstride=1\npad=1\nactivation=relu\n"
      "[route]\nlayers=-3\n[reorg]\nstride=2\n[route]\nlayers=-1,-3\n"
      "[convolutional]\nfilters=2\nsize=1\nstride=1\npad=1\nactivation=linear\n"};
  const std::string weights = darknetFileText(darknettest::dataPath("small.weights"));
  const char* const numbers[] = {"0", "-1", "2147483647", "1e9", "0x10", "0x7fffffff", "word", "", "99999999999",
                                 "3", "64", "-9"};
  std::mt19937 rng(75);
  // n must not be zero. The plain remainder gives the same picks everywhere, while the results of
  // a standard distribution depend on the library.
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };

  darknettest::Folder f("mutation");
  const bool watched = darknetWatchAllocations();
  // A fixed number of seeded rounds: the same damaged files on every machine
  // and under any load.
  int rounds = 0, models = 0, runs = 0, failures = 0;
  for (; rounds < 300; ++rounds) {
    std::vector<std::string> lines = darknetLines(bases[pick(bases.size())]);
    const int edits = 1 + static_cast<int>(pick(3));
    // An erase can remove the last line, and pick(0) would then divide by zero.
    for (int e = 0; e < edits && !lines.empty(); ++e) {
      // Erasing or inserting may invalidate this reference, so those cases index lines afresh and
      // do not touch it afterwards.
      std::string& line = lines[pick(lines.size())];
      switch (pick(7)) {
        case 0:
          lines.erase(lines.begin() + static_cast<long>(pick(lines.size())));
          break;
        case 1: {
          const size_t at = pick(lines.size());
          lines.insert(lines.begin() + static_cast<long>(at), lines[at]);
          break;
        }
        case 2:
          std::swap(lines[pick(lines.size())], lines[pick(lines.size())]);
          break;
        case 3: {
          // A number of the line replaced.
          const size_t digit = line.find_first_of("0123456789");
          if (digit == std::string::npos) break;
          const size_t end = line.find_first_not_of("0123456789", digit);
          // Only the first run of digits changes: with "64", "layers=-1,-3" becomes
          // "layers=-64,-3". A run reaching the end of the line has no end to subtract from, hence
          // the npos case.
          line.replace(digit, end == std::string::npos ? std::string::npos : end - digit, numbers[pick(std::size(numbers))]);
          break;
        }
        case 4: {
          const size_t bracket = line.find_first_of("[]");
          if (bracket != std::string::npos) line.erase(bracket, 1);
          else line.insert(pick(line.size() + 1), "[");
          break;
        }
        case 5:
          // Either one character repeated 100000 times, or the line with that many digits added,
          // so "width=8" becomes a number far beyond any integer type.
          line = pick(2) ? std::string(100000, "[a=]# 9"[pick(7)]) : line + std::string(100000, '7');
          break;
        default: {
          const size_t eq = line.find('=');
          if (eq != std::string::npos) line.replace(eq + 1, std::string::npos, numbers[pick(std::size(numbers))]);
          break;
        }
      }
    }
    std::string cfg;
    for (const std::string& l : lines) cfg += l + (pick(10) == 0 ? "\r\n" : "\n");

    std::string w = weights;
    switch (pick(4)) {
      case 0:
        // The extra one lets the full length be picked as well as zero.
        w.resize(pick(w.size() + 1));
        break;
      case 1:
        for (int i = 0; i < 3; ++i) w[pick(20)] = static_cast<char>(rng());
        break;
      case 2:
        w += std::string(pick(64), '\x7f');
        break;
      default:
        break;
    }
    const std::string cfgPath = f.write("m.cfg", cfg);
    f.write("m.weights", w);

    // Both files are already built and written, so their own buffers do not count towards the
    // maximum.
    darknetLargest = 0;
    darknetWatching = true;
    try {
      DarknetModel m(cfgPath, nullptr, pick(2) == 0);
      ++models;
      // The dimensions are tested for presence before they are read. At the limits the input is 64
      // * 64 * 4 = 16384 floats.
      if (m.width && m.height && m.channels && *m.width <= 64 && *m.height <= 64 && *m.channels <= 4 &&
          m.outputLayers) {
        std::vector<float> input(static_cast<size_t>(*m.width * *m.height * *m.channels));
        for (float& v : input) v = static_cast<float>(pick(200)) / 100.0f - 1.0f;
        try {
          m.run(keep(tensortest::f32(input, {*m.height, *m.width, *m.channels})), false);
          ++runs;
        } catch (const tessel::Error& e) {
          // A run that throws is not added to failures, because its model is already counted. Over
          // a full pass models and failures therefore add up to 300.
          EXPECT_STRNE(e.what(), "") << cfg;
        }
      }
    } catch (const tessel::Error& e) {
      // Only tessel::Error is accepted; any other exception, such as std::bad_alloc, leaves the
      // loop and fails the test.
      ++failures;
      EXPECT_STRNE(e.what(), "") << cfg;
    }
    darknetWatching = false;
    // Releasing and clearing each round keeps tensors from piling up over the rounds and from
    // being released twice.
    for (Tensor& t : owned) t.release();
    owned.clear();
    if (watched) {
      // The bound is on the largest single request, not the total: both file sizes plus 4 MiB. A
      // count of 2147483647 taken from the configuration and used directly as a size would exceed
      // it.
      EXPECT_LE(darknetLargest.load(), w.size() + cfg.size() + (size_t{4} << 20)) << cfg;
    }
    // Stopping here leaves the configuration of the first bad round as the last one printed.
    if (HasFailure()) break;
  }
  // These minimums show that the damage is neither so heavy that nothing loads nor so light that
  // nothing is refused.
  EXPECT_GT(rounds, 100);
  EXPECT_GT(models, 10);
  EXPECT_GT(runs, 10);
  EXPECT_GT(failures, 10);
  std::cout << rounds << " rounds: " << models << " models, " << runs << " runs, " << failures << " failures"
            << (watched ? "" : " (allocations not watched in this build)") << std::endl;
}
