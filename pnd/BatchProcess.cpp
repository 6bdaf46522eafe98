#include "pnd/BatchProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/io/Trace.h"
#include "platform/nme/Failure.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Sys.h"
#include "platform/nme/Thread.h"
#include "pnd/NNUtils.h"

namespace pnd {

namespace {

// The one trace of every failure inside a batch.
void traceFailure(std::exception_ptr failure) { corvane::io::trace("Error in batch: " + nme::failureText(failure)); }

// Runs f; a failure is traced and dropped.
template <class F>
void traced(F&& f) {
  try {
    f();
  } catch (...) {
    traceFailure(std::current_exception());
  }
}

std::string twoDigits(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

BatchProcess::BatchProcess(IPendryApp& app, Finish onFinish, Job sourceJob, SourceFactory sourceFactory,
                           Apply applyBatch, int maxThreads)
    : app(&app),
      onFinish(std::move(onFinish)),
      sourceJob(std::move(sourceJob)),
      sourceFactory(std::move(sourceFactory)),
      applyBatch(applyBatch ? std::move(applyBatch) : Apply(doApplyBatch)),
      maxThreads(std::max(maxThreads, 1)) {}

BatchProcess::~BatchProcess() = default;

std::shared_ptr<BatchProcess> BatchProcess::create(IPendryApp& app, Finish onFinish, Job sourceJob,
                                                   SourceFactory sourceFactory, Apply applyBatch, int maxThreads) {
  std::shared_ptr<BatchProcess> batch(new BatchProcess(app, std::move(onFinish), std::move(sourceJob),
                                                       std::move(sourceFactory), std::move(applyBatch), maxThreads));
  batch->buildDialog();
  batch->show();
  return batch;
}

void BatchProcess::buildDialog() {
  panel = gm2d::Panel::create("Batch Processing");
  auto row = [&](const std::string& label, const std::string& text) {
    auto field = gm2d::TextLabel::create(text);
    field->getLayout()->hStretch = true;
    panel->addLabelUI(label, field);
    return field;
  };
  processing = row("Processing:", "processing...");
  ipsText = row("Item Time:", "0ms");
  timeText = row("Total Time:", "0:0");
  progress = gm2d::ProgressBar::create(100);
  panel->addUI(progress);
  // The buttons live in the panel, which the batch owns: they hold it weakly.
  const std::weak_ptr<BatchProcess> self = weak_from_this();
  panel->addTextButton("Stop", [self] {
    if (auto batch = self.lock()) batch->stop(false);
  });
  panel->addTextButton("Hide", [] { gm2d::closeDialog(); });

  const gm2d::LayoutRef pane = panel->getPane();
  const gm2d::Size best = pane->getBestSize();
  const std::shared_ptr<nme::Stage> stage = app->getStage();
  const double desired = stage ? stage->stageWidth() * 0.7 : 0;
  if (desired > best.width) pane->setBestSize(desired, best.height);
}

void BatchProcess::show() {
  update();
  if (const auto shown = panel->dialog(); shown && shown->isShown()) return;
  gm2d::Dialog::create(panel)->show();
}

void BatchProcess::hide() {
  const auto current = gm2d::currentDialog();
  if (current && current->pane() == panel) current->close();
}

bool BatchProcess::isFinished() const {
  std::lock_guard<std::mutex> lock(jobLock);
  return !processThreads.has_value();
}

void BatchProcess::stop(bool wait) {
  if (isFinished()) return;
  keepAlive = false;
  processing->setText("Stopping....");
  if (wait)
    while (!dead) nme::Sys::sleep(0.1);
}

void BatchProcess::update() {
  if (hasStarted) return;
  hasStarted = true;
  const std::shared_ptr<BatchProcess> self = shared_from_this();
  try {
    jobs = sourceFactory ? sourceFactory() : std::vector<Source>();
  } catch (...) {
    traceFailure(std::current_exception());
    jobs.clear();
  }
  // Only real sources are handed out.
  std::erase(jobs, nullptr);
  if (jobs.empty()) {
    nme::runOnMainThread([self] { self->onBatchEmpty(); });
    return;
  }
  currentJob = jobs.front();
  time0 = nme::Timer::stamp();
  processing->setText(currentJob->getName() + " (0/" + std::to_string(jobs.size()) + ")");
  keepAlive = true;
  dead = false;
  threadCount = int(std::min<size_t>(jobs.size(), size_t(maxThreads)));
  {
    std::lock_guard<std::mutex> lock(jobLock);
    processThreads.emplace(size_t(threadCount), true);
  }
  for (int t = 0; t < threadCount; ++t) {
    try {
      // The worker takes the thread's reference (nothing of the batch is
      // left for the thread to drop when it ends); an init-capture, since
      // a copy of the const `self` could not be moved from.
      nme::Thread::create([batch = self, t]() mutable { runWorker(std::move(batch), t); });
    } catch (...) {
      // The workers that could not start count as ended, so the batch
      // still ends with those that did.
      traceFailure(std::current_exception());
      if (workersEnded(t, threadCount)) nme::runOnMainThread([self] { self->onBatchFinished(); });
      break;
    }
  }
}

void BatchProcess::runWorker(std::shared_ptr<BatchProcess> self, int worker) {
  self->threadLoop(worker);
  const bool last = self->workersEnded(worker, worker + 1);
  // The worker's reference goes back to the main thread with the end, or
  // alone: were it the last, the batch (its dialog, the shell's job) would
  // be destroyed on this thread.
  nme::runOnMainThread([self = std::move(self), last] {
    if (last) self->onBatchFinished();
  });
}

void BatchProcess::threadLoop(int worker) {
  try {
    const std::shared_ptr<BatchProcess> self = shared_from_this();
    while (keepAlive) {
      Source source;
      {
        std::lock_guard<std::mutex> lock(jobLock);
        if (srcIndex < jobs.size()) {
          source = jobs[srcIndex++];
          currentJob = source;
        }
      }
      if (!source) break;
      if (NNUtils::debug) nme::Sys::println("======= " + source->getImagePath());
      Result result;
      traced([&] { result = sourceJob(source); });
      if (result) nme::runOnMainThread([self, source, result] { self->onJobFinished(source, result); });
    }
  } catch (...) {
    traceFailure(std::current_exception());
  }
}

bool BatchProcess::workersEnded(int first, int end) {
  std::lock_guard<std::mutex> lock(jobLock);
  if (!processThreads) return false;
  for (int t = first; t < end; ++t) (*processThreads)[size_t(t)] = false;
  const bool last = std::none_of(processThreads->begin(), processThreads->end(), [](bool running) { return running; });
  if (last) dead = true;
  return last;
}

void BatchProcess::onJobFinished(const Source& source, const Result& data) {
  ++completed;
  const size_t total = jobs.size();
  const double elapsed = nme::Timer::stamp() - time0;
  const double perJob = elapsed / completed;
  const double ms = std::trunc(perJob * 1000);
  ipsText->setText(std::to_string(std::isfinite(ms) ? int64_t(std::clamp(ms, -9e15, 9e15)) : 0) + "ms");
  const double remaining = double(total - size_t(completed)) * perJob;
  timeText->setText(formatTime(elapsed) + " : " + formatTime(remaining));
  if (keepAlive) {
    std::lock_guard<std::mutex> lock(jobLock);
    if (currentJob)
      processing->setText(currentJob->getName() + " (" + std::to_string(completed) + "/" + std::to_string(total) +
                          ")");
  }
  if (nme::Stage* stage = processing->stage()) stage->invalidate();
  progress->setValue(completed * 100.0 / double(total));
  // A failing store is traced and the next steps and results go on: the
  // kit's guard would show the failure dialog once per image instead.
  traced([&] { applyBatch(source, data); });
  traced([&] { app->onSourceWritten(source); });
}

void BatchProcess::onBatchFinished() {
  {
    std::lock_guard<std::mutex> lock(jobLock);
    processThreads.reset();
  }
  processing->setText(keepAlive ? "Complete." : "Stopped.");
  if (onFinish) onFinish();
}

void BatchProcess::onBatchEmpty() {
  {
    std::lock_guard<std::mutex> lock(jobLock);
    processThreads.reset();
  }
  processing->setText("No items to process.");
  if (onFinish) onFinish();
  gm2d::messageBox("Batch Process", "No items to process.");
}

std::string BatchProcess::formatTime(double seconds) {
  // Only a finite value in range becomes an integer.
  const double t = std::isfinite(seconds) ? std::clamp(std::trunc(seconds), -9e15, 9e15) : 0;
  int64_t s = int64_t(t);
  if (s < 60) return std::to_string(s) + "s";
  int64_t m = s / 60;
  s %= 60;
  if (m < 60) return std::to_string(m) + ":" + twoDigits(s);
  const int64_t h = m / 60;
  m %= 60;
  return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
}

bool BatchProcess::doApplyBatch(const Source& source, const Result& data) {
  source->setData(data, true);
  return source->saveData();
}

}  // namespace pnd
