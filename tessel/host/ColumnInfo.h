// The description of one column of a tabular model (one entry of the model
// information's "inputs" or "outputs" list) and the values of one column for
// one batch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class ColumnInfo {
 public:
  std::optional<std::string> name;
  int tensor = 0;    // the model tensor holding the column
  int c0 = 0;        // first column of its group
  int colCount = 0;  // columns of the group
  bool catOutput = false;  // a category column
  double min = 0;
  double max = 0;  // the number of categories for a category column
  double scale = 0;
  double invScale = 0;  // 1 / scale, or 1 when scale is 0
  double offset = 0;
  int reps = 0;
  int repStyle = 0;  // 1 wavelet ("w"), 0 cosine ("c")
  std::optional<std::vector<std::string>> values;
  std::optional<std::vector<float>> bins;
  Tensor binTensor;

  // Fills this description from the record.  Missing numbers read 0 and are
  // truncated into integer fields; "w" present as null counts as absent.
  // An output column is never expanded.
  void fromDynamic(const hostrt::Dyn& record, bool isInput, int firstColumn = 0);
  // `bins` as a Float32 [bins, 1] tensor, made on the first call and kept.
  // Fails "ColumnInfo - no bins" when there are none.
  Tensor getBinTensor();
  // "ColumnInfo(<name>:<catOutput>,<min>,<max>,[<values>])".
  std::string toString() const;
};

// The values of one column for one batch: integers for a category column,
// 32-bit floats otherwise (host arrays, one element per row).
class ColumnData {
 public:
  // The two cases, by index.
  enum class Kind { IntData = 0, FloatData = 1 };

  // The cases under their own names: ColumnData::IntData(values).
  static ColumnData IntData(hostrt::Dyn values) { return ColumnData(Kind::IntData, std::move(values)); }
  static ColumnData FloatData(hostrt::Dyn values) { return ColumnData(Kind::FloatData, std::move(values)); }

  Kind kind() const { return kind_; }
  int index() const { return static_cast<int>(kind_); }
  const hostrt::Dyn& values() const { return values_; }
  // The case name and the values: "IntData([0,2])", "FloatData([1.5])".
  std::string toString() const;

 private:
  ColumnData(Kind kind, hostrt::Dyn values) : kind_(kind), values_(std::move(values)) {}
  Kind kind_;
  hostrt::Dyn values_;
};

}  // namespace tessel
