/*
 * Rearranges a tensor's elements by a fixed permutation of positions, trading image size for
 * channels. run validates the shape, rebuilds the lookup tables when it differs from the last one,
 * and picks the table for the layout the input is in; the workers in runRows then only copy
 * through that table. sourceOf defines the rule in channels-first positions, and buildTables
 * translates it for channels-last data.
 */
#include "tessel/native/layers/Reorg.h"

#include <cstring>
#include <limits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

Reorg* Reorg::create(int32_t stride) { return new Reorg(stride); }

Reorg::~Reorg() = default;

// Splits position j into column, row and channel of the input shape, then reads the same data as
// an image s times wider and higher with s * s times fewer channels. For width 2, height 2, 4
// channels and s = 2, j = 9 is column 1, row 0, channel 2, which gives w2 = 2, h2 = 1 and source 2
// + 4 * 1 = 6. channels must be a multiple of s * s, or reduced may be 0 and sources fall out of
// range.
int64_t Reorg::sourceOf(int64_t j, int64_t width, int64_t height, int64_t channels, int64_t s) {
  const int64_t i = j % width, row = (j / width) % height, k = j / (width * height);
  const int64_t reduced = channels / (s * s);
  const int64_t c2 = k % reduced, o = k / reduced;
  const int64_t w2 = i * s + o % s, h2 = row * s + o / s;
  return w2 + width * s * (h2 + height * s * c2);
}

// from and to must be different vectors, since entries are read out of order while others are
// written.
void Reorg::mapIndices(const std::vector<int32_t>& from, std::vector<int32_t>& to) const {
  const int64_t n = static_cast<int64_t>(from.size());
  to.resize(from.size());
  for (int64_t j = 0; j < n; ++j)
    to[static_cast<size_t>(j)] = from[static_cast<size_t>(sourceOf(j, inputWidth_, inputHeight_, channels_, stride_))];
}

void Reorg::buildTables() {
  const int64_t W = inputWidth_, H = inputHeight_, C = channels_;
  const size_t n = static_cast<size_t>(W * H * C);
  // Input channels-first position to channels-last position.
  std::vector<int32_t> p(n);
  for (int64_t k = 0; k < C; ++k)
    for (int64_t j = 0; j < H; ++j)
      for (int64_t i = 0; i < W; ++i) p[static_cast<size_t>((k * H + j) * W + i)] = static_cast<int32_t>((j * W + i) * C + k);
  std::vector<int32_t> q;
  mapIndices(p, q);
  // When s does not divide the sides the output has fewer than n elements, so the tail keeps its
  // zeros and is not read: 5 x 5 x 4 at stride 2 uses 64 of 100 entries.
  channelsLastTable_.assign(n, 0);
  const int64_t OW = outputWidth_, OH = outputHeight_, OC = outputChannels_;
  size_t J = 0;
  for (int64_t k = 0; k < OC; ++k)
    for (int64_t l = 0; l < OH; ++l)
      for (int64_t m = 0; m < OW; ++m) channelsLastTable_[static_cast<size_t>((l * OW + m) * OC + k)] = q[J++];
  // Mapping the identity yields the bare source positions, which is the channels-first table.
  for (size_t j = 0; j < n; ++j) p[j] = static_cast<int32_t>(j);
  mapIndices(p, channelsFirstTable_);
  ++tableBuilds_;
}

Ref<Tensor> Reorg::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input || input->dims() != 3) throwToHost("Reorg - only supports H*W*C tensors");
  // Elements are moved as 32-bit words without being interpreted, so the type matters only by its
  // size.
  if (input->elementSize() != 4) throwToHost("Reorg - only types of size4 supported");
  const Shape& shape = input->shape();
  const int64_t H = shape[0], W = shape[1], C = shape[2], s = stride_;
  // The rule reaches outside the input unless C is a whole number of s x s
  // blocks.  Sides that s does not divide are fine: the output then takes
  // the first (H / s) (W / s) C s s positions of the rule.
  if (s < 1 || C <= 0 || C % (s * s) != 0) throwToHost("Reorg - unsupported shape for stride");
  // Table entries are int32 positions, so the element count must fit.
  if (H * W * C > std::numeric_limits<int32_t>::max()) throwToHost("Reorg - tensor too large");
  // Compared before the members are overwritten, as buildTables reads the new sizes from them.
  const bool sameShape = H == inputHeight_ && W == inputWidth_ && C == channels_;
  inputHeight_ = static_cast<int32_t>(H), inputWidth_ = static_cast<int32_t>(W), channels_ = static_cast<int32_t>(C);
  outputWidth_ = static_cast<int32_t>(W / s), outputHeight_ = static_cast<int32_t>(H / s);
  outputChannels_ = static_cast<int32_t>(C * s * s);
  Ref<Tensor> result =
      reuseSeparateOutput(output, Shape{H / s, W / s, C * s * s}, input->type(), {input.get()});
  if (!sameShape) buildTables();
  const uint8_t layout = currentLayout(*input);
  table_ = (layout == LayoutNchw ? channelsFirstTable_ : channelsLastTable_).data();
  if (result->elementCount() == 0) return result;
  source_ = input->cpuRead<uint32_t>(layout);
  destination_ = result->cpuWrite<uint32_t>(layout);
  std::memset(destination_, 0, static_cast<size_t>(result->byteSize()));
  struct Clear {
    Reorg* layer;
    ~Clear() { layer->source_ = nullptr, layer->destination_ = nullptr; }
  } clear{this};
  runParallel();
  return result;
}

void Reorg::runRows(int32_t) {
  // In channels-first data this is not an image row, but outputHeight_ pieces of this length still
  // cover every element exactly once.
  const int64_t rowLength = static_cast<int64_t>(outputWidth_) * outputChannels_;
  for (int64_t d = claimRow(); d < outputHeight_; d = claimRow()) {
    uint32_t* out = destination_ + d * rowLength;
    const int32_t* t = table_ + d * rowLength;
    for (int64_t e = 0; e < rowLength; ++e) out[e] = source_[t[e]];
  }
}

}  // namespace tessel
