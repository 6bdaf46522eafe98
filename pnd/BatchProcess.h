// Applies one per-source job to a list of sources on worker threads and
// stores every result on the main thread, with a dialog "Batch Processing"
// showing the source being processed, the counts, the time per job, the
// elapsed and remaining time, a progress bar and the buttons "Stop" and
// "Hide".  The runner knows nothing of networks: the job is the caller's.
//
// A batch is used once: `create` starts it, it runs to its end (or until
// stopped) and is then dropped.  Every callback (the empty list, each
// result, the end) is queued on the main thread, never run inside
// `create`, so the caller records the batch before any of them runs.
//
// Threads.  Workers take the next source under the class-wide `jobLock`,
// run the job without any lock and queue its result; they never touch the
// dialog, never wait for the main thread, and catch everything that leaves
// their body (a failure escaping a kit thread ends the process).  Workers
// and queued calls hold the batch by shared ownership, so the caller may
// forget it while results are still queued; a worker hands its reference
// back to the main thread as it ends, so the batch (its dialog, the
// caller's job) is always destroyed there.  Each worker queues its results
// before it ends, and the last one to end queues the end: the end runs once,
// after every result.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gm2d/Panel.h"
#include "platform/gm2d/ProgressBar.h"
#include "platform/gm2d/TextLabel.h"
#include "pnd/IBatchSource.h"
#include "pnd/IPendryApp.h"

namespace pnd {

class BatchProcess : public std::enable_shared_from_this<BatchProcess> {
 public:
  using Source = std::shared_ptr<IBatchSource>;
  // A job's result: the source's complete new label data, or null.
  using Result = std::shared_ptr<Data>;
  using Job = std::function<Result(const Source& source)>;
  using SourceFactory = std::function<std::vector<Source>()>;
  using Apply = std::function<void(const Source& source, const Result& data)>;
  using Finish = std::function<void()>;

  // Builds the dialog and starts the batch (`show`).  A null apply stores
  // results with `doApplyBatch`; maxThreads below 1 counts as 1.  The shell
  // `app` must outlive the batch's queued calls.  Main thread.
  static std::shared_ptr<BatchProcess> create(IPendryApp& app, Finish onFinish, Job sourceJob,
                                              SourceFactory sourceFactory, Apply applyBatch = nullptr,
                                              int maxThreads = 1);
  ~BatchProcess();
  BatchProcess(const BatchProcess&) = delete;
  BatchProcess& operator=(const BatchProcess&) = delete;

  // Starts the batch on its first call, then shows the dialog (again).
  void show();
  // Closes the dialog when it is the current one; the batch goes on.
  void hide();
  // While the batch runs: no further job starts and the label reads
  // "Stopping....".  With wait, blocks (sleeping 0.1 s at a time) until the
  // last worker has ended; the results and the end still queued run later.
  // Does nothing before the start, for an empty list and after the end.
  void stop(bool wait);
  // No batch running: not started, empty, or ended.
  bool isFinished() const;
  // Starts the batch; nothing after the first call.
  void update();

  // "59s", "1:00", "59:59", "1:00:00": seconds truncated, minutes and
  // seconds in two digits after the first field, hours unlimited.
  static std::string formatTime(double seconds);
  // The default store: the source's setData with force, then saveData.
  // Answers saveData's answer: false when the label file could not be
  // written (the labels are then in memory only).
  static bool doApplyBatch(const Source& source, const Result& data);

  // The dialog's content and its fields (read by the shell and tests).
  const std::shared_ptr<gm2d::Panel>& getPanel() const { return panel; }
  const std::shared_ptr<gm2d::TextLabel>& processingLabel() const { return processing; }
  const std::shared_ptr<gm2d::TextLabel>& itemTimeLabel() const { return ipsText; }
  const std::shared_ptr<gm2d::TextLabel>& totalTimeLabel() const { return timeText; }
  const std::shared_ptr<gm2d::ProgressBar>& progressBar() const { return progress; }
  // Results delivered to the main thread so far.
  int getCompleted() const { return completed; }
  // Workers started.
  int getThreadCount() const { return threadCount; }

 private:
  BatchProcess(IPendryApp& app, Finish onFinish, Job sourceJob, SourceFactory sourceFactory, Apply applyBatch,
               int maxThreads);
  void buildDialog();
  // A worker's body: the loop, then its reference handed back to the main
  // thread (with the end when it was the last worker).
  static void runWorker(std::shared_ptr<BatchProcess> self, int worker);
  void threadLoop(int worker);
  // Marks workers [first, end) as ended; answers true to the one call that
  // finds none left running, which queues the end.
  bool workersEnded(int first, int end);
  void onJobFinished(const Source& source, const Result& data);
  void onBatchEmpty();
  void onBatchFinished();

  // Guards srcIndex, the workers' reading of jobs, currentJob and
  // processThreads, for every batch.
  static inline std::mutex jobLock;

  IPendryApp* app;
  std::shared_ptr<gm2d::Panel> panel;
  std::shared_ptr<gm2d::TextLabel> processing, ipsText, timeText;
  std::shared_ptr<gm2d::ProgressBar> progress;
  bool hasStarted = false;
  std::vector<Source> jobs;
  // One entry per worker, true while it runs; present only while the batch
  // runs.
  std::optional<std::vector<bool>> processThreads;
  std::atomic<bool> keepAlive{true};
  std::atomic<bool> dead{false};
  size_t srcIndex = 0;
  Finish onFinish;
  Job sourceJob;
  Source currentJob;
  SourceFactory sourceFactory;
  double time0 = 0;
  Apply applyBatch;
  int threadCount = 0;
  int completed = 0;
  int maxThreads = 1;
};

}  // namespace pnd
