// What the background fill members share: the checks, the mask tables, the
// passes and what happens after them on the calling thread.
#include "tessel/native/layers/BackgroundFill.h"

#include <algorithm>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel {

// Keeps a background estimate and a per-pixel state, and updates both from one frame and mask at a
// time. runPair checks its input, rebuilds the mask tables if sizes changed, then sets pass_ and
// starts the workers once per pass: candidates, update, search, difference. Workers write only
// their own rows, counter or record list; the calling thread merges these between passes. The pass
// order matters, because the search needs the rows saved during the update. fillAll_ carries over
// from one run to the next and starts true, so the first run copies the frame instead of
// comparing.
BackgroundFill::BackgroundFill(int32_t width, int32_t height, int32_t stride, int32_t mode, TensorType type,
                               bool planar)
    : width_(width),
      height_(height),
      stride_(stride),
      mode_(mode),
      type_(type),
      planar_(planar),
      gridWidth_(width),
      gridHeight_(height) {
  background_ = new Tensor(type, Shape{height, width, 3});
  background_->zero();
  if (mode != 3) {
    difference_ = new Tensor(type, Shape{height, width, 1});
    difference_->zero();
  }
  state_ = new Tensor(TensorType::u8, Shape{height, width, 4});
  state_->zero();
}

void BackgroundFill::setOption(const std::string& name, double) {
  // The value is ignored: naming the option is enough, and nothing here turns it off again.
  // Setting fillAll_ makes the next run a fill run.
  if (name == "forceBg") fillAll_ = forceBackground_ = true;
}

void BackgroundFill::setMaskGeometry(int32_t mW, int32_t mH, int32_t W, int32_t H) {
  if (mW == maskWidth_ && mH == maskHeight_ && W == gridWidth_ && H == gridHeight_) return;
  maskWidth_ = mW, maskHeight_ = mH, gridWidth_ = W, gridHeight_ = H;
  ++tableBuilds_;
  maskColumn_.resize(static_cast<size_t>(W));
  maskColumnLow_.resize(static_cast<size_t>(W));
  maskColumnHigh_.resize(static_cast<size_t>(W));
  for (int32_t x = 0; x < W; ++x) {
    // Scales down to the mask column, with a 64-bit product so wide frames cannot overflow. With W
    // = 8 and mW = 4, x = 5 gives 20 / 8 = 2, and its neighbours two away are clamped to columns 0
    // and 3.
    const int32_t c = static_cast<int32_t>(static_cast<int64_t>(x) * mW / W);
    maskColumn_[static_cast<size_t>(x)] = c;
    maskColumnLow_[static_cast<size_t>(x)] = std::max(0, c - 2);
    maskColumnHigh_[static_cast<size_t>(x)] = std::min(mW - 1, c + 2);
  }
  maskRowOffset_.resize(static_cast<size_t>(H));
  maskRowLow_.resize(static_cast<size_t>(H));
  maskRowHigh_.resize(static_cast<size_t>(H));
  for (int32_t y = 0; y < H; ++y) {
    const int32_t r = static_cast<int32_t>(static_cast<int64_t>(y) * mH / H);
    // Row entries are already multiplied by the mask width, so a lookup only adds a column entry.
    maskRowOffset_[static_cast<size_t>(y)] = r * mW;
    maskRowLow_[static_cast<size_t>(y)] = std::max(0, r - 2) * mW;
    maskRowHigh_[static_cast<size_t>(y)] = std::min(mH - 1, r + 2) * mW;
  }
}

void BackgroundFill::findSearchRows() {
  for (int32_t y = claimRow(); y < height_; y = claimRow())
    for (int32_t x = 0; x < width_; ++x)
      if (maskAt(x, y) != 0 && stateAt(x, y).count == 0) {
        // Each row has its own byte, so workers on different rows do not write the same element.
        searchRows_[static_cast<size_t>(y)] = 1;
        break;
      }
}

Ref<Tensor> BackgroundFill::runPair(Ref<Tensor> frame, const void* pixels, Ref<Tensor> mask) {
  const int64_t rowElements = planar_ ? width_ : int64_t{3} * width_;
  if (!pixels && (!frame || frame->type() != type_ || frame->shape() != Shape{height_, width_, 3} ||
                  (stride_ < 0 ? -int64_t{stride_} : int64_t{stride_}) != rowElements))
    throwToHost("BackgroundFill - frame does not match the layer");
  // Limiting the area to INT32_MAX keeps the 32-bit row offsets from overflowing.
  if (!mask || mask->type() != TensorType::u8 || mask->dims() < 2 || mask->shape()[0] < 1 || mask->shape()[1] < 1 ||
      mask->shape()[0] > INT32_MAX || mask->shape()[1] > INT32_MAX ||
      mask->shape()[0] * mask->shape()[1] > INT32_MAX)
    throwToHost("BackgroundFill - bad mask");

  beginTiming();
  setMaskGeometry(static_cast<int32_t>(mask->shape()[1]), static_cast<int32_t>(mask->shape()[0]), width_, height_);
  const uint8_t layout = planar_ ? LayoutNchw : LayoutNhwc;
  const size_t elementSize = type_ == TensorType::f32 ? sizeof(float) : 1;
  const uint8_t* base = static_cast<const uint8_t*>(pixels ? pixels : readInLayout(*frame, layout, scratch_));
  // With bottom-up rows, row 0 is the last one in memory; the negative stride then walks back from
  // there. A caller's pixel pointer is not shifted, so it must already point at row 0.
  if (!pixels && stride_ < 0)
    base += static_cast<int64_t>(-int64_t{stride_}) * (height_ - 1) * static_cast<int64_t>(elementSize);
  frame_ = base;
  mask_ = mask->cpuRead<uint8_t>();
  background_data_ = background_->cpuUpdate(layout);
  states_ = state_->cpuUpdate<PixelState>();
  difference_data_ = nullptr;
  // Drops the raw pointers on every exit, including a throw from a pass.
  struct Clear {
    BackgroundFill* b;
    ~Clear() {
      b->frame_ = nullptr, b->mask_ = nullptr, b->states_ = nullptr;
      b->background_data_ = b->difference_data_ = nullptr;
    }
  } clear{this};

  const size_t workers = static_cast<size_t>(std::max(1, workerPool().workerCount()));
  changedCounts_.assign(workers, 0);
  fillRecords_.resize(workers);
  for (auto& list : fillRecords_) list.clear();

  fillRun_ = fillAll_;
  bool search = false;
  if (!fillRun_) {
    searchRows_.assign(static_cast<size_t>(height_), 0);
    pass_ = Pass::candidates;
    runRowsInParallel();
    // A search at row y reads rows y .. y + 9 as they stood before the run.
    keptRows_.assign(static_cast<size_t>(height_), 0);
    for (int32_t y = 0, last = -1; y < height_; ++y) {
      if (searchRows_[static_cast<size_t>(y)]) last = y;
      // A search row 4 marks rows 4 to 13, unless a later search row extends the range.
      keptRows_[static_cast<size_t>(y)] = last >= 0 && y - last <= 9;
      search = search || last >= 0;
    }
    if (search) {
      // Sized before the update pass, since its workers copy rows into these buffers in parallel.
      statesBefore_.resize(static_cast<size_t>(int64_t{width_} * height_));
      backgroundBefore_.resize(static_cast<size_t>(background_->byteSize()));
    }
  }
  pass_ = Pass::update;
  runRowsInParallel();
  if (search) {
    pass_ = Pass::search;
    runRowsInParallel();
  }
  mask_ = nullptr;
  int64_t changed = 0;
  for (int32_t c : changedCounts_) changed += c;
  const int64_t pixelCount = int64_t{width_} * height_;
  // Exactly half is not enough: of 100 pixels, 51 must change. A fill run counts no changes, so it
  // always clears the flag.
  fillAll_ = 2 * changed > pixelCount;
  if (fillAll_ && !forceBackground_) {
    std::memset(states_, 0, static_cast<size_t>(pixelCount) * sizeof(PixelState));
    clearBackground();
    level_ = 1.0;
    for (auto& list : fillRecords_) list.clear();
  } else {
    int64_t applied = 0;
    for (auto& list : fillRecords_) {
      // Records are applied only after the search has ended, so a pixel filled in this run cannot
      // feed another one.
      for (const FillRecord& r : list) applyRecord(r);
      applied += static_cast<int64_t>(list.size());
      list.clear();
      level_ = static_cast<double>(changed + applied) / static_cast<double>(pixelCount);
    }
  }
  if (difference_) {
    // Runs last so that the image reflects filled or reset pixels.
    difference_data_ = difference_->cpuWrite();
    pass_ = Pass::difference;
    runRowsInParallel();
  }
  endTiming();
  return background_;
}

}  // namespace tessel
