// A running estimate of a video scene's background.  Each run takes a frame
// and a segmentation mask of the scene (non-zero bytes mark the
// foreground): background pixels feed the estimate, with a per-pixel
// confidence and a rival value that takes over when the scene changes for
// good; foreground pixels of which nothing is known are grown inwards from
// known neighbours, one ring a run.  The layer reports the share of the
// scene that changed, can give a difference image, and resets itself when
// more than half of the scene changed at once.
//
// `BackgroundFill` holds what is shared; `BackgroundFillOf<ReverseChannels,
// Planar, T>` is the per-pixel work of one of eight members (channel order
// of the estimate, frame layout, element type), chosen by `create`.
//
// The fill search runs as a second pass after the update pass (it writes
// nothing but its own records).  It sees every pixel as the update had left
// it when the search's own pixel came up in row order: the rows above and
// the pixels to the left as updated, the pixels to the right and the rows
// below as they stood before the run (a first pass finds the rows holding
// pixels to search, and the update keeps a copy of those rows and the nine
// below each before changing them).  So its results are those of one
// worker taking the rows in order, whichever worker took which row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/layers/FrameLayer.h"

namespace tessel {

// One pixel's state (four bytes of the state tensor, in this order).
struct PixelState {
  uint8_t value;           // stored background value of the middle channel
  uint8_t count;           // confidence: 0 nothing known, raised up to 20
  uint8_t candidate;       // a rival value seen repeatedly
  uint8_t candidateCount;  // how often in a row
};
static_assert(sizeof(PixelState) == 4);

// A background value found for a pixel where nothing was known.
struct FillRecord {
  int32_t x, y;
  uint8_t c0, c1, c2;
};

class BackgroundFill : public FrameLayer {
 public:
  // The member with reversed channels when channelOrder is 1, channels-first
  // frames when planar, Float32 when isFloat.  `stride` is the distance in
  // elements between frame rows (negative: bottom-up rows).  Mode 3 keeps
  // no difference image.  Fails with "BackgroundFill - bad size" for a size
  // below 1.
  static BackgroundFill* create(int32_t width, int32_t height, int32_t stride, int32_t channelOrder, bool planar,
                                bool isFloat, int32_t mode);

  std::string getName() const override { return "BackgroundFill"; }
  // (frame, pixel pointer or null, mask): updates the estimate and answers
  // the background.  Without a pixel pointer the frame must be height x
  // width x 3 of the member's type with |stride| the row's element count
  // ("BackgroundFill - frame does not match the layer"); the mask UInt8 of
  // at least two dimensions and 1 x 1 ("BackgroundFill - bad mask").  With a
  // pixel pointer the frame's memory is the caller's promise.
  Ref<Tensor> runPair(Ref<Tensor> frame, const void* pixels, Ref<Tensor> mask) override;
  // "forceBg" (exactly): copy the whole frame on fill runs, never reset.
  void setOption(const std::string& name, double value) override;
  double getLevel() const override { return level_; }
  // The difference image when there is one, else the background.
  Ref<Tensor> getCachedOutput() override { return difference_ ? difference_ : background_; }
  // Rebuilds the frame-to-mask tables when a size differs from the last.
  void setMaskGeometry(int32_t maskWidth, int32_t maskHeight, int32_t frameWidth, int32_t frameHeight);

  // ---- state for tests
  const Ref<Tensor>& background() const { return background_; }
  const Ref<Tensor>& difference() const { return difference_; }
  const Ref<Tensor>& state() const { return state_; }
  bool fillAll() const { return fillAll_; }
  bool forceBackground() const { return forceBackground_; }
  const std::vector<int32_t>& maskColumns() const { return maskColumn_; }
  const std::vector<int32_t>& maskRowOffsets() const { return maskRowOffset_; }
  int32_t maskTableBuilds() const { return tableBuilds_; }

 protected:
  BackgroundFill(int32_t width, int32_t height, int32_t stride, int32_t mode, TensorType type, bool planar);

  // The mask byte at frame pixel (x, y) and the four two rows and columns
  // away.
  uint8_t maskAt(int32_t x, int32_t y) const { return mask_[maskRowOffset_[y] + maskColumn_[x]]; }
  // Marks the claimed rows that hold a pixel to search.
  void findSearchRows();
  bool neighboursClear(int32_t x, int32_t y) const {
    return mask_[maskRowLow_[y] + maskColumn_[x]] == 0 && mask_[maskRowHigh_[y] + maskColumn_[x]] == 0 &&
           mask_[maskRowOffset_[y] + maskColumnLow_[x]] == 0 && mask_[maskRowOffset_[y] + maskColumnHigh_[x]] == 0;
  }
  PixelState& stateAt(int64_t x, int64_t y) const { return states_[y * width_ + x]; }

  const int32_t width_, height_, stride_, mode_;
  const TensorType type_;
  const bool planar_;
  Ref<Tensor> background_, difference_, state_;
  int32_t gridWidth_, gridHeight_, maskWidth_ = 0, maskHeight_ = 0, tableBuilds_ = 0;
  std::vector<int32_t> maskColumn_, maskColumnLow_, maskColumnHigh_;
  std::vector<int32_t> maskRowOffset_, maskRowLow_, maskRowHigh_;
  bool fillAll_ = true, forceBackground_ = false;
  std::vector<int32_t> changedCounts_;
  std::vector<std::vector<FillRecord>> fillRecords_;
  double level_ = 0;
  std::vector<uint8_t> scratch_;
  // Rows holding a foreground pixel of which nothing is known (the update
  // leaves those pixels alone, so this holds for the whole run), and rows
  // that a search may read as they stood before the run: such a row and the
  // nine below it.  Those rows' state and background are kept here (in the
  // background's layout) before the update changes them.
  std::vector<uint8_t> searchRows_, keptRows_;
  std::vector<PixelState> statesBefore_;
  std::vector<uint8_t> backgroundBefore_;
  // run state
  enum class Pass { candidates, update, search, difference } pass_ = Pass::update;
  bool fillRun_ = false;
  const void* frame_ = nullptr;  // row y at frame_ + y * stride_ elements
  const uint8_t* mask_ = nullptr;
  PixelState* states_ = nullptr;
  void* background_data_ = nullptr;
  void* difference_data_ = nullptr;

 private:
  // Writes the records' values into the state and the background.
  virtual void applyRecord(const FillRecord& r) = 0;
  virtual void clearBackground() = 0;
};

}  // namespace tessel
