// Batched running of tabular models: a Batcher states the number of rows
// and the batch size, fills the input columns of each batch and receives
// its decoded output columns (Model::runBatched).  FlatBatcher runs a flat
// list of numbers, one row after another, and collects one output column or
// all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tessel/host/ColumnInfo.h"

namespace tessel {

class Batcher {
 public:
  // Fails "Batcher - batch size must be at least 1" (no batch could ever
  // run, and the rows would be reported done without being run).
  explicit Batcher(int32_t rowCount, int32_t batchSize = 4096);
  virtual ~Batcher() = default;

  // Rows of the batch starting at row0: min(rowCount - row0, batchSize);
  // below 1 means there is none.
  int32_t getBatchSize(int32_t row0) const;

  // Writes rows row0 .. row0 + count - 1 into entries 0 .. count - 1 of
  // each input column's list (one per model input column, in order).  The
  // lists are longer than count (the padding rows); those entries are left
  // alone.  The lists are reused by the next batch: keep none.
  virtual void getBatchInput(int32_t row0, int32_t count, std::vector<ColumnData>& inputs);
  // Entries 0 .. count - 1 of each output column's list are the decoded
  // outputs of rows row0 .. row0 + count - 1; read them during the call.
  virtual void onBatchOutput(int32_t row0, int32_t count, const std::vector<ColumnData>& outputs);
  // Once after the last batch (not after a failure).
  virtual void onBatchesDone() {}

  int32_t rowCount;
  int32_t batchSize;
};

class FlatBatcher : public Batcher {
 public:
  // rowCount = data.size() / inputColCount (a partial last row is ignored).
  // outputSlot >= 0 collects that output column into `result`; negative
  // collects every column into `resultSet`.  Fails "FlatBatcher - model has
  // no input columns" when inputColCount is below 1.
  FlatBatcher(std::vector<float> data, int32_t inputColCount, int32_t outputSlot, int32_t batchSize = 4096,
              bool verbose = false);

  // Fails "Column type mismatch:" + the column's text for a category input.
  void getBatchInput(int32_t row0, int32_t count, std::vector<ColumnData>& inputs) override;
  // With verbose, prints "  ..." + (row0 + count) whenever a multiple of
  // 100000 rows is passed.  Fails "FlatBatcher - no output column <slot>"
  // when the model has no such output column.
  void onBatchOutput(int32_t row0, int32_t count, const std::vector<ColumnData>& outputs) override;

  int32_t inputColCount;
  int32_t outputSlot;
  std::vector<float> data;
  std::optional<std::vector<float>> result;
  std::optional<std::vector<std::optional<std::vector<float>>>> resultSet;
  int32_t totalRows;
  bool verbose;

 private:
  void copyColumn(const ColumnData& column, std::vector<float>& into, int32_t row0, int32_t count) const;
};

}  // namespace tessel
