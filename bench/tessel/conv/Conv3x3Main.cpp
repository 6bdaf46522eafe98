// The main of tessel_conv_bench: the rows in random interleaving with five
// repetitions unless the command line says otherwise, then per 3x3 shape
// the median time of each member over the repetitions and its speed
// against oneDNN's (oneDNN's time / the member's: above 1 the member is
// faster), all from this one process; also the ratio of the processor
// times, which a loaded machine disturbs less.  Then per shape and direct
// form the speed measured in interleaved pairs with oneDNN (each
// repetition's median pair ratio; the median and range over repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Conv3x3Shapes.h"

namespace {

// The members of the 3x3 rows by benchmark function.
const std::pair<const char*, const char*> kConv3x3Members[] = {
    {"BM_Conv3x3_128bit", "128-bit"},
    {"BM_Conv3x3_256bit", "256-bit"},
    {"BM_Conv3x3_PlainLoop", "plain loop"},
    {"BM_Conv3x3_OneDnn", "oneDNN"},
};

// The direct forms measured in interleaved pairs with oneDNN.
const std::pair<const char*, const char*> kPairedForms[] = {
    {"BM_Conv3x3_128bit_PairedWithOneDnn", "128-bit"},
    {"BM_Conv3x3_256bit_PairedWithOneDnn", "256-bit"},
};

// The console reporter that also keeps each repetition's time per run of
// the 3x3 rows, by shape and member.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      for (const auto& [function, member] : kConv3x3Members)
        if (run.run_name.function_name == function) {
          const int64_t shape = std::atoll(run.run_name.args.c_str());
          const double n = static_cast<double>(run.iterations);
          times_[{shape, member}].push_back(run.real_accumulated_time / n);
          cpuTimes_[{shape, member}].push_back(run.cpu_accumulated_time / n);
        }
      for (const auto& [function, form] : kPairedForms) {
        const auto speed = run.counters.find("speed");
        if (run.run_name.function_name == function && speed != run.counters.end())
          pairSpeeds_[{std::atoll(run.run_name.args.c_str()), form}].push_back(speed->second.value);
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void printRatios() const {
    bool header = false;
    for (int64_t shape = 0; shape < static_cast<int64_t>(std::size(convbench::kConv3x3Shapes)); ++shape) {
      const convbench::Conv3x3Shape& s = convbench::kConv3x3Shapes[shape];
      const auto reference = times_.find({shape, "oneDNN"});
      for (const auto& [function, member] : kConv3x3Members) {
        const auto found = times_.find({shape, member});
        if (found == times_.end() || found == reference) continue;
        if (!header) {
          std::printf("\n3x3 convolutions, median time per run, speed against oneDNN (its time / the member's):\n");
          header = true;
        }
        const double t = median(found->second);
        std::printf("  %lldx%lldx%lld->%lld  %-10s %9.3f ms (%zu runs)", static_cast<long long>(s.height),
                    static_cast<long long>(s.width), static_cast<long long>(s.inputs),
                    static_cast<long long>(s.outputs), member, t * 1e3, found->second.size());
        if (reference != times_.end())
          std::printf("  %.2fx oneDNN (%.3f ms); processor time %.2fx\n", median(reference->second) / t,
                      median(reference->second) * 1e3,
                      median(cpuTimes_.at({shape, "oneDNN"})) / median(cpuTimes_.at({shape, member})));
        else
          std::printf("  (oneDNN did not run)\n");
      }
    }
    printPairs();
    std::fflush(stdout);
  }

 private:
  void printPairs() const {
    if (pairSpeeds_.empty()) return;
    std::printf("\nDirect forms against oneDNN in interleaved pairs (oneDNN's time / ours per pair; median over the\n"
                "repetitions of each repetition's median pair, and their range):\n");
    for (const auto& [key, speeds] : pairSpeeds_) {
      const convbench::Conv3x3Shape& s = convbench::kConv3x3Shapes[key.first];
      std::printf("  %lldx%lldx%lld->%lld  %-8s %.2fx oneDNN (%.2f .. %.2f, %zu repetitions)\n",
                  static_cast<long long>(s.height), static_cast<long long>(s.width),
                  static_cast<long long>(s.inputs), static_cast<long long>(s.outputs), key.second.c_str(),
                  median(speeds), *std::min_element(speeds.begin(), speeds.end()),
                  *std::max_element(speeds.begin(), speeds.end()), speeds.size());
    }
  }

  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }

  std::map<std::pair<int64_t, std::string>, std::vector<double>> times_, cpuTimes_, pairSpeeds_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
  };
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=5";
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave);
  if (!given("--benchmark_repetitions")) args.push_back(repetitions);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.printRatios();
  return 0;
}
