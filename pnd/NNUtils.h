// What every network run of the framework shares: the compute back end
// chosen on the command line, the process-wide model mutex, a diagnostic
// switch and the loader that turns a network file name into its bytes; and
// test-time augmentation.  Static only.
//
// The model mutex serialises the runs that share state: a model keeps its
// output tensors and overwrites them on its next run, and the Gaussian
// filter of point detection keeps one temporary buffer.  It is recursive.
// Holders take it with a scoped lock (`Lock`), so a failing run gives it back;
// the lock counts each thread's waiting (the benchmarks read it).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/ByteArray.h"
#include "tessel/host/Accelerator.h"
#include "tessel/host/Model.h"
#include "tessel/host/Tensor.h"

namespace pnd {

class NNUtils {
 public:
  NNUtils() = delete;

  using ByteLoader = std::function<nme::ByteArrayRef(const std::string& name)>;
  // Holds the model mutex for a scope.  The time the calling thread waited
  // for it is added to that thread's `waitedForModels()`.
  class Lock {
   public:
    explicit Lock(std::recursive_mutex& m);
    ~Lock() { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::recursive_mutex& mutex_;
  };
  // Seconds the calling thread has waited for the model mutex so far.
  static double waitedForModels();

  // The bytes of the embedded asset of that name, or null.
  static nme::ByteArrayRef defaultByteLoader(const std::string& name);

  // The back end new models are attached to; null: the processor.  Batch
  // workers read it while the back-end menu writes it, so it is reached
  // only through these two (each takes a short lock of its own).
  static std::shared_ptr<tessel::Accelerator> getAccelerator();
  static void setAccelerator(std::shared_ptr<tessel::Accelerator> accelerator);
  // Diagnostic switch: extra output while set.  Read by batch workers,
  // written on the main thread.
  static inline std::atomic<bool> debug{false};
  // Network bytes by file name ("distance.tsx"), null when there are none.
  // By default the platform kit's embedded-asset store.  Assigned only
  // before any worker exists (start-up, tests); never while one runs.
  static inline ByteLoader byteLoader = defaultByteLoader;
  static inline std::recursive_mutex mutex;

  // The back end becomes Accelerator.fromArgs(args, verbose): null without
  // a back-end option.  The option it acts on is removed from `args`, so
  // the caller's first remaining argument is the catalog.  A bare option
  // lists the devices and ends the program; a bad device number throws.
  static void init(std::vector<std::string>& args);

  // The mean of the model's outputs over tta x tta shifted copies of the
  // input [h, w, c], aligned on the input's pixels: a new tensor
  // [h - tta, w - tta, channels] (the last of two or more channels left
  // out) that the caller owns.  The model must keep its input's size.
  // Each run and the copy of its slice hold the model mutex.  tta must be
  // 1 or more and below the input's height and width (checked before any
  // run: a larger one would add passes of different sizes).
  static tessel::Tensor runTta(tessel::Model& model, const tessel::Tensor& tensor, int tta);

  // The bitmap to give a network with a fixed input size: null when
  // `bitmap` has that size or the network takes any size; for a smaller
  // bitmap, a new black bitmap of the network's size holding it at the
  // top-left (the layout the networks are trained on), whose output the
  // caller reads back in the bitmap's own top-left block.  A bitmap larger
  // than the input fails: the network would see it stretched and its
  // output could not be read back in the bitmap's pixels.
  static nme::BitmapDataRef padToInput(const tessel::Model& model, const nme::BitmapData& bitmap, const char* what);
};

// Gives a tensor back when it goes out of scope, unless kept.
class OwnedTensor {
 public:
  explicit OwnedTensor(tessel::Tensor t = {}) : t_(std::move(t)) {}
  ~OwnedTensor() { t_.release(); }
  OwnedTensor(const OwnedTensor&) = delete;
  OwnedTensor& operator=(const OwnedTensor&) = delete;
  const tessel::Tensor& get() const { return t_; }
  const tessel::Tensor* operator->() const { return &t_; }
  // Releases the held tensor now and holds `t` instead.
  void reset(tessel::Tensor t = {}) {
    t_.release();
    t_ = std::move(t);
  }
  // Stops owning the tensor and answers it.
  tessel::Tensor keep() {
    tessel::Tensor t = std::move(t_);
    t_ = {};
    return t;
  }

 private:
  tessel::Tensor t_;
};

}  // namespace pnd
