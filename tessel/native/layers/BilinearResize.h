// Resamples an image (H x W x C, or H x W for one channel; Float32 or
// UInt8) to a fixed output size by bilinear interpolation, through an
// affine map from output pixel centres to input positions.  Without a map
// the whole input is scaled onto the whole output, pixel centres aligned.
// Output rows are computed in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/graph/Layer.h"
#include "tessel/native/layers/ResampleRows.h"

namespace tessel {

class BilinearResize : public Layer {
 public:
  static BilinearResize* create(int32_t outputWidth, int32_t outputHeight);

  ~BilinearResize() override;
  // "BilinearResize::run - invalid image shape", "BilinearResize - expected
  // Float32 or UInt8".
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // Output pixel (i, r) samples the input at
  //   x = m00 (i + 0.5) + m01 (r + 0.5) + tx - 0.5,
  //   y = m10 (i + 0.5) + m11 (r + 0.5) + ty - 0.5.
  // Once set, the map stays.
  void setTransform(float m00, float m01, float m10, float m11, float tx, float ty) override;

 private:
  BilinearResize(int32_t outputWidth, int32_t outputHeight) : outputWidth_(outputWidth), outputHeight_(outputHeight) {}
  // The plain form: every pixel's position and taps on their own.
  template <class T, int FixedChannels>
  void rowsAs();
  template <class T, int FixedChannels>
  void plainRow(int64_t r);
  // The tabled form (rowForm() not Plain): bands of rows, the column
  // positions tabulated once, blended input rows reused; a row whose
  // positions differ from the table's goes the plain way.
  template <class T, int FixedChannels>
  void tabledRows(int32_t workerIndex);
  void startOfRow(int64_t r, float& sx, float& sy) const;
  void tabulateColumns();

  int32_t outputWidth_, outputHeight_;
  int32_t inputWidth_ = 0, inputHeight_ = 0;
  int32_t channels_ = 1;
  bool transformSet_ = false;
  float m00_ = 1, m01_ = 0, m10_ = 0, m11_ = 1, tx_ = 0, ty_ = 0;
  bool floatInput_ = false;
  const unsigned char* source_ = nullptr;
  unsigned char* destination_ = nullptr;
  resample::RowForm form_ = resample::RowForm::Plain;
  resample::ColumnTable columns_;
  struct WorkerRows {
    resample::BlendedRows blended;
    std::vector<float> row;
  };
  std::vector<WorkerRows> workerRows_;
};

}  // namespace tessel
