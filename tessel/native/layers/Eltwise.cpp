/*
 * Combines two or more tensors value by value, as Float32 through a chosen kernel or as UInt8
 * through per-channel steps. checkPair is the gate for planning and running alike: it validates a
 * pair and stores the geometry that outputShape and the row functions read. runMany folds its
 * inputs through run2, which checks the pair, readies the quantization, result and pointers and
 * starts the workers on runRows. The geometry fields describe only the last pair checked, so run2
 * calls checkPair itself instead of relying on what planning left.
 */
#include "tessel/native/layers/Eltwise.h"

#include <cmath>
#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

uint8_t saturateToUInt8(float v) {
  // Halves round away from zero, so 2.5 gives 3.
  const double r = std::round(static_cast<double>(v));
  // Written as a negated test so that a NaN, which fails every comparison, also gives 0 and never
  // reaches the cast.
  if (!(r > 0)) return 0;
  if (r > 255) return 255;
  return static_cast<uint8_t>(r);
}

Eltwise* Eltwise::create(int32_t operation) {
  // Every value between the two ends is accepted, so a new operation has to lie inside this range
  // or move an end.
  if (operation < EltwiseMultiply || operation > EltwiseMaximum) throwToHost("Eltwise - unknown operation");
  return new Eltwise(operation);
}

Eltwise::~Eltwise() = default;

// The index names the input that sets the output size; the offsets apply to the other one. An
// index other than 0 or 1 leaves the offsets unused, as do rank 2 inputs and a broadcast.
void Eltwise::setCropIndex(int32_t index, int32_t x, int32_t y) {
  if (x < 0 || y < 0) throwToHost("Eltwise - negative crop offset");
  cropIndex_ = index;
  cropX_ = x;
  cropY_ = y;
}

bool Eltwise::setActivation(int32_t activation) {
  // A refused kind answers false and leaves the current one in force.
  if (activation != ActivationLinear && activation != ActivationRelu) return false;
  activation_ = activation;
  return true;
}

// Checks one pair and only then stores its geometry, so a refused pair leaves the previous fields
// as they were. The activation takes part in the check, so it has to be set before planning or
// running.
int32_t Eltwise::checkPair(const Shape& a, TensorType typeA, const Shape& b, TensorType typeB) {
  if (typeA != TensorType::f32 && typeA != TensorType::u8) throwToHost("Eltwise only supports UInt8 or Float32 tensors");
  // UInt8 results are saturated at 0, which amounts to a ReLU; a linear result could not keep its
  // negative values.
  if (typeA == TensorType::u8 && activation_ != ActivationRelu) throwToHost("Eltwise only supports UInt8 with RELU");
  if (typeA != typeB) throwToHost("Eltwise - input types must match");
  if (a.size() != b.size()) throwToHost("Eltwise - input ranks must match");
  // Must come before the broadcast test, which reads b[0] and b[1].
  if (a.size() != 2 && a.size() != 3) throwToHost("Eltwise only supports H*W*C or B*C tensors");
  const bool rank3 = a.size() == 3;
  // Only the second input can be broadcast: a single pixel of b is applied to every pixel of a.
  const bool broadcast = b[0] == 1 && b[1] == 1;
  // The reference input gives the output its size; the other is read
  // through a window of that size.
  const bool referenceIsA = broadcast || cropIndex_ == 0;
  const Shape& ref = referenceIsA ? a : b;
  const Shape& win = referenceIsA ? b : a;
  const bool windowed = rank3 && (cropIndex_ == 0 || cropIndex_ == 1);
  const int64_t wy = windowed ? cropY_ : 0, wx = windowed ? cropX_ : 0;
  // Channel counts must agree even for a broadcast; the extents of a broadcast b need no further
  // test.
  bool fits = a.back() == b.back();
  if (fits && !broadcast) {
    if (rank3)
      fits = win[0] >= ref[0] + wy && win[1] >= ref[1] + wx;
    else
      fits = win[0] >= ref[0];
  }
  if (!fits) {
    char msg[200];
    if (rank3)
      std::snprintf(msg, sizeof msg, "Eltwise - mismatch image sizes %zdx%zdx%zd + %zdx%zdx%zd", (ptrdiff_t)a[0],
                    (ptrdiff_t)a[1], (ptrdiff_t)a[2], (ptrdiff_t)b[0], (ptrdiff_t)b[1], (ptrdiff_t)b[2]);
    else
      std::snprintf(msg, sizeof msg, "Eltwise - mismatch image sizes %zdx%zd + %zdx%zd", (ptrdiff_t)a[0],
                    (ptrdiff_t)a[1], (ptrdiff_t)b[0], (ptrdiff_t)b[1]);
    throwToHost(msg);
  }
  broadcast_ = broadcast;
  rank_ = static_cast<int32_t>(a.size());
  type_ = typeA;
  rows_ = static_cast<int32_t>(ref[0]);
  // Rank 2 counts as one pixel per row, so the row functions need no separate case for it.
  width_ = rank3 ? static_cast<int32_t>(ref[1]) : 1;
  channels_ = static_cast<int32_t>(a.back());
  // In the 10x12x8 example this is input 0, which gets row offset 1 and column offset 2, while the
  // reference keeps 0.
  const int w = referenceIsA ? 1 : 0;  // the windowed input
  offsetY_[w] = broadcast ? 0 : static_cast<int32_t>(wy);
  offsetX_[w] = broadcast ? 0 : static_cast<int32_t>(wx);
  offsetY_[1 - w] = offsetX_[1 - w] = 0;
  return width_;
}

void Eltwise::checkInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types) {
  // Two inputs or more (folded pair by pair, as runMany runs them); one is
  // a run form the layer does not have, raised already when the graph is
  // planned.
  if (shapes.size() < 2 || types.size() != shapes.size()) throwToHost("Bad input count");
  // Later inputs are checked against outputShape(), which reads the fields the previous checkPair
  // stored, so the order of these calls matters.
  checkPair(shapes[0], types[0], shapes[1], types[1]);
  for (size_t k = 2; k < shapes.size(); ++k) checkPair(outputShape(), types[0], shapes[k], types[k]);
}

Shape Eltwise::outputShape() const {
  if (rank_ == 3) return {rows_, width_, channels_};
  return {rows_, channels_};
}

void Eltwise::getGraphInfo(GraphInfo& info) {
  // Goes first: it guarantees two inputs, so index 1 below is valid, and it sets the geometry
  // outputShape() reads.
  checkInputs(info.inputShapes, info.inputTypes);
  info.outputShape = outputShape();
  // The type the run produces, so the planned buffer is the one it uses.
  info.outputType = info.inputTypes[0];
  // Over input 0 only when the first pair, the one run over it, has no
  // broadcast.
  const bool firstPairBroadcast = info.inputShapes[1].size() >= 2 && info.inputShapes[1][0] == 1 &&
                                  info.inputShapes[1][1] == 1;
  info.canRunInPlace = !firstPairBroadcast;
}

Ref<Tensor> Eltwise::runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) {
  if (inputs.size() < 2) throwToHost("Bad input count");
  // Pair by pair into one result; a Float32 sum or product gets its ReLU
  // once, after the last input (relu(a + b + c), not relu(relu(a + b) + c)).
  // UInt8 results are rectified at every step: the type holds no negatives.
  const int32_t kept = activation_;
  const bool deferred = kept != ActivationLinear && inputs[0] && inputs[0]->type() == TensorType::f32;
  // Puts the activation back even when run2 throws; otherwise a failed run would leave the layer
  // linear for the next one.
  struct Restore {
    int32_t& activation;
    int32_t value;
    ~Restore() { activation = value; }
  } restore{activation_, kept};
  if (deferred) activation_ = ActivationLinear;
  Ref<Tensor> acc;
  for (size_t k = 1; k < inputs.size(); ++k) {
    // Restored just before the last pair. With three inputs the first pair runs linear and the
    // second with ReLU; with two, the only pair already has it.
    if (deferred && k + 1 == inputs.size()) activation_ = kept;
    // The running result is both first input and offered output, so later pairs can be computed in
    // place.
    acc = k == 1 ? run2(inputs[0], inputs[1], std::move(output)) : run2(acc, inputs[k], acc);
  }
  return acc;
}

Ref<Tensor> Eltwise::run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) {
  if (!first || !second) throwToHost("Eltwise - missing input");
  checkPair(first->shape(), first->type(), second->shape(), second->type());
  const bool quantised = first->type() == TensorType::u8;
  if (quantised) {
    const QuantizationData* qa = first->quantization().get();
    const QuantizationData* qb = second->quantization().get();
    if (!qa || !qb || quantChannels(*qa) < channels_ || quantChannels(*qb) < channels_)
      throwToHost("Eltwise - UInt8 inputs need a quantization of every channel");
    // Built once from the configured ranges and kept for later runs. Missing minimums count as 0.
    if (!outputQuant_) {
      if (static_cast<int64_t>(quantMaximums().size()) < channels_)
        throwToHost("Eltwise - no output quantization for every channel");
      std::vector<float> maximums = quantMaximums();
      std::vector<float> minimums = quantMinimums();
      minimums.resize(maximums.size(), 0.0f);
      outputQuant_ = new QuantizationData(std::move(minimums), std::move(maximums));
    }
    if (quantChannels(*outputQuant_) < channels_) throwToHost("Eltwise - no output quantization for every channel");
    firstQuant_ = qa;
    secondQuant_ = qb;
  }
  beginTiming();
  Ref<Tensor> result = reuseOutput(output, outputShape(), first->type(), {first.get(), second.get()});
  if (quantised) result->setQuantization(outputQuant_);
  // An empty result skips the kernel and the data pointers altogether.
  if (result->elementCount() > 0) {
    kernel_ = chooseEltwiseKernel(operation_, activation_ == ActivationRelu, vectorLevel());
    // Float32 data is held through byte pointers as well; runRows casts them back according to
    // type_.
    first_ = first->cpuRead<uint8_t>();
    second_ = second->cpuRead<uint8_t>();
    // In place over an input: its values are read before they are replaced.
    output_ = result->data() == first->data() || result->data() == second->data() ? result->cpuUpdate<uint8_t>()
                                                                                 : result->cpuWrite<uint8_t>();
    // Strides count elements, not bytes: the row functions add them to float and byte pointers
    // alike.
    firstRowStride_ = first->strides()[0];
    secondRowStride_ = second->strides()[0];
    outputRowStride_ = result->strides()[0];
    try {
      runParallelRanges(rows_);
    } catch (...) {
      // The pointers belong to this run only and are dropped on failure too.
      first_ = second_ = nullptr;
      output_ = nullptr;
      throw;
    }
    first_ = second_ = nullptr;
    output_ = nullptr;
  }
  firstQuant_ = secondQuant_ = nullptr;
  endTiming();
  return result;
}

void Eltwise::runRows(int32_t) {
  for (int32_t r = claimRow(); r < rows_; r = claimRow()) {
    if (type_ == TensorType::u8)
      rowsUInt8(r, first_, second_, output_);
    else
      rowsFloat(r, reinterpret_cast<const float*>(first_), reinterpret_cast<const float*>(second_),
                reinterpret_cast<float*>(output_));
  }
}

void Eltwise::rowsFloat(int32_t r, const float* a, const float* b, float* out) const {
  const int64_t c = channels_;
  const float* rowA = a + (r + offsetY_[0]) * firstRowStride_ + offsetX_[0] * c;
  float* rowOut = out + r * outputRowStride_;
  if (broadcast_) {
    // b is a single pixel, so the kernel is called once per output pixel with the same c values.
    for (int32_t x = 0; x < width_; ++x) kernel_(rowA + x * c, b, rowOut + x * c, c);
    return;
  }
  const float* rowB = b + (r + offsetY_[1]) * secondRowStride_ + offsetX_[1] * c;
  // Without a broadcast the pixels of a row lie side by side in all three tensors, so one call
  // covers the whole row.
  kernel_(rowA, rowB, rowOut, width_ * c);
}

void Eltwise::rowsUInt8(int32_t r, const uint8_t* a, const uint8_t* b, uint8_t* out) const {
  const int64_t c = channels_;
  const uint8_t* rowA = a + (r + offsetY_[0]) * firstRowStride_ + offsetX_[0] * c;
  const uint8_t* rowB = broadcast_ ? b : b + (r + offsetY_[1]) * secondRowStride_ + offsetX_[1] * c;
  uint8_t* rowOut = out + r * outputRowStride_;
  const float* sa = firstQuant_->step.data();
  const float* sb = secondQuant_->step.data();
  const float* inv = outputQuant_->inverseStep.data();
  for (int32_t x = 0; x < width_; ++x) {
    const uint8_t* pa = rowA + x * c;
    const uint8_t* pb = broadcast_ ? rowB : rowB + x * c;
    uint8_t* po = rowOut + x * c;
    for (int64_t k = 0; k < c; ++k) {
      // Stored values turn into real ones by their channel's step: 100 at step 0.02 is 2.0 and 50
      // at step 0.01 is 0.5. If the operation gives 2.5 and the inverse output step is 40, 100 is
      // stored.
      const float va = static_cast<float>(pa[k]) * sa[k];
      const float vb = static_cast<float>(pb[k]) * sb[k];
      // No ReLU is applied here, since saturation already turns negative results into 0.
      po[k] = saturateToUInt8(eltwiseValue(operation_, va, vb) * inv[k]);
    }
  }
}

}  // namespace tessel
