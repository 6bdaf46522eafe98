// Resamples an image [H, W, C] (or a map [H, W]; Float32 or UInt8) into a
// Float32 output of a fixed size through an affine transform, low-pass
// filtering it with a separable Gaussian on the way: the host's smoothing,
// anti-aliased resize and rotated or affine cut-out.
//
// Output column j and row i sample the source at x = tx + a j + b i,
// y = ty + c j + d i.  Pass 1 builds intermediate rows l along u = (a, c)
// / |(a, c)| from bilinear samples taken at whole steps of u, filtered by
// kernel 1 (one row per worker's line, written as [column][row]); pass 2
// runs down each output column along the intermediate rows, interpolating
// between them, filtered by kernel 2.  Each kernel sums to
// sqrt(outputScale).  A sigma <= 0 is derived from the transform (0.71 x
// the step); a sigma < 0 also derives the transform from the input size on
// every run (scale the whole input onto the output, rotated about the
// centre) until setTransform fixes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"
#include "tessel/native/layers/ResampleRows.h"

namespace tessel {

class GaussianExtractLayer : public Layer {
 public:
  // Applies the identity transform (building both kernels).  A kernel
  // radius beyond the supported bound fails "GaussianExtract - bad
  // transform or size".
  static GaussianExtractLayer* create(int32_t targetWidth, int32_t targetHeight, float outputScale, float sigmaX,
                                      float sigmaY, double rotation);

  ~GaussianExtractLayer() override;
  std::string getName() const override { return "GaussianExtract"; }
  // "GaussianExtractLayer::run - invalid image shape", "GaussianExtractLayer
  // - expected Float32 or UInt8", "GaussianExtract - bad transform or size"
  // (a zero column, a value that is not finite, a target size below 1, or
  // sizes beyond the supported bounds), all before anything is computed.
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  // One intermediate row (pass 1) or one output column (pass 2).
  void runRows(int32_t workerIndex) override;
  // (a, b, c, d, tx, ty); fixes the transform for good.  Refuses what run
  // refuses, leaving the previous transform in force.
  void setTransform(float a, float b, float c, float d, float tx, float ty) override;

  // Runs on `pool` instead of the process-wide pool (tests, benchmarks).
  void setWorkerPool(WorkerPool* pool) { pool_ = pool; }

  // ---- state for tests
  // a, b, c, d, tx, ty.
  std::vector<float> transform() const { return {a_, b_, c_, d_, tx_, ty_}; }
  float kernelSigma(int32_t pass) const { return pass == 1 ? sigma1_ : sigma2_; }
  const std::vector<float>& kernel(int32_t pass) const { return pass == 1 ? kernel1_ : kernel2_; }
  // Of the last run.
  int64_t intermediateRows() const { return rows_; }
  int64_t lineLength() const { return lineLength_; }

 private:
  GaussianExtractLayer(int32_t targetWidth, int32_t targetHeight, float outputScale, float sigmaX, float sigmaY,
                       double rotation);
  void applyTransform(float a, float b, float c, float d, float tx, float ty);
  static void buildKernel(std::vector<float>& taps, float& builtFor, float sigma, float outputScale);
  bool transformUsable() const;
  // Plain forms (the oracle): every sample's position on its own.
  template <class T, int FixedChannels>
  void passOneRows(int32_t workerIndex);
  template <class T, int FixedChannels>
  void plainLine(int64_t l, float* line) const;
  template <int FixedChannels>
  void filterLine(const float* line, float* out) const;
  template <int FixedChannels>
  void passTwoColumns();
  template <int FixedChannels>
  void plainOutput(int64_t e, int64_t i) const;
  // Tabled forms (resample::rowForm() not Plain): bands of rows, sample
  // positions along a line tabulated once, blended input rows reused, the
  // three-channel steps 256 bits wide where the form allows.
  template <class T, int FixedChannels>
  void tabledPassOne(int32_t workerIndex);
  template <int FixedChannels>
  void tabledPassTwo();
  template <class T>
  void tiledBand(int32_t workerIndex, int64_t l0, int64_t l1, const resample::AxisTaps* lineTaps);
  void startOfLine(int64_t l, float& X, float& Y) const;
  void tabulateLine();

  // settings
  int32_t targetWidth_, targetHeight_;
  float outputScale_, sigmaX_, sigmaY_;
  double rotation_;
  // transform and derived values
  float a_ = 1, b_ = 0, c_ = 0, d_ = 1, tx_ = 0, ty_ = 0;
  bool explicitTransform_ = false;
  float ux_ = 1, uy_ = 0, vx_ = 0, vy_ = 1;
  double cdNorm_ = 1;
  std::vector<float> kernel1_, kernel2_;
  float sigma1_ = -1, sigma2_ = -1;
  // run values
  int64_t height_ = 0, width_ = 0, channels_ = 1;
  int64_t rows_ = 0, lineLength_ = 0;
  int32_t pass_ = 0;
  bool floatInput_ = false;
  const void* input_ = nullptr;
  float* intermediateData_ = nullptr;
  float* outputData_ = nullptr;
  Ref<Tensor> intermediate_;
  std::vector<int64_t> columnStarts_;  // pass 1: trunc(j L) per output column
  std::vector<int64_t> rowStarts_;     // pass 2: r0 per output row
  std::vector<float> rowFractions_;    //         and f
  std::vector<std::vector<float>> lines_;  // one pass-1 line per worker
  std::vector<std::vector<float>> linePairs_;  // and two interleaved (256-bit form)
  resample::RowForm form_ = resample::RowForm::Plain;
  resample::ColumnTable lineTable_;
  std::vector<resample::BlendedRows> blended_;  // per worker
  int64_t vectorRows_ = 0;  // pass 2: output rows whose windows the 256-bit step may read
  WorkerPool* pool_ = nullptr;
};

}  // namespace tessel
