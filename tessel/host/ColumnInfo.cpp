/*
 * Reads one column's dynamic record into typed fields and renders columns and their batch values
 * as text. fromDynamic does the reading through small helpers that take a field as a number, an
 * integer or a list. It settles whether the column is a category, binned or plain one, which fixes
 * how many columns the group spans. getBinTensor works from the bins list, so that has to be
 * filled first.
 */
#include "tessel/host/ColumnInfo.h"

#include "platform/nme/Number.h"
#include "tessel/host/DataType.h"
#include "tessel/host/ModelText.h"

namespace tessel {

using hostrt::Dyn;

namespace {

double number(const Dyn& record, const char* name) { return hostrt::getFieldNumber(record, name); }

int integer(const Dyn& record, const char* name) { return nme::saturatingInt(number(record, name)); }

// A value that is not a list gives nullopt, which keeps a missing list apart from an empty one:
// fromDynamic takes even an empty "values" list as the mark of a category column.
std::optional<std::vector<std::string>> texts(const Dyn& v) {
  auto* list = hostrt::as<hostrt::ArrayValue>(v);
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < list->length(); ++i) out.push_back(hostrt::toText(list->at(i)));
  return out;
}

std::optional<std::vector<float>> floats(const Dyn& v) {
  auto* list = hostrt::as<hostrt::ArrayValue>(v);
  if (!list) return std::nullopt;
  std::vector<float> out;
  for (int i = 0; i < list->length(); ++i) out.push_back(static_cast<float>(hostrt::toNumber(list->at(i))));
  return out;
}

}  // namespace

void ColumnInfo::fromDynamic(const Dyn& record, bool isInput, int firstColumn) {
  const Dyn n = hostrt::getField(record, "name");
  name = n.isNull() ? std::nullopt : std::optional<std::string>(hostrt::toText(n));
  catOutput = false;
  // Inputs sit in tensor 0 at the column the caller passes; only outputs read their place from the
  // record.
  tensor = isInput ? 0 : integer(record, "tensor");
  c0 = isInput ? firstColumn : integer(record, "cid");
  min = number(record, "min");
  max = number(record, "max");
  scale = number(record, "scale");
  invScale = scale != 0 ? 1.0 / scale : 1.0;  // NaN is not 0
  offset = number(record, "offset");
  if (!hostrt::getField(record, "w").isNull()) {
    reps = integer(record, "w");
    repStyle = 1;
  } else {
    reps = integer(record, "c");
    repStyle = 0;
  }
  bins = floats(hostrt::getField(record, "b"));
  std::optional<std::vector<std::string>> v = texts(hostrt::getField(record, "values"));
  const Dyn type = hostrt::getField(record, "type");
  // Either the type or a values list makes a category column, and this case wins over bins. Three
  // values give max 3 and colCount 3; "enum32" without a list gives max 0 and colCount 1. The
  // length is taken before v is moved from.
  if ((type.type() == htString && hostrt::toText(type) == "enum32") || v) {
    const int length = v ? static_cast<int>(v->size()) : 0;
    values = std::move(v);
    catOutput = true;
    min = 0;
    max = length;
    colCount = values ? length : 1;
  } else if (bins && !bins->empty()) {
    colCount = static_cast<int>(bins->size());
  } else {
    // An input with reps 8 spans 8 columns; reps of 0 or 1 gives 1.
    colCount = isInput && reps >= 2 ? reps : 1;
  }
}

Tensor ColumnInfo::getBinTensor() {
  if (!binTensor) {
    if (!bins || bins->empty()) throw Error("ColumnInfo - no bins");
    binTensor = Tensor::create(hostrt::makeTyped<hostrt::FloatArray>(*bins), -1,
                               intList({static_cast<int32_t>(bins->size()), 1}));
  }
  return binTensor;
}

std::string ColumnInfo::toString() const {
  std::string text = "ColumnInfo(" + name.value_or("null") + ":" + (catOutput ? "true" : "false") + "," +
                     modeltext::number(min) + "," + modeltext::number(max) + ",";
  if (values) {
    text += "[";
    for (size_t i = 0; i < values->size(); ++i) text += (i ? "," : "") + (*values)[i];
    text += "]";
  } else {
    text += "null";
  }
  return text + ")";
}

std::string ColumnData::toString() const {
  return std::string(kind_ == Kind::IntData ? "IntData(" : "FloatData(") + hostrt::toText(values_) + ")";
}

}  // namespace tessel
