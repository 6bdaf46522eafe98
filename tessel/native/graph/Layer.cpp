/*
 * Supplies the default behaviour of a computing node and spreads one node's rows over the worker
 * pool. A pooled run sets up the shared counter or ranges in runTasks; each task then enters
 * runRows, whose loop draws units from claimRow until one lies past the end. claimRow serves from
 * a thread-local band and turns to the shared state when that band is used up. The run state sits
 * in the layer, so a layer carries one parallel run at a time, while different layers may nest on
 * a thread.
 */
#include "tessel/native/graph/Layer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/GuardedBlock.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/ClaimBands.h"

namespace tessel {

double getTimeSeconds() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {
[[noreturn]] void badInputCount() { throwToHost("Bad input count"); }
}  // namespace

Layer::Layer() : RefCountBase(RefLayer) {}

Layer::~Layer() {
  freeScratch();
}

void Layer::setNorm(Tensor*, Tensor*, Tensor*) {}
void Layer::setInputIndex(int32_t) {}

Ref<Tensor> Layer::runSingle(Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::runBlur(Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::runPair(Ref<Tensor>, const void*, Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::runTriple(Ref<Tensor>, Ref<Tensor>, const void*, const void*, Ref<Tensor>) {
  badInputCount();
}
Ref<Tensor> Layer::runComposite5(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>, Ref<Tensor>, const void*,
                                 const void*, Ref<Tensor>) {
  badInputCount();
}
Ref<Tensor> Layer::runComposite3(Ref<Tensor>, Ref<Tensor>, const void*, Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::runTransform(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>, int32_t, int32_t, int32_t) {
  badInputCount();
}
Ref<Tensor> Layer::runFilter(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>, Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::runUpdate(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::run2(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::run(Ref<Tensor>, Ref<Tensor>) { badInputCount(); }
Ref<Tensor> Layer::uploadRun(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t) {
  badInputCount();
}

Ref<Tensor> Layer::runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) {
  if (inputs.size() < 2) badInputCount();
  setInputIndex(0);
  Ref<Tensor> acc = run2(inputs[0], inputs[1], std::move(output));
  for (size_t k = 2; k < inputs.size(); ++k) {
    setInputIndex(static_cast<int32_t>(k - 1));
    // The running result goes in both as first input and as output buffer, so a run2 that reuses
    // the buffer writes over the values it is reading.
    acc = run2(acc, inputs[k], acc);
  }
  return acc;
}

void Layer::runRows(int32_t) {}
void Layer::getBoxes(std::vector<Box>&) {}
void Layer::setPadInput() {}
void Layer::setTransform(float, float, float, float, float, float) {}
void Layer::removeMean(const std::vector<float>&, const std::vector<float>&) {}
void Layer::rotate(int32_t) {}
void Layer::setCropIndex(int32_t, int32_t, int32_t) {}
void Layer::setStrength(double) {}
void Layer::setOption(const std::string&, double) {}

double Layer::getRunTime() const {
  return runCount_ == 0 ? 0.0 : totalTime_ / runCount_;
}

void Layer::linkConcatOutput(Layer*, int32_t) {}
void Layer::pushSize(const Tensor&) {}

int32_t Layer::setInputShape(int32_t index, const Shape& shape) {
  if (index < 0) throwToHost("setInputShape - negative input index");
  // Inputs may be announced in any order: skipped places become empty shapes and add 0. With [8,
  // 8, 16] and [8, 8, 32] stored, index 2 answers 48.
  if (inputShapes_.size() <= static_cast<size_t>(index)) inputShapes_.resize(static_cast<size_t>(index) + 1);
  inputShapes_[static_cast<size_t>(index)] = shape;
  uint32_t offset = 0;  // the sum wraps like the 32-bit channel counts it adds
  for (int32_t i = 0; i < index; ++i) {
    const Shape& s = inputShapes_[static_cast<size_t>(i)];
    if (!s.empty()) offset += static_cast<uint32_t>(s.back());
  }
  return static_cast<int32_t>(offset);
}

void Layer::checkInputs(const std::vector<Shape>&, const std::vector<TensorType>&) {}

Ref<Tensor> Layer::createLinkedOutput(Ref<Tensor> output, TensorType type) {
  if (inputShapes_.size() != 2) throwToHost("createLinkedOutput - expected 2 inputs");
  const Shape& a = inputShapes_[0];
  const Shape& b = inputShapes_[1];
  if (a.size() != 3 || b.size() != 3) throwToHost("createLinkedOutput - expected dimension 3");
  if (a[0] != b[0] || a[1] != b[1]) throwToHost("createLinkedOutput - input size mismatch");
  Shape shape{a[0], a[1], a[2] + b[2]};
  if (output && output->type() == type && output->shape() == shape) return output;
  return Ref<Tensor>(new Tensor(type, std::move(shape)));
}

Layer::BandFollower* Layer::beginJoinedCopy(const Ref<Tensor>&, int32_t, const Ref<Tensor>&) {
  throwToHost("copyIntoJoined not implemented:" + getName());
}

void Layer::endJoinedCopy() { throwToHost("copyIntoJoined not implemented:" + getName()); }

void Layer::getGraphInfo(GraphInfo&) {
  throw std::runtime_error("getGraphInfo not implemented:" + getName());
}

Ref<Tensor> Layer::getOutput(int32_t) { return nullptr; }

void Layer::getKernelShape(int32_t& outputChannels, int32_t& kernelHeight, int32_t& kernelWidth,
                           int32_t& inputChannels) const {
  outputChannels = kernelHeight = kernelWidth = inputChannels = 0;
}

void Layer::setInternalTimes(bool) {}
void Layer::reportInternalTimes() {}
Ref<Tensor> Layer::getInputBuffer(int32_t) { return nullptr; }
Ref<Tensor> Layer::getCachedOutput() { return nullptr; }

void Layer::setQuantization(const QuantRecord& record) {
  for (float m : record.minimums) {
    if (m < 0) {
      quantMinimums_ = record.minimums;
      break;
    }
  }
  quantMaximums_ = record.maximums;
}

Shape Layer::getOutputShape() const { return {outputDims_[0], outputDims_[1], outputDims_[2]}; }
Shape Layer::getInputShape() const { return {outputDims_[0], outputDims_[1], outputDims_[2]}; }

void Layer::clearQuantization() { quantMaximums_.clear(); }
void* Layer::addToNetwork(void*) { return nullptr; }

void Layer::getOutputSize(int32_t& width, int32_t& height, int32_t& channels) const {
  width = outputDims_[0];
  height = outputDims_[1];
  channels = outputDims_[2];
}

Ref<Tensor> Layer::exchangeOutput(Ref<Tensor>) { return nullptr; }
void Layer::setImageFormat(int32_t) {}

float* Layer::allocScratch(size_t count, bool zero) {
  // Tested before the multiplication, which could otherwise wrap and yield a block far smaller
  // than asked for.
  if (count > SIZE_MAX / sizeof(float)) throwToHost("allocScratch - bad size");
  size_t bytes = count * sizeof(float);
  scratchBlocks_.reserve(scratchBlocks_.size() + 1);  // no leak when the append cannot grow
  void* block = allocCpuAligned(bytes);
  if (zero && bytes) std::memset(block, 0, bytes);
  scratchBlocks_.push_back(block);
  return static_cast<float*>(block);
}

void Layer::freeScratchBlock(void* block) {
  if (!block) return;
  for (size_t i = 0; i < scratchBlocks_.size(); ++i)
    if (scratchBlocks_[i] == block) {
      scratchBlocks_.erase(scratchBlocks_.begin() + static_cast<std::ptrdiff_t>(i));
      freeCpuAligned(block);
      return;
    }
}

void Layer::freeScratch() {
  // Emptying the member first means a second call finds nothing to free, such as the destructor's
  // after an explicit one.
  std::vector<void*> blocks;
  blocks.swap(scratchBlocks_);
  for (void* block : blocks) freeCpuAligned(block);
}

namespace {

// The band a worker is taking units from: `layer`'s units next .. end - 1.
// One per thread; a task starts with none and puts back the one it found
// (a task may run another layer's rows inline).
struct ClaimedBand {
  // Tells whose units these are: a layer run inside another's rows must not take units from the
  // outer band.
  const Layer* layer = nullptr;
  int32_t next = 0, end = 0;
  int32_t first = 0;  // of the band, for its follower
  int32_t worker = 0;  // the index the task runs
};
thread_local ClaimedBand tBand;

// Runs `layer`'s rows for worker `index` with a band of its own; the
// thread's outer band comes back however the rows end.
void runWorkerRows(Layer* layer, int32_t index) {
  // The task has to start with no layer: a band left from an earlier run of the same layer would
  // pass claimRow's first test and hand out old units.
  struct Restore {
    ClaimedBand outer;
    ~Restore() { tBand = outer; }
  } restore{std::exchange(tBand, ClaimedBand{nullptr, 0, 0, 0, index})};
  layer->runRows(index);
}

}  // namespace

// Answers from the thread's band without touching shared state while units remain, and otherwise
// claims anew. In a banded run, a runRows loop has to go on until it receives a unit past the end,
// because the follower of its last band is called by that closing claim.
int32_t Layer::claimRow() {
  ClaimedBand& band = tBand;
  if (band.layer == this && band.next < band.end) return band.next++;
  if (bandUnits_ <= 0) return rowCounter_.fetch_add(1, std::memory_order_relaxed);
  // The worker's band is done (its units past the run's end are none).
  if (bandFollower_ && band.layer == this) {
    // A counter claim past the end still makes a band of one unit, so the end is cut to the run's.
    // With 20 units, a band of first 20 and end 21 is cut to 20 and calls no follower.
    const int32_t end = std::min(band.end, bandUnits_);
    if (band.first < end) bandFollower_->afterBand(band.first, end);
    band.first = band.end;
  }
  int32_t first = 0, size = 1;
  if (rangedRun_) {
    // None left: the run's end, a band of none.
    if (!ranges_.claim(band.worker, first, size)) first = bandUnits_, size = 0;
  } else {
    first = rowCounter_.load(std::memory_order_relaxed);
    do {
      // The size depends on the counter, so a plain add would not do: a failed exchange reloads
      // first, and the size is worked out again. For 512 units and two workers, 512 left gives 32,
      // capped to 8; 64 left gives 4; 15 left gives 0, raised to 1.
      size = claimBandSize(int64_t{bandUnits_} - first, bandUnits_, bandWorkers_);
    } while (!rowCounter_.compare_exchange_weak(first, first + size, std::memory_order_relaxed));
  }
  // The first unit is handed out right here, hence next starts one after it: a claim of 8 units at
  // 16 answers 16 and keeps 17 to 23.
  band = ClaimedBand{this, first + 1, first + size, first, band.worker};
  return first;
}

// The run's state is set before the pool starts, because the workers read these fields without a
// lock. A ranged request with no units falls back to single claims from the counter.
void Layer::runTasks(WorkerPool& pool, int32_t units, bool ranged) {
  rowCounter_.store(0, std::memory_order_relaxed);
  bandUnits_ = units;
  bandWorkers_ = pool.workerCount();
  rangedRun_ = ranged && units > 0;
  if (rangedRun_) ranges_.reset(units, bandWorkers_);
  pool.run([](int32_t index, void* self) { runWorkerRows(static_cast<Layer*>(self), index); }, this);
}

void Layer::runParallel(bool inlineRun) {
  if (inlineRun) {
    rowCounter_.store(0, std::memory_order_relaxed);
    // Zero units sends claimRow to the plain counter, where it returns before rangedRun_ is read,
    // so a value left by an earlier ranged run has no effect. No band follower is called in this
    // mode.
    bandUnits_ = 0;
    runWorkerRows(this, 0);
    return;
  }
  runParallelOn(WorkerPool::global());
}

void Layer::runParallelOn(WorkerPool& pool) { runTasks(pool, 0, false); }

void Layer::runParallelBands(int32_t units) { runTasks(WorkerPool::global(), units, false); }

void Layer::runParallelBandsOn(WorkerPool& pool, int32_t units) { runTasks(pool, units, false); }

void Layer::runParallelRanges(int32_t units) { runTasks(WorkerPool::global(), units, true); }

void Layer::runParallelRangesOn(WorkerPool& pool, int32_t units) { runTasks(pool, units, true); }

// There is one start time per layer, so begin and end must pair up; a second begin before the end
// discards the first.
void Layer::beginTiming() { startTime_ = getTimeSeconds(); }

void Layer::endTiming() {
  ++runCount_;
  totalTime_ += getTimeSeconds() - startTime_;
}

}  // namespace tessel
