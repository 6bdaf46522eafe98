// Space-to-depth reorganisation with stride s: H x W x C (4-byte elements)
// to H/s x W/s x C s s, as a pure gather through index tables built once
// per input shape, one table per storage order.  Runs on its own (no
// graph information, so it cannot sit in a model).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class Reorg : public Layer {
 public:
  static Reorg* create(int32_t stride);

  ~Reorg() override;
  std::string getName() const override { return "Reorg"; }
  // "Reorg - only supports H*W*C tensors", "Reorg - only types of size4
  // supported", "Reorg - unsupported shape for stride" (a stride below 1,
  // C not a positive multiple of s s; sides need not be multiples of s) and
  // "Reorg - tensor too large" (2^31 elements or more).
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;

  // Times the tables were built (for tests).
  int32_t tableBuilds() const { return tableBuilds_; }
  // The channels-first source of channels-first output position j, by the
  // reorganisation rule (for tests: the rule itself).
  static int64_t sourceOf(int64_t j, int64_t width, int64_t height, int64_t channels, int64_t stride);

 private:
  explicit Reorg(int32_t stride) : stride_(stride) {}
  void buildTables();
  void mapIndices(const std::vector<int32_t>& from, std::vector<int32_t>& to) const;

  int32_t stride_;
  std::vector<int32_t> channelsLastTable_;
  std::vector<int32_t> channelsFirstTable_;
  int32_t inputWidth_ = -1, inputHeight_ = -1, channels_ = -1;
  int32_t outputWidth_ = 0, outputHeight_ = 0, outputChannels_ = 0;
  int32_t tableBuilds_ = 0;
  const uint32_t* source_ = nullptr;  // during a run
  uint32_t* destination_ = nullptr;
  const int32_t* table_ = nullptr;
};

}  // namespace tessel
