// Joining tensors along one axis.
//
// Channel path: rank-2 [B, C] or rank-3 [H, W, C] inputs joined along the
// last axis, two at a time (run2: the first pair, then each further input
// added in place at its channel offset), rows spread over the workers; a
// channels-first input is joined plane by plane on the calling thread.
// General path: any other rank or axis, whole blocks copied on the calling
// thread.  A single input is copied.
//
// getGraphInfo chooses the path and plans the sizes; every run checks its
// inputs against them (or, for the first pair, plans them afresh).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class Concat : public Layer, private Layer::BandFollower {
 public:
  // A negative axis counts from the end (-1: the last axis).
  static Concat* create(int32_t axis);
  ~Concat() override;

  std::string getName() const override { return "Concat"; }
  void setInputIndex(int32_t index) override { inputIndex_ = index; }
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  Ref<Tensor> runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) override;
  // One step of the channel path: input index 0 joins first and second
  // (checked and planned here); index i - 1 adds input i (second) into the
  // result so far (first), which must have the planned output shape.
  Ref<Tensor> run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // Checks a channel-path pair and sets its sizes; answers the total
  // channels.
  int32_t checkPair(const Shape& shape0, TensorType type0, const Shape& shape1, TensorType type1);
  void checkInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types) override;
  void getGraphInfo(GraphInfo& info) override;
  // The unlinked input of a partly linked join: its runs copied into the
  // joined buffer at their channel offset, the other channels of every
  // pixel left as they are.  The follower copies the rows of each band the
  // producer of the other channels finishes; endJoinedCopy the rest, rows
  // spread over the workers in bands (its time is the layer's).
  bool canCopyIntoJoined() const override { return true; }
  Layer::BandFollower* beginJoinedCopy(const Ref<Tensor>& input, int32_t channelOffset,
                                       const Ref<Tensor>& joined) override;
  void endJoinedCopy() override;

  bool generalPath() const { return generalPath_; }
  int32_t resolvedAxis() const { return resolvedAxis_; }
  int64_t outer() const { return outer_; }
  int64_t inner() const { return inner_; }
  const std::vector<int32_t>& channelOffsets() const { return channelOffsets_; }
  // A first pair whose joined output has more bytes than this is written
  // around the caches where its runs allow (32 MB: beyond the last-level
  // cache of the processors the program runs on, whose reported sizes are
  // not reliable in virtual machines).  Tests lower it.
  void setStreamAbove(int64_t bytes) { streamAbove_ = bytes; }
  // True when the last channel-path run wrote its output that way.
  bool streamedRows() const { return streamedRows_; }
  // Rows of the last joined copy that a follower copied.
  int32_t followedRows() const { return followedRows_; }

 private:
  explicit Concat(int32_t axis) : axis_(axis) {}
  Ref<Tensor> joinStep(const Ref<Tensor>& first, const Ref<Tensor>& second, const Ref<Tensor>& output);
  Ref<Tensor> copyBlocks(const std::vector<Ref<Tensor>>& inputs, const Ref<Tensor>& output);
  void checkAgainstPlan(const Tensor& first, const Tensor& second) const;
  void afterBand(int32_t first, int32_t end) override;
  // Row r of the second input into the result at its offset.
  void copySecondRow(int32_t r) const;
  Shape channelOutputShape() const;

  int32_t width_ = 0, rows_ = 0;
  int32_t channels0_ = 0, channels1_ = 0, totalChannels_ = 0;
  Ref<QuantizationData> firstQuant_, secondQuant_, combinedQuant_;
  int32_t rank_ = 0;  // 0 until a pair is planned
  TensorType type_ = TensorType::f32;
  int32_t inputIndex_ = 0;
  int32_t axis_;
  int32_t resolvedAxis_ = -1;
  bool generalPath_ = false;
  Shape outputShape_;
  int64_t outer_ = 0, inner_ = 0;
  std::vector<int32_t> channelOffsets_;   // input i >= 2 starts at channelOffsets_[i - 2]
  std::vector<int32_t> extraChannels_;    // and has extraChannels_[i - 2] channels
  // During a channel-path run.
  uint8_t* result_ = nullptr;
  const uint8_t* first_ = nullptr;
  const uint8_t* second_ = nullptr;
  int64_t resultRowStride_ = 0, firstRowStride_ = 0, secondRowStride_ = 0;
  int32_t secondChannels_ = 0, secondOffset_ = 0;
  int32_t elementSize_ = 0;
  bool streamRows_ = false;
  bool streamedRows_ = false;
  // During a joined copy: its tensors and the rows copied so far.
  Ref<Tensor> copyInput_, copyJoined_;
  std::vector<uint8_t> copiedRows_;
  int32_t followedRows_ = 0;
  int64_t streamAbove_ = int64_t{32} << 20;
};

}  // namespace tessel
