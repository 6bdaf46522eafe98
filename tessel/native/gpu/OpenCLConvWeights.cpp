// The weight orders of the OpenCL convolution variants.  Each order is one
// loop nest (outermost first) that names the weight W[o][y][x][i] written
// next; counting and re-laying walk the same nest.
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLConvPlan.h"

namespace tessel {

namespace {

// Calls visit(o, y, x, i) for every value the order writes, in write order.
template <class Visit>
void walkWeightOrder(ConvWeightOrder order, const ConvPlanInput& in, int32_t T, Visit&& visit) {
  const int32_t O = in.outputs, I = in.inputs, KH = in.kernelHeight, KW = in.kernelWidth;
  const int32_t SX = in.strideX, SY = in.strideY;
  // Taps per stride phase, rounded down. A kernel of 16 with stride 8 has 2; a kernel of 5 with
  // stride 2 also has 2 and leaves one tap unvisited, which the weight count then exposes.
  const int32_t rows = KH / SY, cols = KW / SX;
  // Turns a stride phase and a tap number into a kernel row, rotated by half the kernel. With KH 4
  // and SY 2, phase 0 reads rows 2 and 0 and phase 1 reads rows 3 and 1, so each row comes up
  // once. tapX does the same for columns.
  auto tapY = [&](int32_t ty, int32_t py) { return (ty * SY + py + KH / 2) % KH; };
  auto tapX = [&](int32_t tx, int32_t px) { return (tx * SX + px + KW / 2) % KW; };
  switch (order) {
    case ConvWeightOrder::Stored:
      return;
    case ConvWeightOrder::DeconvAligned:
      // Each stride phase holds its taps together, and each tap is an 8x8 channel block with
      // inputs running fastest.
      for (int32_t ob = 0; ob < O / 8; ++ob)
        for (int32_t ib = 0; ib < I / 8; ++ib)
          for (int32_t py = 0; py < SY; ++py)
            for (int32_t px = 0; px < SX; ++px)
              for (int32_t ty = 0; ty < rows; ++ty)
                for (int32_t tx = 0; tx < cols; ++tx)
                  for (int32_t oo = 0; oo < 8; ++oo)
                    for (int32_t ii = 0; ii < 8; ++ii) visit(ob * 8 + oo, tapY(ty, py), tapX(tx, px), ib * 8 + ii);
      return;
    case ConvWeightOrder::Deconv8881:
      // px runs inside tx here, so for a given py and ty the columns of a kernel row follow one
      // another, rotated by half its width, instead of being split by phase.
      for (int32_t ib = 0; ib < I / 8; ++ib)
        for (int32_t py = 0; py < SY; ++py)
          for (int32_t ty = 0; ty < rows; ++ty)
            for (int32_t tx = 0; tx < cols; ++tx)
              for (int32_t px = 0; px < SX; ++px)
                for (int32_t ii = 0; ii < 8; ++ii) visit(0, tapY(ty, py), tapX(tx, px), ib * 8 + ii);
      return;
    case ConvWeightOrder::DeconvOdd:
      // No channel blocks, so the channel counts need not be multiples of 8; the taps of one
      // output and input pair lie side by side.
      for (int32_t py = 0; py < SY; ++py)
        for (int32_t px = 0; px < SX; ++px)
          for (int32_t o = 0; o < O; ++o)
            for (int32_t i = 0; i < I; ++i)
              for (int32_t ty = 0; ty < rows; ++ty)
                for (int32_t tx = 0; tx < cols; ++tx) visit(o, tapY(ty, py), tapX(tx, px), i);
      return;
    case ConvWeightOrder::O8I8:
      for (int32_t ob = 0; ob < O / 8; ++ob)
        for (int32_t ib = 0; ib < I / 8; ++ib)
          for (int32_t y = 0; y < KH; ++y)
            for (int32_t x = 0; x < KW; ++x)
              for (int32_t oo = 0; oo < 8; ++oo)
                for (int32_t ii = 0; ii < 8; ++ii) visit(ob * 8 + oo, y, x, ib * 8 + ii);
      return;
    case ConvWeightOrder::Subgroup1x1:
      for (int32_t ob = 0; ob < O / T; ++ob)
        for (int32_t ib = 0; ib < I / T; ++ib) {
          // Intel subgroups take each T by T block with outputs running fastest; the other modes
          // run inputs fastest.
          if (in.subgroupMode == 1) {
            for (int32_t ii = 0; ii < T; ++ii)
              for (int32_t oo = 0; oo < T; ++oo) visit(ob * T + oo, 0, 0, ib * T + ii);
          } else if (T <= 8) {
            for (int32_t oo = 0; oo < T; ++oo)
              for (int32_t ii = 0; ii < T; ++ii) visit(ob * T + oo, 0, 0, ib * T + ii);
          } else {
            // At 16 threads the 16 inputs of a block are split in two: inputs 0 to 7 for all 16
            // outputs, then inputs 8 to 15.
            for (int32_t group = 0; group < 2; ++group)
              for (int32_t oo = 0; oo < T; ++oo)
                for (int32_t ii = 0; ii < 8; ++ii) visit(ob * T + oo, 0, 0, ib * T + group * 8 + ii);
          }
        }
      return;
    case ConvWeightOrder::Subgroup3x3:
    case ConvWeightOrder::Subgroup3x3xN: {
      // Inputs are blocked by 8 even when outputs are blocked by T = 16. A first layer with 3
      // inputs has (3 + 7) / 8 = 1 block, and M = 3 keeps the walk inside it.
      const int32_t M = I < 8 ? I : 8;
      const bool inputsOuter = order == ConvWeightOrder::Subgroup3x3xN || in.subgroupMode == 1;
      for (int32_t ob = 0; ob < O / T; ++ob)
        for (int32_t ib = 0; ib < (I + 7) / 8; ++ib)
          for (int32_t y = 0; y < KH; ++y)
            for (int32_t x = 0; x < KW; ++x) {
              if (inputsOuter) {
                for (int32_t ii = 0; ii < M; ++ii)
                  for (int32_t oo = 0; oo < T; ++oo) visit(ob * T + oo, y, x, ib * 8 + ii);
              } else {
                for (int32_t oo = 0; oo < T; ++oo)
                  for (int32_t ii = 0; ii < M; ++ii) visit(ob * T + oo, y, x, ib * 8 + ii);
              }
            }
      return;
    }
  }
}

// W[o][y][x][i] through the bounds of a 4-D tensor.
double weightAt(const Tensor& w, int64_t o, int64_t y, int64_t x, int64_t i) {
  if (w.dims() != 4) w.shapeError(4);
  const Shape& s = w.shape();
  const int64_t index[4] = {o, y, x, i};
  // Checked per axis because a bad index on one axis could still give a flat position inside the
  // tensor and silently read another weight.
  for (int32_t axis = 0; axis < 4; ++axis)
    if (index[axis] < 0 || index[axis] >= s[static_cast<size_t>(axis)]) w.boundsError(axis, index[axis]);
  // Row-major position: in shape [2, 3, 3, 4] the weight (1, 2, 0, 3) is ((1 * 3 + 2) * 3 + 0) * 4
  // + 3 = 63.
  return w.getAsDouble(static_cast<uint64_t>(((o * s[1] + y) * s[2] + x) * s[3] + i));
}

}  // namespace

// Counts by walking the whole nest with a visitor that only increments, so the cost grows with the
// number of weights.
int64_t convWeightOrderCount(ConvWeightOrder order, const ConvPlanInput& in, int32_t threadCount) {
  int64_t n = 0;
  walkWeightOrder(order, in, threadCount, [&n](int32_t, int32_t, int32_t, int32_t) { ++n; });
  return n;
}

// threadCount must be the one the plan settled on, not the layer's earlier value, or the blocks
// will not match the THREAD_COUNT the kernel was built with.
Ref<Tensor> relayConvWeights(const Tensor& weights, ConvWeightOrder order, const ConvPlanInput& in,
                         int32_t threadCount) {
  if (order == ConvWeightOrder::Stored) return nullptr;
  if (weights.dims() != 4) weights.shapeError(4);
  int64_t n = convWeightOrderCount(order, in, threadCount);
  // The loop below advances its write pointer without a check; this equality is what keeps it
  // inside the new tensor.
  if (n != weights.elementCount()) throwToHost("Bad weight count");
  // The shape is carried over only for its size. After re-laying, a four-index read of this tensor
  // no longer finds the weight of that index.
  Ref<Tensor> laid(new Tensor(TensorType::f32, weights.shape()));
  float* out = laid->cpuWrite<float>();
  walkWeightOrder(order, in, threadCount, [&](int32_t o, int32_t y, int32_t x, int32_t i) {
    *out++ = static_cast<float>(weightAt(weights, o, y, x, i));
  });
  return laid;
}

}  // namespace tessel
