// The batch runner's own cost: 1,000 jobs that do nothing but answer a
// result, through 1, 2, 4 and 8 workers, the main thread's queue pumped as
// the window's loop would.  The goal is well under 1 ms per job.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/SilentShell.h"
#include "platform/gm2d/Dialog.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "pnd/BatchProcess.h"
#include "pnd/labels/Data.h"

namespace {

class Source : public pnd::IBatchSource {
 public:
  std::string getName() const override { return "photo"; }
  std::string getImagePath() const override { return "/photos/photo.jpg"; }
  void setData(const std::shared_ptr<pnd::Data>&, bool) override {}
  bool saveData(bool) override { return true; }
};

void BM_BatchRunnerOverhead(benchmark::State& state) {
  constexpr int jobs = 1000;
  nme::HeadlessHost host(800, 600, 1);
  nme::Lib::create([] {});
  benchsupport::SilentShell shell;
  std::vector<pnd::BatchProcess::Source> sources;
  for (int i = 0; i < jobs; ++i) sources.push_back(std::make_shared<Source>());
  const pnd::BatchProcess::Result result = pnd::Data::make();
  for (auto _ : state) {
    bool done = false;
    auto batch = pnd::BatchProcess::create(
        shell, [&] { done = true; }, [&](const pnd::BatchProcess::Source&) { return result; },
        [&] { return sources; }, [](const pnd::BatchProcess::Source&, const pnd::BatchProcess::Result&) {},
        int(state.range(0)));
    while (!done) {
      host.pump();
      if (!done) nme::waitForMainThreadJobs(0.001);
    }
    gm2d::closeAllDialogs();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * jobs);
  // Seconds per job (shown with its unit, e.g. "12.5u").
  state.counters["per_job"] =
      benchmark::Counter(double(state.iterations()) * jobs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BatchRunnerOverhead)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
