/*
 * Joins f32 tensors along their channels by device-to-device copies. The shape checks also plan
 * the result: checkPair measures the first two inputs, and addExtraInputs gives each further one
 * its channel offset. runMany makes that plan for all inputs before the base class works through
 * them, and run2 then does one step, chosen by inputIndex_: step 0 creates the result and copies a
 * pair, later steps add one input to it.
 */
#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

using namespace cudalayers;

namespace {
template <class... A>
std::string concatMessage(const char* format, A... values) {
  char text[256];
  // The cast makes each argument match %zd, whatever integer type the caller passes; text beyond
  // 255 characters is cut off.
  std::snprintf(text, sizeof text, format, static_cast<ssize_t>(values)...);
  return text;
}
}  // namespace

int32_t CudaConcat::checkPair(const Shape& a, TensorType ta, const Shape& b, TensorType tb) {
  // Starts a new plan, so offsets from an earlier run cannot survive. total_ covers only the pair
  // until addExtraInputs has run.
  offsets_.clear();
  if (ta != tb) throwToHost("Concat - input types must match");
  if (a.size() != b.size()) throwToHost("Concat - input dimensions must match");
  if (a.size() != 2 && a.size() != 3) throwToHost("Concat only supports H*W*C or B*C tensors");
  if (a.size() == 3) {
    if (a[0] != b[0] || a[1] != b[1])
      throwToHost(concatMessage("Concat - mismatch image sizes %zdx%zdx%zd + %zdx%zdx%zd", a[0], a[1], a[2], b[0],
                                b[1], b[2]));
    height_ = a[0];
    width_ = a[1];
  } else {
    if (a[0] != b[0]) throwToHost(concatMessage("Concat - mismatch batch sizes %zdx%zd + %zdx%zd", a[0], a[1], b[0], b[1]));
    // Batches take the place of rows here, so the copies can use height_ as the row count.
    height_ = a[0];
    width_ = 1;
  }
  rank_ = static_cast<int32_t>(a.size());
  type_ = ta;
  channels0_ = a.back();
  channels1_ = b.back();
  total_ = channels0_ + channels1_;
  return static_cast<int32_t>(total_);
}

// Must follow checkPair, whose total is the first offset. Inputs with 8, 4, 2 and 6 channels start
// from 12, get offsets 12 and 14, and end with a total of 20.
void CudaConcat::addExtraInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types) {
  for (size_t i = 2; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    // When fewer types than shapes are given, the remaining types are not checked here; run2
    // checks each against type_.
    if (i < types.size() && types[i] != types[0]) throwToHost("Concat - extra input types must match");
    if (static_cast<int32_t>(s.size()) != rank_) throwToHost("Concat - extra input dimensions must match");
    if (rank_ == 3 && (s[0] != height_ || s[1] != width_)) throwToHost("Concat - extra image size must match");
    if (rank_ == 2 && s[0] != height_) throwToHost("Concat - extra batch size must match");
    offsets_.push_back(total_);
    total_ += s.back();
  }
}

void CudaConcat::checkInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types) {
  if (shapes.size() < 2 || types.size() < 2) throwToHost("Bad input count");
  checkPair(shapes[0], types[0], shapes[1], types[1]);
  addExtraInputs(shapes, types);
}

Ref<Tensor> CudaConcat::runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) {
  std::vector<Shape> shapes;
  std::vector<TensorType> types;
  for (const Ref<Tensor>& t : inputs) {
    if (!t) throwToHost("Bad input count");
    shapes.push_back(t->shape());
    types.push_back(t->type());
  }
  checkInputs(shapes, types);
  inMany_ = true;
  Ref<Tensor> result;
  try {
    result = Layer::runMany(inputs, std::move(output));
  } catch (...) {
    // Both fields are also reset on failure, or the next single run2 would be taken for a later
    // step of this run.
    inMany_ = false;
    inputIndex_ = 0;
    throw;
  }
  inMany_ = false;
  inputIndex_ = 0;
  return result;
}

Shape CudaConcat::outputShape() const {
  return rank_ == 3 ? Shape{height_, width_, total_} : Shape{height_, total_};
}

void CudaConcat::getGraphInfo(GraphInfo& info) {
  checkInputs(info.inputShapes, info.inputTypes);
  fillGraphInfo(info, outputShape(), TensorType::f32);
}

Ref<Tensor> CudaConcat::run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> output) {
  if (!a || !b) throwToHost("Bad input count");
  beginTiming();
  Ref<Tensor> result;
  int64_t offset = channels0_;
  if (inputIndex_ == 0) {
    // Checks the pair again; the first pair of several (runMany) keeps the
    // offsets and total planned for all of them.
    std::vector<int64_t> extra = offsets_;
    const int64_t planned = total_;
    checkPair(a->shape(), a->type(), b->shape(), b->type());
    // checkPair has just cut the plan down to the pair. Within runMany the saved plan is put back,
    // so the result gets room for all inputs: 20 channels in the example above, though this step
    // fills only 12.
    if (inMany_) {
      offsets_ = std::move(extra);
      total_ = planned;
    }
    result = reuseSeparateOutput(output, outputShape(), a->type(), {a.get(), b.get()});
  } else {
    // Step 1 handles the third input, whose offset is the first in the list.
    const size_t k = static_cast<size_t>(inputIndex_ - 1);
    if (k >= offsets_.size()) throwToHost("Concat - input index without a planned offset");
    offset = offsets_[k];
    // In later steps a is the partly filled result, which is extended in place; output is not
    // used.
    result = a;
    const Shape& s = b->shape();
    if (b->type() != type_) throwToHost("Concat - extra input types must match");
    if (static_cast<int32_t>(s.size()) != rank_) throwToHost("Concat - extra input dimensions must match");
    // The bound on offset plus channels keeps the copy inside the result, which must already have
    // the full planned shape.
    if (s[0] != height_ || (rank_ == 3 && s[1] != width_) || offset + s.back() > total_ ||
        result->shape() != outputShape())
      throwToHost("Concat - extra image size must match");
  }
  if (result->type() != TensorType::f32) throwToHost("Concat - Cuda layers only support Float32 tensors");
  // The third argument is true only in later steps, when the result already holds the channels of
  // earlier inputs.
  float* out = deviceFloats(*result, *accelerator_, inputIndex_ != 0, true, LayoutNchw);
  const float* second = deviceInput(*b, *accelerator_);
  const int64_t bChannels = b->shape().back();
  if (rank_ == 3) {
    // Channels lie one after another as whole planes, so joining is appending. For a 2x3 image a
    // plane is 24 bytes: 8 channels fill bytes 0 to 191, and the second input starts at 192.
    const size_t plane = static_cast<size_t>(height_ * width_) * sizeof(float);
    if (inputIndex_ == 0 && channels0_ > 0)
      checkCudaError(cuda::cudaMemcpy(out, deviceInput(*a, *accelerator_), plane * static_cast<size_t>(channels0_),
                                      cuda::DeviceToDevice),
                     "run concat0");
    if (bChannels > 0)
      checkCudaError(cuda::cudaMemcpy(reinterpret_cast<char*>(out) + plane * static_cast<size_t>(offset), second,
                                      plane * static_cast<size_t>(bChannels), cuda::DeviceToDevice),
                     "run concat1");
  } else {
    // Here the channels of one batch lie together, so each input is copied row by row with gaps.
    // With 2 batches of 3 + 2 channels the pitch is 20 bytes: rows of a go to bytes 0 and 20, rows
    // of b to 12 and 32.
    const size_t pitch = static_cast<size_t>(total_) * sizeof(float);
    const size_t rows = static_cast<size_t>(height_);
    if (inputIndex_ == 0 && channels0_ > 0 && rows > 0)
      checkCudaError(cuda::cudaMemcpy2D(out, pitch, deviceInput(*a, *accelerator_),
                                        static_cast<size_t>(channels0_) * sizeof(float),
                                        static_cast<size_t>(channels0_) * sizeof(float), rows, cuda::DeviceToDevice),
                     "run concat2d0");
    if (bChannels > 0 && rows > 0)
      checkCudaError(cuda::cudaMemcpy2D(out + offset, pitch, second, static_cast<size_t>(bChannels) * sizeof(float),
                                        static_cast<size_t>(bChannels) * sizeof(float), rows, cuda::DeviceToDevice),
                     "run concat2d1");
  }
  endTiming();
  return result;
}

}  // namespace tessel
