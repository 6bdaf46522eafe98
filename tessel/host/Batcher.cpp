/*
 * Serves a flat, row-by-row list of floats to a model in batches and gathers its decoded outputs
 * into lists as long as the whole run. The row count is fixed at construction from the list's
 * length; each batch then picks its input columns out of the rows, and its outputs land at the
 * same row offset they were read from. Both steps rely on the row0 and count the caller passes,
 * which getBatchSize bounds.
 */
#include "tessel/host/Batcher.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "platform/io/Trace.h"
#include "tessel/host/Error.h"

namespace tessel {

Batcher::Batcher(int32_t rowCount, int32_t batchSize) : rowCount(rowCount), batchSize(batchSize) {
  if (batchSize < 1) throw Error("Batcher - batch size must be at least 1");
}

int32_t Batcher::getBatchSize(int32_t row0) const {
  // The subtraction is done in 64 bits so a negative row0 cannot overflow it. With 10000 rows and
  // batches of 4096, row0 8192 gives 1808 and row0 10000 gives 0.
  const int64_t left = static_cast<int64_t>(rowCount) - row0;
  return static_cast<int32_t>(std::min<int64_t>(left, batchSize));
}

void Batcher::getBatchInput(int32_t, int32_t, std::vector<ColumnData>&) {}
void Batcher::onBatchOutput(int32_t, int32_t, const std::vector<ColumnData>&) {}

namespace {

int32_t flatRows(size_t values, int32_t perRow) {
  if (perRow < 1) throw Error("FlatBatcher - model has no input columns");
  // Whole rows only: 10 values at 3 per row make 3 rows.
  return static_cast<int32_t>(std::min<size_t>(values / static_cast<size_t>(perRow), INT32_MAX));
}

}  // namespace

// The base class is initialised first, so the size is read before `values` is moved into `data`,
// and `rowCount` is already set when `totalRows` copies it.
FlatBatcher::FlatBatcher(std::vector<float> values, int32_t inputColCount, int32_t outputSlot, int32_t batchSize,
                         bool verbose)
    : Batcher(flatRows(values.size(), inputColCount), batchSize),
      inputColCount(inputColCount),
      outputSlot(outputSlot),
      data(std::move(values)),
      totalRows(rowCount),
      verbose(verbose) {
  // Exactly one of the two holders is filled, and onBatchOutput dereferences by the same sign
  // test, so `outputSlot` must not change sign afterwards.
  if (outputSlot >= 0)
    result.emplace(static_cast<size_t>(totalRows), 0.0f);
  else
    resultSet.emplace();
}

void FlatBatcher::getBatchInput(int32_t row0, int32_t count, std::vector<ColumnData>& inputs) {
  const size_t stride = static_cast<size_t>(inputColCount);
  for (size_t c = 0; c < inputs.size(); ++c) {
    const ColumnData& column = inputs[c];
    if (column.kind() == ColumnData::Kind::IntData) throw Error("Column type mismatch:" + column.toString());
    std::vector<float>& v = hostrt::as<hostrt::FloatArray>(column.values())->items;
    // A model with more input columns than values per row reads past the
    // row; stop at the data's end instead.
    size_t at = static_cast<size_t>(row0) * stride + c;
    // With 3 values per row, row0 2 and column 1, this reads entries 7, 10, 13 and so on.
    for (int32_t r = 0; r < count && at < data.size(); ++r, at += stride) v[static_cast<size_t>(r)] = data[at];
  }
}

void FlatBatcher::copyColumn(const ColumnData& column, std::vector<float>& into, int32_t row0, int32_t count) const {
  if (row0 < 0 || count < 0 || static_cast<int64_t>(row0) + count > static_cast<int64_t>(into.size()))
    throw Error("FlatBatcher - rows out of range");
  float* out = into.data() + row0;
  if (column.kind() == ColumnData::Kind::IntData) {
    const std::vector<int32_t>& v = hostrt::as<hostrt::IntArray>(column.values())->items;
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(v[static_cast<size_t>(i)]);
  } else {
    const std::vector<float>& v = hostrt::as<hostrt::FloatArray>(column.values())->items;
    std::copy_n(v.begin(), count, out);
  }
}

void FlatBatcher::onBatchOutput(int32_t row0, int32_t count, const std::vector<ColumnData>& outputs) {
  // Integer division finds the crossing: rows 98304 to 102400 go from 0 to 1, so a line is
  // printed.
  if (verbose && row0 / 100000 < (row0 + count) / 100000) {
    std::cout << "  ..." << (row0 + count) << "\n";
    std::cout.flush();
  }
  if (outputSlot >= 0) {
    if (static_cast<size_t>(outputSlot) >= outputs.size())
      throw Error("FlatBatcher - no output column " + std::to_string(outputSlot));
    copyColumn(outputs[static_cast<size_t>(outputSlot)], *result, row0, count);
    return;
  }
  for (size_t j = 0; j < outputs.size(); ++j) {
    // Growing comes before the reference below is taken, since a resize may move the entries.
    if (resultSet->size() <= j) resultSet->resize(j + 1);
    std::optional<std::vector<float>>& list = (*resultSet)[j];
    if (!list) {
      list.emplace(static_cast<size_t>(totalRows), 0.0f);
      if (verbose) corvane::io::trace("Create col:" + std::to_string(j) + "x" + std::to_string(totalRows));
    }
    copyColumn(outputs[j], *list, row0, count);
  }
}

}  // namespace tessel
