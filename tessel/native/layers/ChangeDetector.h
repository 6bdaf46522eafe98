// How much a frame differs from a reference frame: the share of pixels whose
// difference on one channel exceeds an adaptive threshold, pixels near the
// edges of a segmentation mask counting four times.  The threshold follows
// the 75th percentile of the differences (plus 10) by at most 1 a run.  The
// run answers no tensor; the pipeline reads the level.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/layers/FrameLayer.h"

namespace tessel {

class ChangeDetector : public FrameLayer {
 public:
  static ChangeDetector* create() { return new ChangeDetector(); }

  std::string getName() const override { return "ChangeDetector"; }
  // (reference frame R, mask M or null, frame F).  F is [H, W, 3] UInt8 or
  // Float32, R of F's shape and type ("ChangeDetector - frame size
  // mismatch"), M not Float32 ("ChangeDetector - expected u8 alpha") and at
  // least H x W bytes ("ChangeDetector - mask size mismatch"), all checked
  // before any pixel.  Frames are read channels-first when F's CPU copy is
  // current that way.  Answers null.
  Ref<Tensor> runUpdate(Ref<Tensor> reference, Ref<Tensor> mask, Ref<Tensor> frame) override;
  void runRows(int32_t workerIndex) override;
  double getLevel() const override { return level_; }
  // The threshold.
  double getCountdown() const override { return threshold_; }
  // 2 compares channel 0, any other mode channel 1.
  bool setMode(int32_t mode) override {
    mode_ = mode;
    return true;
  }
  // "reset" (exactly) brings the threshold back to 10.
  void setOption(const std::string& name, double value) override;

  // ---- state for tests
  int32_t threshold() const { return threshold_; }
  void setThreshold(int32_t t) { threshold_ = t; }
  // Counts of the differences 0 .. 255 (larger ones in 255) of the last run.
  const std::array<int64_t, 256>& histogram() const { return histogram_; }

 private:
  ChangeDetector() = default;
  template <class T, bool Planar, bool Masked>
  void compareRows(int32_t workerIndex);

  double level_ = 100;
  int32_t mode_ = 0;
  int32_t threshold_ = 10;
  std::vector<int32_t> counters_;                       // weighted count per worker
  std::vector<std::array<int32_t, 256>> histograms_;    // per worker
  std::array<int64_t, 256> histogram_{};                // their sum
  std::vector<uint8_t> scratch_;
  // run state
  int32_t width_ = 0, height_ = 0, channel_ = 1, runThreshold_ = 10;
  bool bytes_ = true, planar_ = false;
  const void* frame_ = nullptr;
  const void* reference_ = nullptr;
  const uint8_t* mask_ = nullptr;
};

}  // namespace tessel
