/*
 * Plans a join from the input shapes, then copies the inputs into one output by one of two paths.
 * getGraphInfo picks the path: runMany goes on to copyBlocks for whole blocks, or to joinStep once
 * for the first pair and once for each further input. joinStep sets the row pointers and strides
 * that runRows reads on the workers. run2 offers the same steps one call at a time, steered by the
 * input index. Separately, beginJoinedCopy, afterBand and endJoinedCopy copy a single input into a
 * buffer whose other channels are filled elsewhere, and must be called in that order.
 */
#include "tessel/native/layers/Concat.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/LayerOutputs.h"
#include "tessel/native/layers/PixelRunCopy.h"
#include "tessel/native/layers/PixelRunStream256.h"

namespace tessel {

namespace {
// Channel counts and sizes are 32-bit in the row loops: larger ones would
// wrap into wrong offsets.
int32_t narrow(int64_t v) {
  if (v < 0 || v > std::numeric_limits<int32_t>::max()) throwToHost("Concat - size too large");
  return static_cast<int32_t>(v);
}
}  // namespace

Concat* Concat::create(int32_t axis) { return new Concat(axis); }

Concat::~Concat() = default;

// Starts a fresh plan for two inputs: the lists for further inputs are emptied first, so
// getGraphInfo has to call this before it adds to them. [4, 5, 3] with [4, 5, 2] gives 4 rows,
// width 5 and 5 channels in all.
int32_t Concat::checkPair(const Shape& a, TensorType typeA, const Shape& b, TensorType typeB) {
  channelOffsets_.clear();
  extraChannels_.clear();
  if (typeA != typeB) throwToHost("Concat - input types must match");
  if (a.size() != b.size()) throwToHost("Concat - input dimensions must match");
  if (a.size() != 2 && a.size() != 3) throwToHost("Concat only supports H*W*C or B*C tensors");
  char msg[200];
  if (a.size() == 3 && (a[0] != b[0] || a[1] != b[1])) {
    std::snprintf(msg, sizeof msg, "Concat - mismatch image sizes %zdx%zdx%zd + %zdx%zdx%zd", (ptrdiff_t)a[0],
                  (ptrdiff_t)a[1], (ptrdiff_t)a[2], (ptrdiff_t)b[0], (ptrdiff_t)b[1], (ptrdiff_t)b[2]);
    throwToHost(msg);
  }
  if (a.size() == 2 && a[0] != b[0]) {
    std::snprintf(msg, sizeof msg, "Concat - mismatch batch sizes %zdx%zd + %zdx%zd", (ptrdiff_t)a[0],
                  (ptrdiff_t)a[1], (ptrdiff_t)b[0], (ptrdiff_t)b[1]);
    throwToHost(msg);
  }
  rank_ = static_cast<int32_t>(a.size());
  type_ = typeA;
  rows_ = narrow(a[0]);
  // A rank-2 row is treated as one pixel holding all its channels, so the row loops need no case
  // of their own.
  width_ = rank_ == 3 ? narrow(a[1]) : 1;
  channels0_ = narrow(a.back());
  channels1_ = narrow(b.back());
  // Added in 64 bits, so two counts that fit singly but not together are refused instead of
  // wrapping.
  totalChannels_ = narrow(int64_t{channels0_} + channels1_);
  return totalChannels_;
}

// Only the first two inputs are looked at here; further ones are checked in getGraphInfo.
void Concat::checkInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types) {
  if (shapes.size() < 2 || types.size() < 2) throwToHost("Concat - no inputs");
  checkPair(shapes[0], types[0], shapes[1], types[1]);
}

// Covers the channels of every planned input, so the first pair already allocates room for the
// later ones.
Shape Concat::channelOutputShape() const {
  if (rank_ == 3) return {rows_, width_, totalChannels_};
  return {rows_, totalChannels_};
}

void Concat::getGraphInfo(GraphInfo& info) {
  const std::vector<Shape>& shapes = info.inputShapes;
  const std::vector<TensorType>& types = info.inputTypes;
  if (shapes.empty()) throwToHost("Concat - no inputs");
  if (types.size() != shapes.size()) throwToHost("Concat - input types missing");
  const int32_t rank = static_cast<int32_t>(shapes[0].size());
  // At rank 3, axis -1 becomes 2, while -4 becomes -1 and is refused below.
  resolvedAxis_ = axis_ < 0 ? axis_ + rank : axis_;
  if (resolvedAxis_ < 0 || resolvedAxis_ >= rank) throwToHost("Concat - axis out of range");

  // A single input fails the last condition and takes the general path, where it is copied as one
  // set of blocks.
  generalPath_ = !((rank == 2 || rank == 3) && resolvedAxis_ == rank - 1 && shapes.size() >= 2);
  if (!generalPath_) {
    checkPair(shapes[0], types[0], shapes[1], types[1]);
    for (size_t j = 2; j < shapes.size(); ++j) {
      const Shape& s = shapes[j];
      if (types[j] != types[0]) throwToHost("Concat - extra input types must match");
      if (static_cast<int32_t>(s.size()) != rank_) throwToHost("Concat - extra input dimensions must match");
      for (size_t d = 0; d + 1 < s.size(); ++d)
        if (s[d] != shapes[0][d]) throwToHost("Concat - extra image size must match");
      // The offset is taken before the total grows. Channel counts 3, 2, 4, 1 start from a pair
      // total of 5, give offsets 5 and 9, and end at 10.
      channelOffsets_.push_back(totalChannels_);
      extraChannels_.push_back(narrow(s.back()));
      totalChannels_ = narrow(int64_t{totalChannels_} + s.back());
    }
    info.outputShape = channelOutputShape();
  } else {
    outputShape_ = shapes[0];
    // The products of the dimensions before and after the axis: [2, 3, 4] joined along axis 1 has
    // outer 2 and inner 4. An empty product stays 1.
    outer_ = inner_ = 1;
    for (int32_t d = 0; d < rank; ++d) {
      if (d < resolvedAxis_) outer_ *= shapes[0][static_cast<size_t>(d)];
      if (d > resolvedAxis_) inner_ *= shapes[0][static_cast<size_t>(d)];
    }
    const size_t axis = static_cast<size_t>(resolvedAxis_);
    for (size_t i = 1; i < shapes.size(); ++i) {
      const Shape& s = shapes[i];
      if (static_cast<int32_t>(s.size()) != rank) throwToHost("Concat - dimension count mismatch");
      if (types[i] != types[0]) throwToHost("Concat - input types must match");
      for (size_t d = 0; d < s.size(); ++d) {
        // The join axis may differ between inputs; every other dimension has to equal the first
        // input's. Both shapes are printed before the throw, since the message does not hold them.
        if (d == axis || s[d] == outputShape_[d]) continue;
        std::printf("Use axis:%d\n", resolvedAxis_);
        for (size_t k = 0; k < s.size(); ++k)
          std::printf(" %d] res=%d  inp=%d\n", static_cast<int>(k), static_cast<int>(outputShape_[k]),
                      static_cast<int>(s[k]));
        throwToHost("Concat - common dimension differs");
      }
      // Only the axis entry grows, so the comparison above still sees the first input's other
      // dimensions.
      outputShape_[axis] += s[axis];
    }
    info.outputShape = outputShape_;
  }
  // The type the run produces, so the planned buffer is the one it uses.
  info.outputType = types[0];
}

Ref<Tensor> Concat::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Concat - no inputs");
  return runMany({input}, std::move(output));
}

Ref<Tensor> Concat::runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) {
  GraphInfo info;
  for (const Ref<Tensor>& t : inputs) {
    if (!t) throwToHost("Concat - missing input");
    info.inputShapes.push_back(t->shape());
    info.inputTypes.push_back(t->type());
  }
  getGraphInfo(info);  // checks every input and plans the sizes for them
  // Must follow getGraphInfo, which sets both the path and the sizes copyBlocks uses.
  if (generalPath_) return copyBlocks(inputs, output);
  inputIndex_ = 0;
  Ref<Tensor> result = joinStep(inputs[0], inputs[1], output);
  for (size_t i = 2; i < inputs.size(); ++i) {
    // Input 2 is step 1 and uses the first entry of the lists of further inputs. The result so far
    // is passed as both first input and output, so it grows in place.
    inputIndex_ = static_cast<int32_t>(i - 1);
    result = joinStep(result, inputs[i], result);
  }
  return result;
}

// Needs an input index of at least 1, which run2 ensures, since the list position is the index
// minus 1. The first tensor must already have the full joined shape, not that of the channels
// filled so far.
void Concat::checkAgainstPlan(const Tensor& first, const Tensor& second) const {
  const size_t extra = static_cast<size_t>(inputIndex_ - 1);
  bool ok = rank_ != 0 && extra < extraChannels_.size() && first.shape() == channelOutputShape() &&
            first.type() == second.type() && first.type() == type_ && second.dims() == rank_;
  if (ok) {
    const Shape& s = second.shape();
    ok = s[0] == rows_ && (rank_ == 2 || s[1] == width_) && s.back() == extraChannels_[extra];
  }
  if (!ok) throwToHost("Concat - input differs from the planned shapes");
}

Ref<Tensor> Concat::run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) {
  if (!first || !second) throwToHost("Concat - missing input");
  // The index comes from setInputIndex; a caller stepping through several inputs sets it before
  // each call, with 0 for the first pair.
  if (inputIndex_ <= 0) {
    inputIndex_ = 0;
    // A model runs every two-input node through run2: along another axis
    // it is a general join.
    const int32_t rank = first->dims();
    const int32_t axis = axis_ < 0 ? axis_ + rank : axis_;
    // runMany resolves the same axis again and therefore lands on the general path, or throws if
    // the axis is out of range.
    if ((rank != 2 && rank != 3) || axis != rank - 1) return runMany({first, second}, std::move(output));
    // A pair that matches the plan must not be planned again: checkPair would drop the offsets of
    // the further inputs and shrink the output to the pair alone, and the later steps would then
    // be refused.
    const bool planned = rank_ != 0 && first->type() == type_ && second->type() == type_ &&
                         first->dims() == rank_ && second->dims() == rank_ && first->shape()[0] == rows_ &&
                         second->shape()[0] == rows_ && (rank_ == 2 || (first->shape()[1] == width_ &&
                                                                         second->shape()[1] == width_)) &&
                         first->shape().back() == channels0_ && second->shape().back() == channels1_;
    if (!planned) checkPair(first->shape(), first->type(), second->shape(), second->type());
  } else {
    checkAgainstPlan(*first, *second);
  }
  return joinStep(first, second, output);
}

// Does one step of the channel path. The first pair writes both inputs into the output; a later
// step writes only the second input, at its planned offset, into the first tensor itself.
Ref<Tensor> Concat::joinStep(const Ref<Tensor>& first, const Ref<Tensor>& second, const Ref<Tensor>& output) {
  beginTiming();
  streamedRows_ = false;
  const bool firstPair = inputIndex_ == 0;
  Ref<Tensor> result = firstPair ? reuseSeparateOutput(output, channelOutputShape(), first->type(),
                                                       {first.get(), second.get()})
                                 : first;
  secondChannels_ = firstPair ? channels1_ : extraChannels_[static_cast<size_t>(inputIndex_ - 1)];
  secondOffset_ = firstPair ? channels0_ : channelOffsets_[static_cast<size_t>(inputIndex_ - 1)];

  if (first->quantization() && second->quantization()) {
    if (!firstPair) throwToHost("TODO - extra quantization");
    // The combined quantization is kept between runs and worked out again only when either input's
    // has changed.
    if (first->quantization() != firstQuant_ || second->quantization() != secondQuant_) {
      firstQuant_ = first->quantization();
      secondQuant_ = second->quantization();
      combinedQuant_ = joinQuantization(*firstQuant_, *secondQuant_);
    }
    result->setQuantization(combinedQuant_);
  } else {
    // If either side has no quantization the result gets none, which on a later step also clears
    // what an earlier one set.
    result->setQuantization(nullptr);
  }

  elementSize_ = first->elementSize();
  // The first tensor decides the layout and the second is read in the same one. On later steps the
  // first tensor is the joined result.
  const uint8_t layout = currentLayout(*first);
  if (result->elementCount() == 0) {
    // Nothing to copy.
  } else if (layout == LayoutNhwc || rank_ != 3) {
    // Rank-2 tensors have one order only.
    const uint8_t* a = firstPair ? first->cpuRead<uint8_t>() : nullptr;
    const uint8_t* b = second->cpuRead<uint8_t>();
    // A later step opens the buffer for update, because the channels joined before it have to
    // survive.
    result_ = firstPair ? result->cpuWrite<uint8_t>() : result->cpuUpdate<uint8_t>();
    // Null on later steps, which is how runRows knows that only the second input is to be copied.
    first_ = a;
    second_ = b;
    // Tensor strides count elements; the row loops work in bytes.
    resultRowStride_ = result->strides()[0] * elementSize_;
    firstRowStride_ = first->strides()[0] * elementSize_;
    secondRowStride_ = second->strides()[0] * elementSize_;
    // A first pair whose output is larger than the caches is written
    // around them, when its runs allow whole 32-byte pieces.
    streamRows_ = firstPair && result->byteSize() > streamAbove_ && cpuHasAvx() &&
                  streamJoinFits(result_, resultRowStride_, int64_t{channels0_} * elementSize_,
                                 int64_t{channels1_} * elementSize_) &&
                  int64_t{totalChannels_} * elementSize_ * width_ <= resultRowStride_;
    streamedRows_ = streamRows_;
    try {
      runParallelRanges(rows_);
    } catch (...) {
      // The pointers are dropped on a throw as well as on success, so none is left pointing into a
      // tensor after the run.
      result_ = nullptr;
      first_ = second_ = nullptr;
      throw;
    }
    result_ = nullptr;
    first_ = second_ = nullptr;
  } else {
    // Channels first: the planes of each input follow each other.
    const int64_t plane = int64_t{rows_} * width_ * elementSize_;
    if (firstPair) {
      uint8_t* out = result->cpuWrite<uint8_t>(layout);
      const int64_t firstBytes = first->byteSize();
      std::memcpy(out, first->cpuRead<uint8_t>(layout), static_cast<size_t>(firstBytes));
      std::memcpy(out + firstBytes, second->cpuRead<uint8_t>(layout), static_cast<size_t>(second->byteSize()));
    } else {
      uint8_t* out = result->cpuUpdate<uint8_t>(layout);
      std::memcpy(out + secondOffset_ * plane, second->cpuRead<uint8_t>(layout),
                  static_cast<size_t>(second->byteSize()));
    }
  }
  endTiming();
  return result;
}

// Opens a copy of one input into a buffer that already has its final shape. It keeps references to
// both tensors until endJoinedCopy, so the raw pointers taken here stay backed by live tensors
// while bands are being followed.
Layer::BandFollower* Concat::beginJoinedCopy(const Ref<Tensor>& input, int32_t channelOffset,
                                             const Ref<Tensor>& joined) {
  if (!input || !joined) throwToHost("Concat - missing input");
  if (input->type() != joined->type()) throwToHost("Concat - input types must match");
  if (input->dims() != 3 || joined->dims() != 3) throwToHost("Concat only supports H*W*C or B*C tensors");
  const Shape& in = input->shape();
  const Shape& out = joined->shape();
  if (in[0] != out[0] || in[1] != out[1]) throwToHost("Concat - input differs from the planned shapes");
  // An exact fit is allowed: offset 3 with 2 channels fills a 5-channel buffer to its end.
  if (channelOffset < 0 || int64_t{channelOffset} + in[2] > out[2])
    throwToHost("Concat - joined buffer has no room for the input's channels");
  streamedRows_ = streamRows_ = false;
  rows_ = narrow(out[0]);
  width_ = narrow(out[1]);
  totalChannels_ = narrow(out[2]);
  secondChannels_ = narrow(in[2]);
  secondOffset_ = channelOffset;
  elementSize_ = input->elementSize();
  copyInput_ = input;
  copyJoined_ = joined;
  // One flag per row, set by afterBand and read by endJoinedCopy and runRows.
  copiedRows_.assign(static_cast<size_t>(rows_), 0);
  first_ = nullptr;  // the rows copy the one input at its offset
  second_ = input->cpuRead<uint8_t>();
  result_ = joined->cpuUpdate<uint8_t>();
  resultRowStride_ = joined->strides()[0] * elementSize_;
  secondRowStride_ = input->strides()[0] * elementSize_;
  // The follower base is private, so the conversion has to be made inside the class. An input with
  // no elements gets no follower, but endJoinedCopy still has to be called to release the tensors.
  return input->elementCount() > 0 ? static_cast<Layer::BandFollower*>(this) : nullptr;
}

// Takes the half-open range from first to end, cut off at the last row. A row given twice is
// simply copied again with the same bytes.
void Concat::afterBand(int32_t first, int32_t end) {
  for (int32_t r = first; r < end && r < rows_; ++r) {
    copySecondRow(r);
    // Marked after the copy, so a set flag means the row is complete. The flags are whole bytes,
    // so bands on different threads can mark different rows without touching the same memory
    // location.
    copiedRows_[static_cast<size_t>(r)] = 1;
  }
}

// Call it once the last band has been followed, since the pointers afterBand uses are cleared at
// the end. A second call without a new begin throws.
void Concat::endJoinedCopy() {
  if (!copyInput_) throwToHost("Concat - no joined copy begun");
  struct Clear {
    Concat& c;
    ~Clear() {
      c.result_ = nullptr;
      c.second_ = nullptr;
      c.copyInput_ = c.copyJoined_ = nullptr;
      c.copiedRows_.clear();  // the join's own rows copy every row
    }
  } clear{*this};
  beginTiming();
  followedRows_ = 0;
  // Each flag is 0 or 1, so the sum is the number of rows already copied.
  for (uint8_t done : copiedRows_) followedRows_ += done;
  const bool left = followedRows_ < rows_;
  // The workers still claim all rows; runRows passes over the flagged ones.
  if (left && copyInput_->elementCount() > 0) runParallelRanges(rows_);
  endTiming();
}

// Copies one run per pixel and leaves the bytes between runs alone. With 10 float channels in all,
// 4 of them at offset 5, each 40-byte pixel receives 16 bytes from byte 20 on. Later join steps
// and joined copies both use it.
void Concat::copySecondRow(int32_t r) const {
  const int64_t e = elementSize_;
  const int64_t bytes = int64_t{secondChannels_} * e;
  copyRuns(result_ + r * resultRowStride_ + int64_t{secondOffset_} * e, int64_t{totalChannels_} * e,
           second_ + r * secondRowStride_, bytes, bytes, width_);
}

// Has three forms: a streamed first pair, an ordinary first pair when first_ is set, and otherwise
// the second input alone. The choice is fixed before the workers start, and each claims rows until
// none are left.
void Concat::runRows(int32_t) {
  const int64_t e = elementSize_;
  const int64_t total = int64_t{totalChannels_} * e;
  const int64_t bytes0 = int64_t{channels0_} * e;
  const int64_t bytes1 = int64_t{secondChannels_} * e;
  for (int32_t r = claimRow(); r < rows_; r = claimRow()) {
    uint8_t* out = result_ + r * resultRowStride_;
    const uint8_t* b = second_ + r * secondRowStride_;
    if (streamRows_) {
      streamJoinRow256(out, first_ + r * firstRowStride_, bytes0, b, bytes1, width_);
    } else if (first_) {
      const uint8_t* a = first_ + r * firstRowStride_;
      // Both runs of a pixel are written before moving on, so the output is filled from front to
      // back.
      for (int32_t p = 0; p < width_; ++p, out += total, a += bytes0, b += bytes1) {
        copyRun(out, a, bytes0);
        copyRun(out + bytes0, b, bytes1);
      }
    } else if (copiedRows_.empty() || !copiedRows_[static_cast<size_t>(r)]) {
      copySecondRow(r);
    }
  }
}

// For each input, copies one block per outer index into its place in the output slice. Float
// inputs [2, 3, 4] and [2, 5, 4] along axis 1 give slices of 128 bytes, with blocks of 48 bytes at
// 0 and 80 bytes at 48.
Ref<Tensor> Concat::copyBlocks(const std::vector<Ref<Tensor>>& inputs, const Ref<Tensor>& output) {
  // Blocks of several inputs land in the output: it must not share storage with any.
  bool reusable = output && output->type() == inputs[0]->type() && output->shape() == outputShape_;
  // The output is dereferenced only while reusable is still true, which implies it is not null.
  for (const Ref<Tensor>& in : inputs) reusable = reusable && in->data() != output->data();
  Ref<Tensor> result = reusable ? output : Ref<Tensor>(new Tensor(inputs[0]->type(), outputShape_));
  if (result->elementCount() == 0) return result;
  const int64_t e = result->elementSize();
  const size_t axis = static_cast<size_t>(resolvedAxis_);
  const int64_t slice = e * outputShape_[axis] * inner_;
  uint8_t* out = result->cpuWrite<uint8_t>();
  int64_t start = 0;
  for (const Ref<Tensor>& in : inputs) {
    const int64_t block = e * in->shape()[axis] * inner_;
    // An input of extent 0 along the axis adds nothing and is not read.
    if (block > 0) {
      const uint8_t* src = in->cpuRead<uint8_t>();
      for (int64_t o = 0; o < outer_; ++o)
        std::memcpy(out + o * slice + start, src + o * block, static_cast<size_t>(block));
    }
    start += block;
  }
  return result;
}

}  // namespace tessel
