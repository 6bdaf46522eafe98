// The Gaussian extraction's 256-bit three-channel steps (GaussianExtractAvx2).
#pragma once

#include <cstdint>

namespace tessel::gaussian::avx2 {

// Pass 1's filter of one line (four floats per sample, channels in lanes 0
// to 2; the line starts at sample firstSample): column j of `columns` is
// the sum over taps k of sample starts[j] + k times k1[k], written as three
// floats at out + j columnStep.
void filterLine3(const float* line, const int64_t* starts, const float* k1, int64_t taps, int64_t columns,
                 float* out, int64_t columnStep, int64_t firstSample);

// Two lines at once: line pairs hold sample s of the first line at
// pairs + 8 s and of the second at pairs + 8 s + 4 (channels in lanes 0
// to 2).  blendRowsInto writes one of the two (`pairs` offset by 0 or 4)
// as resample::blendRows would; filterLinePair3 filters both as
// filterLine3 would, the second line's three floats following the first's.
void blendRowsInto(const float* top, const float* bottom, float w, int64_t samples, float* pairs);
void filterLinePair3(const float* pairs, const int64_t* starts, const float* k1, int64_t taps, int64_t columns,
                     float* out, int64_t columnStep, int64_t firstSample);

// Pass 2 down one intermediate column (rows of three floats) for output
// rows [from, to), each of whose windows, and the row after it, lie inside
// the column and are followed by at least one more float: output row i is
// the double sum over taps k of ((p1 - p0) f_i + p0) k2[k] with p0, p1 rows
// rowStarts[i] + k and the next, written as three floats at out + i rowStep.
void columnPass3(const float* column, const int64_t* rowStarts, const float* fractions, const float* k2, int64_t taps,
                 int64_t from, int64_t to, float* out, int64_t rowStep);

}  // namespace tessel::gaussian::avx2
