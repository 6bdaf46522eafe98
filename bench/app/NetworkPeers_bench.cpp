// The cell network (assets/networks/crvs.tsx) at 1024 x 512 against the
// libraries a user would otherwise pick: the library with 1 and 2 workers,
// the PyTorch mirror of the same file (tools/tsxfixtures/bench_networks_torch.py)
// with 1 and 2 threads, and ONNX Runtime (the npm package onnxruntime-node,
// processor back end) on the ONNX form of the file
// (tools/tsxfixtures/tsx_to_onnx.py) with 1 and 2 threads.
//
// Each contender is a process of its own that loads the network, warms up
// and then times one run per request, inside itself: the library's worker
// pool is made once per process, so its two worker counts are two copies
// of this program (started again with TESSEL_NUM_THREADS); PyTorch and ONNX
// Runtime are their scripts under python3 and node.  One benchmark
// iteration is one round asking every contender for one run in turn, the
// starting contender rotating from round to round, so a change of load
// falls on all of them alike.  The counters are the medians over the
// rounds and their ratios (above 1: the library is faster):
//   vs_torch_1w, vs_torch_2w   PyTorch's time over the library's, same threads
//   vs_ort_1w, vs_ort_2w       ONNX Runtime's time over the library's
//   workers2_vs_1              the library's 1-worker time over its 2-worker
// The iteration time shown is the library's 1-worker run.  A contender that
// cannot start (PyTorch not installed, ONNX Runtime not installed by
// scripts/bench.sh) is left out with a note on standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/NN.h"
#include "bench/app/LibraryBinding.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/PixelFormat.h"
#include "pnd/NNUtils.h"
#include "tessel/host/NmeTools.h"

namespace {

constexpr const char* serveMark = "CORVANE_PEERS_BENCH_SERVE";
constexpr int width = 1024;
constexpr int height = 512;

// ---- the contenders' processes

// A process answering "run" lines with the milliseconds of one run, after
// a first line "ready".
class Contender {
 public:
  Contender(std::string name, std::vector<std::string> argv, std::map<std::string, std::string> env)
      : name_(std::move(name)) {
    // Close-on-exec: a contender started later must not hold this one's
    // input open, or closing it would not end this one.
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
      throw std::runtime_error(name_ + ": pipe failed");
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
      for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      std::perror(args[0]);
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid_ < 0) throw std::runtime_error(name_ + ": fork failed");
    to_ = fdopen(toChild[1], "w");
    from_ = fdopen(fromChild[0], "r");
    const std::string first = readLine();
    if (first != "ready") {
      stop();
      throw std::runtime_error(name_ + " did not start" + (first.empty() ? "" : ": " + first));
    }
  }

  ~Contender() { stop(); }

  Contender(const Contender&) = delete;
  Contender& operator=(const Contender&) = delete;

  const std::string& name() const { return name_; }

  double runMs() {
    std::fputs("run\n", to_);
    std::fflush(to_);
    const std::string answer = readLine();
    char* end = nullptr;
    const double ms = std::strtod(answer.c_str(), &end);
    if (answer.empty() || *end != '\0' || !(ms >= 0)) throw std::runtime_error(name_ + " answered \"" + answer + "\"");
    return ms;
  }

 private:
  void stop() {
    if (to_) std::fclose(to_);  // end of input ends it
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    to_ = from_ = nullptr;
    pid_ = -1;
  }

  std::string readLine() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line.push_back(char(c));
    return line;
  }

  std::string name_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The contenders that start, in their fixed order; the notes of those that
// do not go to standard error.
std::vector<std::unique_ptr<Contender>> startContenders() {
  const std::string self = tessel::programFolder() + "app_network_peers_bench";
  const std::string scripts = PEERS_BENCH_SCRIPTS;
  const std::string model = PEERS_BENCH_MODEL;
  const std::string onnx = tessel::programFolder() + "crvs_" + std::to_string(height) + "x" +
                           std::to_string(width) + ".onnx";
  const std::string ortDir = tessel::programFolder() + "../onnxruntime";
  const std::string h = std::to_string(height), w = std::to_string(width);
  std::vector<std::unique_ptr<Contender>> made;
  const auto start = [&](const std::string& name, std::vector<std::string> argv,
                         std::map<std::string, std::string> env) {
    try {
      made.push_back(std::make_unique<Contender>(name, std::move(argv), std::move(env)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "app_network_peers_bench: %s left out: %s\n", name.c_str(), e.what());
    }
  };
  for (const char* n : {"1", "2"})
    start(std::string("library_") + n + "w", {self}, {{serveMark, "1"}, {"TESSEL_NUM_THREADS", n}});
  for (const char* n : {"1", "2"})
    start(std::string("torch_") + n + "w",
          {"/usr/bin/python3", scripts + "bench_networks_torch.py", "--serve", model, h, w, n},
          {{"OMP_NUM_THREADS", n}});
  const bool haveOrt = exists(onnx) && exists(ortDir + "/node_modules/onnxruntime-node/package.json");
  if (!haveOrt)
    std::fprintf(stderr, "app_network_peers_bench: ONNX Runtime left out: %s or %s missing (scripts/bench.sh makes them)\n",
                 onnx.c_str(), ortDir.c_str());
  for (const char* n : {"1", "2"})
    if (haveOrt)
      start(std::string("ort_") + n + "w", {"node", scripts + "bench_onnx_serve.js", ortDir, onnx, h, w, n}, {});
  return made;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_CellNetworkPeers(benchmark::State& state) {
  std::vector<std::unique_ptr<Contender>> contenders = startContenders();
  const auto libraryOne = std::find_if(contenders.begin(), contenders.end(),
                                       [](const auto& c) { return c->name() == "library_1w"; });
  if (libraryOne == contenders.end()) {
    state.SkipWithError("the library's own contender did not start");
    return;
  }
  const size_t count = contenders.size();
  // One round untimed: a contender's first runs after its warm-up may still
  // grow its buffers or pools.
  for (auto& c : contenders) c->runMs();
  std::vector<std::vector<double>> times(count);
  size_t round = 0;
  for (auto _ : state) {
    double libraryMs = 0;
    for (size_t k = 0; k < count; ++k) {
      const size_t i = (k + round) % count;
      const double ms = contenders[i]->runMs();
      times[i].push_back(ms);
      if (contenders[i].get() == libraryOne->get()) libraryMs = ms;
    }
    state.SetIterationTime(libraryMs / 1000);
    ++round;
  }
  std::map<std::string, double> medians;
  for (size_t i = 0; i < count; ++i) {
    medians[contenders[i]->name()] = median(times[i]);
    state.counters[contenders[i]->name() + "_ms"] = medians[contenders[i]->name()];
  }
  const auto ratio = [&](const char* counter, const std::string& peer, const std::string& ours) {
    if (medians.count(peer) && medians.count(ours)) state.counters[counter] = medians[peer] / medians[ours];
  };
  ratio("vs_torch_1w", "torch_1w", "library_1w");
  ratio("vs_torch_2w", "torch_2w", "library_2w");
  ratio("vs_ort_1w", "ort_1w", "library_1w");
  ratio("vs_ort_2w", "ort_2w", "library_2w");
  ratio("workers2_vs_1", "library_1w", "library_2w");
}

BENCHMARK(BM_CellNetworkPeers)
    ->Name("CellNetwork.peers/1024x512")
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- the library's contender (this program started again)

// The network on a pseudo-random picture, as the program converts it.
int serveLibrary() {
  corvanebench::bindLibrary();
  const std::shared_ptr<tessel::TqxModel> model = corvane::NN::getCrvModel();
  std::vector<std::byte> rgb(size_t(width) * height * 3);
  std::mt19937 random(12345);
  for (std::byte& b : rgb) b = std::byte(random() & 0xFF);
  const nme::BitmapDataRef bitmap = nme::BitmapData::create(width, height, false, 0xFF000000, nme::pfRGB);
  bitmap->setData(rgb, nme::pfRGB);
  const int flags = tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE;
  pnd::OwnedTensor input(tessel::NmeTools::toTensor(*bitmap, flags, false));
  for (int i = 0; i < 2; ++i) benchmark::DoNotOptimize(model->run(input.get()));  // plans the buffers
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::strcmp(line, "run\n") != 0) {
      std::printf("error bad request\n");
    } else {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(model->run(input.get()));
      const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - t0;
      std::printf("%.3f\n", ms.count());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(serveMark)) return serveLibrary();
  signal(SIGPIPE, SIG_IGN);  // a contender that dies answers EOF, not a signal
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
