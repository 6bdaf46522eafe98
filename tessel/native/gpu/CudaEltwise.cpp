/*
 * Combines two tensors element by element on the GPU by product, maximum or sum, with an optional
 * activation in place on the result. Images of different size are cut to their common top-left
 * window, and a second input of one pixel is spread over the first. The rank is fixed by the graph
 * query or else by the first run, and later inputs must match it. Each run describes the operands
 * for its shapes before the single cuDNN call.
 */
#include <algorithm>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

using namespace cudalayers;

namespace {
// A second input of one pixel (or one row of one value) applies to every
// pixel of the first, as in the processor layer.
bool isBroadcast(const Shape& b) { return b[0] == 1 && b[1] == 1; }

// The top-left h x w window of each plane of an input [H, W, C] (planar).
void describeWindow(void* descriptor, const Shape& s, int64_t h, int64_t w) {
  // A smaller window keeps the strides of the full planes. A [6, 8, 3] input seen as 4 x 5 has
  // strides 144, 48, 8 and 1, so each row still steps 8 values and each channel 48.
  if (s[0] == h && s[1] == w) {
    setTensor(descriptor, 1, s[2], h, w);
    return;
  }
  checkCudnn(cuda::cudnnSetTensor4dDescriptorEx(descriptor, cuda::kDataFloat, 1, static_cast<int>(s[2]),
                                                static_cast<int>(h), static_cast<int>(w),
                                                static_cast<int>(s[2] * s[0] * s[1]), static_cast<int>(s[0] * s[1]),
                                                static_cast<int>(s[1]), 1));
}
}  // namespace

CudaEltwise::CudaEltwise(CudaAccelerator* accelerator, int32_t operation)
    : accelerator_(accelerator), operation_(operation) {
  // Codes other than 0 and 2 mean addition. A NaN in either operand carries through to the result.
  const int op = operation == 0 ? cuda::OpMul : operation == 2 ? cuda::OpMax : cuda::OpAdd;
  checkCudnn(cuda::cudnnSetOpTensorDescriptor(op_, op, cuda::kDataFloat, cuda::kPropagateNan));
}

bool CudaEltwise::setActivation(int32_t code) {
  // One activation after another is refused, and so is a code cuDNN has no
  // activation for (it would be skipped silently).
  if (activation_ > 1) return false;
  if (code != ActivationLinear && activationMode(code) < 0) return false;
  activation_ = code;
  if (activationMode(code) >= 0) {
    // Made on first need, so a layer without a device activation holds no descriptor for one.
    if (!activationDesc_) activationDesc_ = std::make_unique<Descriptor>(DescriptorKind::Activation);
    setActivationMode(*activationDesc_, code);
  }
  return true;
}

void CudaEltwise::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.size() < 2 || info.inputTypes.size() < 2) throwToHost("Bad input count");
  const Shape& a = info.inputShapes[0];
  const Shape& b = info.inputShapes[1];
  if (info.inputTypes[0] != info.inputTypes[1]) throwToHost("CudaEltwise - input types must match");
  // Ranks are compared before the entries, since the tests below index both shapes alike.
  if (a.size() != b.size()) throwToHost("CudaEltwise - dimension mismatch");
  if (a.size() != 2 && a.size() != 3) throwToHost("CudaEltwise only supports H*W*C or B*C tensors");
  rank_ = static_cast<int32_t>(a.size());
  Shape out = a;
  if (rank_ == 3) {
    if (a[2] != b[2]) throwToHost("CudaEltwise - component count mismatch");
    // Shapes [6, 8, 3] and [4, 10, 3] give [4, 8, 3]; with a one-pixel second input the first
    // shape stays.
    if (!isBroadcast(b)) out = {std::min(a[0], b[0]), std::min(a[1], b[1]), a[2]};
  } else if (a != b && !(isBroadcast(b) && a[1] == b[1])) {
    throwToHost("CudaEltwise - count mismatch");
  }
  fillGraphInfo(info, out, info.inputTypes[0]);
}


Ref<Tensor> CudaEltwise::run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> output) {
  if (!a || !b) throwToHost("Bad input count");
  if (a->type() != b->type()) throwToHost("CudaEltwise - input types must match");
  const Shape& sa = a->shape();
  const Shape& sb = b->shape();
  // Lets the layer run without a preceding getGraphInfo; the rank then stays for later runs.
  if (rank_ == 0 && (sa.size() == 2 || sa.size() == 3)) rank_ = static_cast<int32_t>(sa.size());
  if (static_cast<int32_t>(sa.size()) != rank_ || static_cast<int32_t>(sb.size()) != rank_)
    throwToHost("CudaEltwise bad sizes");
  Shape out;
  const bool broadcast = isBroadcast(sb) && sa.back() == sb.back();
  if (rank_ == 3) {
    if (sa[2] != sb[2]) throwToHost("CudaEltwise - component count mismatch");
    // Spreading works one way: a first input of one pixel against a larger second gives a
    // one-pixel result by the minimum.
    out = broadcast ? sa : Shape{std::min(sa[0], sb[0]), std::min(sa[1], sb[1]), sa[2]};
  } else {
    if (sa[1] != sb[1]) throwToHost("CudaEltwise - count mismatch");
    out = broadcast ? sa : Shape{std::min(sa[0], sb[0]), sa[1]};
  }
  beginTiming();
  Ref<Tensor> result = reuseSeparateOutput(output, out, a->type(), {a.get(), b.get()});
  if (result->elementCount() > 0) {
    if (broadcast) {
      // cuDNN spreads a dimension of 1 of the second operand.
      describe(a_, sa);
      setTensor(b_, 1, sb.back(), 1, 1);
    } else if (rank_ == 3) {
      describeWindow(a_, sa, out[0], out[1]);
      describeWindow(b_, sb, out[0], out[1]);
    } else {
      // Rows in host order: the first rows of the longer input.
      setTensor(a_, out[0], out[1], 1, 1);
      // Rows are contiguous, so fewer rows need no strides: [5, 4] with [3, 4] reads the first 12
      // values of each.
      setTensor(b_, out[0], out[1], 1, 1);
    }
    describe(out_, out);
    const float one = 1.0f, zero = 0.0f;
    const float* x = deviceInput(*a, *accelerator_);
    const float* y = deviceInput(*b, *accelerator_);
    float* z = deviceOutput(*result, *accelerator_);
    // Both inputs are scaled by one and the old output by zero, so earlier contents of a reused
    // result do not count.
    checkCudnn(cuda::cudnnOpTensor(accelerator_->cudnnHandle(), op_, &one, a_, x, &one, b_, y, &zero, out_, z));
    // Works on the whole result, after the operation; setActivation made the descriptor when it
    // stored a code that has a mode.
    if (activationMode(activation_) >= 0) activateInPlace(*accelerator_, *activationDesc_, activation_, out_, z);
  }
  endTiming();
  return result;
}

}  // namespace tessel
