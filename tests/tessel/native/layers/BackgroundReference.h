// A single-threaded background estimate written pixel by pixel from the
// rules, in one pass over the rows in order: the update of background
// pixels and, at each unknown foreground pixel, the fill search on the
// state as the pass has left it so far (pixels to the left and rows above
// updated, the rest not yet); then the reset or the records, the level and
// the difference image.  Frames are interleaved in the frame's channel
// order; the estimate is kept interleaved in its own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "tessel/native/kernels/Convert.h"

namespace frametest {

// Holds the state that successive run() calls share, one entry per pixel in row order, with three
// entries per pixel in background. The arrays are indexed without checks, so a frame needs 3 * W *
// H values and a mask mW * mH. The first run is a fill run, because fillAll starts true; after
// that the end of each run decides what the next one does.
template <class T>
struct BackgroundReference {
  int W, H;
  bool reverse, force = false, fillAll = true, hasDifference;
  // value is channel 1 of the accepted background cut to a byte, and count is how well it is
  // established, 0 meaning unknown. candidate and candidateCount hold the same pair for a rival
  // value that may replace it.
  std::vector<uint8_t> value, count, candidate, candidateCount;
  std::vector<T> background, difference;
  double level = 0;

  BackgroundReference(int w, int h, bool reversed, int mode)
      : W(w), H(h), reverse(reversed), hasDifference(mode != 3) {
    const size_t n = static_cast<size_t>(W * H);
    value.assign(n, 0), count.assign(n, 0), candidate.assign(n, 0), candidateCount.assign(n, 0);
    background.assign(n * 3, T(0));
    difference.assign(hasDifference ? n : 0, T(0));
  }

  static int32_t whole(T v) {
    if constexpr (std::is_same_v<T, float>)
      return tessel::truncToInt32(v);
    else
      return v;
  }

  // Copies one frame pixel into the estimate, exchanging channels 0 and 2 when reverse is set.
  // Channel 1 stays in place either way, so value can follow channel 1 whatever the order.
  void take(const std::vector<T>& frame, size_t i) {
    background[3 * i] = frame[3 * i + (reverse ? 2 : 0)];
    background[3 * i + 1] = frame[3 * i + 1];
    background[3 * i + 2] = frame[3 * i + (reverse ? 0 : 2)];
  }

  void run(const std::vector<T>& frame, const std::vector<uint8_t>& mask, int mW, int mH) {
    // Scales a frame position down to its mask cell, in 64 bits so that the product cannot
    // overflow. With W = 10 and mW = 4, x = 7 gives 28 / 10, cell 2.
    const auto maskAt = [&](int x, int y) {
      const int c = static_cast<int>(int64_t{x} * mW / W), r = static_cast<int>(int64_t{y} * mH / H);
      return mask[static_cast<size_t>(r * mW + c)];
    };
    const auto neighboursClear = [&](int x, int y) {
      const int c = static_cast<int>(int64_t{x} * mW / W), r = static_cast<int>(int64_t{y} * mH / H);
      // Looks two mask cells away in the four directions, clamped to the mask's edge. The centre
      // cell needs no test, since the caller has already found it 0.
      const int cl = std::max(0, c - 2), ch = std::min(mW - 1, c + 2);
      const int rl = std::max(0, r - 2), rh = std::min(mH - 1, r + 2);
      return mask[static_cast<size_t>(rl * mW + c)] == 0 && mask[static_cast<size_t>(rh * mW + c)] == 0 &&
             mask[static_cast<size_t>(r * mW + cl)] == 0 && mask[static_cast<size_t>(r * mW + ch)] == 0;
    };
    int64_t changed = 0;
    struct Record {
      size_t i;
      uint8_t c[3];
    };
    // Search results wait here until the pass is over. Writing them at once would raise count and
    // let filled pixels feed the searches of later pixels.
    std::vector<Record> records;
    // The fill search of the unknown foreground pixel (x, y).
    const auto search = [&](int x, int y, size_t i) {
      int32_t sum[3] = {0, 0, 0};
      int32_t k = 0;
      // Adds the known pixels of a half-open window, clipped to the frame, to the shared sum and
      // k.
      const auto add = [&](int x0, int x1, int y0, int y1) {
        for (int yy = std::max(y0, 0); yy < std::min(y1, H); ++yy)
          for (int xx = std::max(x0, 0); xx < std::min(x1, W); ++xx) {
            const size_t j = static_cast<size_t>(yy * W + xx);
            if (count[j] == 0) continue;
            ++k;
            for (int c = 0; c < 3; ++c) {
              // Float sums are cut to whole numbers after each addition, not once at the end: 10
              // plus 0.6 plus 0.6 stays 10.
              if constexpr (std::is_same_v<T, float>)
                sum[c] = whole(static_cast<float>(sum[c]) + background[3 * j + c]);
              else
                sum[c] += background[3 * j + c];
            }
          }
      };
      // Each side joins in when the pixel next to it is known, with a window nine deep and five
      // across. Windows of adjoining sides overlap in a 2 by 2 corner, whose known pixels then
      // count twice.
      if (x > 0 && count[i - 1]) add(x - 9, x, y - 2, y + 3);
      if (x + 1 < W && count[i + 1]) add(x + 1, x + 10, y - 2, y + 3);
      if (y > 0 && count[i - static_cast<size_t>(W)]) add(x - 2, x + 3, y - 9, y);
      if (y + 1 < H && count[i + static_cast<size_t>(W)]) add(x - 2, x + 3, y + 1, y + 10);
      if (k == 0) return;
      Record r{i, {}};
      // Adding k / 2 rounds the mean to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
      for (int c = 0; c < 3; ++c) r.c[c] = static_cast<uint8_t>((int64_t{sum[c]} + k / 2) / k);
      records.push_back(r);
    };
    const bool fillRun = fillAll;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = static_cast<size_t>(y * W + x);
        const int32_t f1 = whole(frame[3 * i + 1]);
        const uint8_t m = maskAt(x, y);
        if (fillRun) {
          // A fill run takes the colour but leaves count at 0, so the next background sighting
          // still goes through the first-sight branch below. Masked pixels become grey 128 unless
          // force is set.
          if (force || m == 0) {
            value[i] = static_cast<uint8_t>(f1), count[i] = 0, candidate[i] = 0;
            take(frame, i);
          } else {
            value[i] = count[i] = candidate[i] = candidateCount[i] = 0;
            for (int k = 0; k < 3; ++k) background[3 * i + k] = T(128);
          }
          continue;
        }
        if (m != 0) {
          if (count[i] == 0) search(x, y, i);
          continue;
        }
        if (count[i] == 0) {
          count[i] = 1, value[i] = static_cast<uint8_t>(f1);
          take(frame, i);
          continue;
        }
        // The subtraction is done in 64 bits because f1 may lie anywhere in the int32 range for
        // float frames.
        const int64_t d = std::llabs(int64_t{value[i]} - f1);
        if (d <= 10) {
          if (count[i] < 20) ++count[i];
          // Differences below 3 keep the stored colour: a value of 100 stays through frames of 102
          // and moves at 103.
          if (d >= 3) value[i] = static_cast<uint8_t>(f1), take(frame, i);
          if (candidateCount[i] > 0) --candidateCount[i];
          continue;
        }
        ++changed;
        if (!neighboursClear(x, y)) continue;
        // A rival must be seen more often than the accepted value. With count 3, the fourth
        // sighting in a row makes candidateCount 4 and swaps the two, leaving the old value as the
        // candidate with count 3. Sightings within 10 of the accepted value lower candidateCount
        // again.
        if (candidateCount[i] == 0 || std::llabs(int64_t{candidate[i]} - f1) > 10) {
          candidate[i] = static_cast<uint8_t>(f1), candidateCount[i] = 1;
        } else {
          candidate[i] = static_cast<uint8_t>(f1);
          ++candidateCount[i];
          if (candidateCount[i] > count[i]) {
            std::swap(count[i], candidateCount[i]);
            candidate[i] = value[i];
            value[i] = static_cast<uint8_t>(f1);
            take(frame, i);
          }
        }
      }
    // The test is strict: of 16 pixels, 9 changed ones trigger it and 8 do not. With force set the
    // state is kept, yet the flag still makes the next run a fill run.
    fillAll = 2 * changed > int64_t{W} * H;
    if (fillAll && !force) {
      std::fill(value.begin(), value.end(), 0), std::fill(count.begin(), count.end(), 0);
      std::fill(candidate.begin(), candidate.end(), 0), std::fill(candidateCount.begin(), candidateCount.end(), 0);
      std::fill(background.begin(), background.end(), T(0));
      level = 1.0;
    } else {
      // Reached when there is no reset, so a reset drops the records. A filled pixel starts with
      // count 1, the weakest known state.
      for (const Record& r : records) {
        value[r.i] = r.c[1], count[r.i] = 1;
        for (int c = 0; c < 3; ++c) background[3 * r.i + c] = static_cast<T>(r.c[c]);
      }
      level = static_cast<double>(changed + static_cast<int64_t>(records.size())) / (double(W) * H);
    }
    if (hasDifference)
      for (size_t i = 0; i < difference.size(); ++i) {
        T largest = 0;
        for (int k = 0; k < 3; ++k) {
          T d;
          if constexpr (std::is_same_v<T, float>)
            d = std::fabs(background[3 * i + k] - frame[3 * i + k]);
          else
            d = static_cast<T>(std::abs(int{background[3 * i + k]} - int{frame[3 * i + k]}));
          // Starting from channel 0's difference rather than from 0 lets a NaN there survive,
          // while a NaN in a later channel is passed over by std::max.
          largest = k == 0 ? d : std::max(largest, d);
        }
        difference[i] = largest;
      }
  }
};

}  // namespace frametest
