// The base of every computing node: the virtual operations that the model
// graph, the layer primitives and back ends call (each with a default that
// does nothing, answers "no" or fails), row-parallel runs on the worker
// pool, run timing and a few shared services.
//
// Ownership: run forms take their tensors as counted references by value
// (the callee owns them; they are dropped however the call ends) and
// answer their result with one reference for the caller.  The output
// buffer argument is a tensor offered for reuse: a layer reuses it when its
// shape and type fit, else makes a new one.  Factories answer new layers at
// reference count 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/LayerTypes.h"
#include "tessel/native/graph/WorkerRanges.h"

namespace tessel {

class Model;
class WorkerPool;

// Seconds on the steady high-resolution clock since the first call (which
// answers 0).
double getTimeSeconds();

class Layer : public RefCountBase {
 public:
  Layer();
  // Frees the scratch blocks.
  ~Layer() override;

  // ---- identity and settings
  virtual std::string getName() const { return "Some Layer"; }
  virtual void setNorm(Tensor* scale, Tensor* mean, Tensor* variance);
  virtual void setInputIndex(int32_t index);

  // ---- run forms: every default fails with "Bad input count"
  virtual Ref<Tensor> runSingle(Ref<Tensor> input);
  virtual Ref<Tensor> runBlur(Ref<Tensor> input);
  virtual Ref<Tensor> runPair(Ref<Tensor> a, const void* value, Ref<Tensor> b);
  virtual Ref<Tensor> runTriple(Ref<Tensor> a, Ref<Tensor> b, const void* value1, const void* value2,
                                Ref<Tensor> c);
  virtual Ref<Tensor> runComposite5(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> c, Ref<Tensor> d,
                                    const void* value1, const void* value2, Ref<Tensor> e);
  virtual Ref<Tensor> runComposite3(Ref<Tensor> a, Ref<Tensor> b, const void* value, Ref<Tensor> c);
  virtual Ref<Tensor> runTransform(Ref<Tensor> plane0, Ref<Tensor> plane1, Ref<Tensor> plane2,
                                   int32_t frameWidth, int32_t frameHeight, int32_t rowStride);
  virtual Ref<Tensor> runFilter(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> previous, Ref<Tensor> mask);
  virtual Ref<Tensor> runUpdate(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> c);
  // Default: setInputIndex(0), acc = run2(i0, i1, output); then for k = 2 ..
  // setInputIndex(k - 1), acc = run2(acc, ik, acc).  Fewer than two inputs
  // fail with "Bad input count".
  virtual Ref<Tensor> runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output);
  virtual Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> output);
  virtual Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output);
  virtual Ref<Tensor> uploadRun(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                                int32_t frameWidth, int32_t frameHeight, int32_t rowStride);
  // The rows of a parallel run: loop row = claimRow() while row < rows.
  virtual void runRows(int32_t workerIndex);

  // ---- queries and settings of particular layer kinds
  virtual void getBoxes(std::vector<Box>& boxes);
  virtual void setPadInput();
  virtual void setTransform(float m00, float m01, float m10, float m11, float tx, float ty);
  virtual void removeMean(const std::vector<float>& means, const std::vector<float>& scales);
  virtual void rotate(int32_t quarterTurns);
  virtual void setCropIndex(int32_t index, int32_t x, int32_t y);
  // True when the layer takes over the activation (only codes it computes).
  virtual bool setActivation(int32_t activation) { return false; }
  virtual void setStrength(double strength);
  virtual void setOption(const std::string& name, double value);
  // Mean seconds of the timed runs; 0 before the first.
  virtual double getRunTime() const;
  virtual double getLevel() const { return 0; }
  virtual double getCountdown() const { return 0; }

  // ---- graph services
  // The layer can write its output straight into a channel concatenation.
  virtual bool canLink() const { return false; }
  // The same for a partly linked concatenation (its other input copied in):
  // what canLink answers, and for the direct convolutions deconvolutions too.
  virtual bool canLinkIntoPartJoin() const { return canLink(); }
  virtual void linkConcatOutput(Layer* concat, int32_t inputIndex);
  // Announces the shape the next input will have (linked producers pass
  // their output shape on to the concatenation).
  virtual void pushSize(const Tensor& nextInput);
  virtual bool canCombineCrop() const { return false; }
  virtual bool setOutputCrop(int32_t x, int32_t y) { return false; }
  virtual bool setOutputSize(int32_t width, int32_t height) { return false; }
  // Stores the shape of input `index` and answers its channel offset: the
  // sum of the last dimensions of inputs 0 .. index - 1 (an input never
  // announced counts as 0 channels).
  virtual int32_t setInputShape(int32_t index, const Shape& shape);
  virtual void checkInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types);
  // The output of a two-input channel concatenation whose inputs write into
  // it: reuse3D(output, W, H, C0 + C1, type) from the announced shapes.
  virtual Ref<Tensor> createLinkedOutput(Ref<Tensor> output, TensorType type);
  // Work that follows each band of a banded run of a layer, on the worker
  // that computed the band, right after its last unit: afterBand(first,
  // end) for units first .. end - 1.
  class BandFollower {
   public:
    virtual void afterBand(int32_t first, int32_t end) = 0;

   protected:
    ~BandFollower() = default;
  };
  // Only for layers whose banded units are their output rows.
  virtual bool bandsAreOutputRows() const { return false; }
  // For the layer's runs until cleared (null: none).
  void setBandFollower(BandFollower* follower) { bandFollower_ = follower; }

  // A channel concatenation only some of whose inputs write into its
  // buffer copies the others: `input` ([H, W, C], the buffer's type and
  // image size) into channels channelOffset .. channelOffset + C - 1 of
  // every pixel of `joined`.  beginJoinedCopy checks and answers a follower
  // (or null) that the producer of the buffer's other channels may run
  // after each band of output rows it writes, so those rows are copied
  // while they are still in that worker's caches; endJoinedCopy copies the
  // rows no follower copied.  Only layers that answer canCopyIntoJoined
  // do; the defaults fail.
  virtual bool canCopyIntoJoined() const { return false; }
  virtual BandFollower* beginJoinedCopy(const Ref<Tensor>& input, int32_t channelOffset, const Ref<Tensor>& joined);
  virtual void endJoinedCopy();
  // Both at once.
  void copyIntoJoined(const Ref<Tensor>& input, int32_t channelOffset, const Ref<Tensor>& joined) {
    beginJoinedCopy(input, channelOffset, joined);
    endJoinedCopy();
  }
  // Default: std::runtime_error "getGraphInfo not implemented:" + getName().
  virtual void getGraphInfo(GraphInfo& info);
  virtual int32_t getOutputCount() const { return 1; }
  virtual Ref<Tensor> getOutput(int32_t index);
  virtual int64_t getOperationCount() const { return 0; }
  virtual int32_t getOutputChannelOffset() const { return 0; }
  virtual void getKernelShape(int32_t& outputChannels, int32_t& kernelHeight, int32_t& kernelWidth,
                              int32_t& inputChannels) const;
  virtual void setInternalTimes(bool on);
  virtual void reportInternalTimes();
  virtual Ref<Tensor> getInputBuffer(int32_t index);
  virtual Ref<Tensor> getCachedOutput();
  virtual int32_t outputSlot() const { return 0; }
  virtual Model* getModel() const { return nullptr; }
  virtual bool reservedQuery() const { return false; }
  // Minimums are taken only when one of them is negative; maximums always.
  virtual void setQuantization(const QuantRecord& record);
  virtual Shape getOutputShape() const;
  virtual Shape getInputShape() const;
  virtual bool supportsFloat16Input() const { return false; }
  virtual bool supportsUInt8Input() const { return false; }
  virtual bool wantsPlanarInput() const { return false; }
  virtual bool setMode(int32_t mode) { return false; }
  // -1: unknown.
  virtual int32_t getOutputChannels() const { return -1; }
  virtual bool supportsInt8() const { return false; }
  virtual void clearQuantization();
  // Device network handles (opaque to everyone but the back end).
  virtual void* getPrimitiveId() const { return nullptr; }
  virtual void* addToNetwork(void* network);
  virtual void getOutputSize(int32_t& width, int32_t& height, int32_t& channels) const;
  // Default: drops `output` and answers null.
  virtual Ref<Tensor> exchangeOutput(Ref<Tensor> output);
  virtual bool hasQuantization() const { return false; }
  virtual bool handlesRotation() const { return false; }
  virtual void setImageFormat(int32_t colourMatrix);

  // ---- services of the base
  // A block of count floats owned by the layer (64-byte aligned), zeroed
  // when asked.
  float* allocScratch(size_t count, bool zero);
  // Frees one block of allocScratch (null or a block not of this layer:
  // nothing).
  void freeScratchBlock(void* block);
  void freeScratch();
  size_t scratchBlockCount() const { return scratchBlocks_.size(); }

  // rowCounter = 0, then runRows(i) on every worker i of the process-wide
  // pool (inline: runRows(0) on the calling thread).
  void runParallel(bool inlineRun = false);
  void runParallelOn(WorkerPool& pool);
  // The same over `units` work units (rows, tiles) claimed in bands: a
  // worker takes consecutive units per claim (claimBandSize), so it keeps
  // its neighbouring rows (their inputs stay in its caches, its outputs
  // touch no line another worker writes but at a band's edge) and the
  // shared counter is touched once a band.  Every unit is still claimed
  // once, in increasing order within a worker's band.
  void runParallelBands(int32_t units);
  void runParallelBandsOn(WorkerPool& pool, int32_t units);
  // Banded as well, but each worker starts on a range of its own
  // (WorkerRanges): worker w of W takes bands of units w n / W .. (w + 1)
  // n / W - 1 first, then bands from the backs of the others' ranges.  For
  // units that are places in the image (output rows, tiles in row order):
  // layer after layer a worker then reads mostly what it wrote itself,
  // and one that is done still helps a slower one.  Every unit is claimed
  // once, each band in increasing order; a worker's bands rise within its
  // own range, then come from the others' backs.
  void runParallelRanges(int32_t units);
  void runParallelRangesOn(WorkerPool& pool, int32_t units);
  // The next unit of the current parallel run: 0, 1, 2, ... shared out
  // one at a time, or from the worker's band in a banded run.  Units past
  // the run's end keep coming (a loop stops at the first).
  int32_t claimRow();

  void beginTiming();
  void endTiming();
  int32_t timedRuns() const { return runCount_; }
  double totalRunTime() const { return totalTime_; }

  const std::vector<Shape>& inputShapes() const { return inputShapes_; }
  const std::vector<float>& quantMaximums() const { return quantMaximums_; }
  const std::vector<float>& quantMinimums() const { return quantMinimums_; }

 protected:
  // Output size of device layers; reported by getOutputSize, getOutputShape
  // and getInputShape.
  int32_t outputDims_[3] = {0, 0, 0};
  std::vector<Shape> inputShapes_;
  std::vector<float> quantMaximums_;
  std::vector<float> quantMinimums_;

 private:
  // units 0: one unit a claim; else bands, from the workers' own ranges
  // when `ranged`.
  void runTasks(WorkerPool& pool, int32_t units, bool ranged);
  std::atomic<int32_t> rowCounter_{0};
  int32_t bandUnits_ = 0;    // units of a banded run, 0: one unit a claim
  int32_t bandWorkers_ = 1;  // workers sharing them
  bool rangedRun_ = false;   // bands from ranges_, not from rowCounter_
  WorkerRanges ranges_;
  BandFollower* bandFollower_ = nullptr;
  std::vector<void*> scratchBlocks_;
  double totalTime_ = 0;
  double startTime_ = 0;
  int32_t runCount_ = 0;
};

}  // namespace tessel
