// Model::runBatched and Model::runColumn: tabular models run over rows in
// batches.
//
// Each batch's column values are encoded into one Float32 input tensor of
// [rows rounded up to 32, inputColCount] (the extra rows are computed and
// ignored), the output layers are evaluated through allOutputs, and each
// output column is decoded back into plain values.  The input tensor and the
// value lists are re-made only when the batch size changes; each batch's
// output tensors are given back as soon as the batcher has read them, and
// every tensor the run made is given back on every exit, failures included.
#include <string>

#include "tessel/host/Batcher.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Model.h"

namespace tessel {

namespace {

ColumnData newColumnData(const ColumnInfo& col) {
  return col.catOutput ? ColumnData::IntData(hostrt::makeTyped<hostrt::IntArray>())
                       : ColumnData::FloatData(hostrt::makeTyped<hostrt::FloatArray>());
}

void resize(const ColumnData& column, size_t n) {
  if (column.kind() == ColumnData::Kind::IntData)
    hostrt::as<hostrt::IntArray>(column.values())->items.assign(n, 0);
  else
    hostrt::as<hostrt::FloatArray>(column.values())->items.assign(n, 0.0f);
}

// The tensors one run makes: the input tensor and the current batch's
// outputs, released on every way out.
struct BatchTensors {
  Tensor input;
  std::vector<Tensor> outputs;

  void releaseOutputs() {
    for (const Tensor& t : outputs)
      if (t && !t.isReleased()) t.release();
    outputs.clear();
  }
  ~BatchTensors() {
    try {
      releaseOutputs();
      if (input && !input.isReleased()) input.release();
    } catch (const std::exception&) {
      // Nothing more to give back.
    }
  }
};

std::string columnText(size_t index, const ColumnInfo& col) {
  return "output column " + std::to_string(index) + " " + col.toString();
}

// What the model file says about an output column must fit the outputs the
// layers gave: its tensor exists and its group lies inside that tensor's row.
const Tensor& outputOf(const std::vector<Tensor>& outputs, size_t index, const ColumnInfo& col) {
  if (col.tensor < 0 || static_cast<size_t>(col.tensor) >= outputs.size())
    throw Error("runBatched - " + columnText(index, col) + " reads tensor " + std::to_string(col.tensor) + " of " +
                std::to_string(outputs.size()));
  const Tensor& t = outputs[static_cast<size_t>(col.tensor)];
  if (!t) throw Error("runBatched - " + columnText(index, col) + " reads a missing tensor");
  const std::vector<int32_t> shape = t.shape();
  if (shape.size() == 2) {
    const int64_t end = static_cast<int64_t>(col.c0) + col.colCount;
    if (col.c0 < 0 || col.colCount < 0 || end > shape[1])
      throw Error("runBatched - " + columnText(index, col) + " columns " + std::to_string(col.c0) + ".." +
                  std::to_string(end) + " outside a row of " + std::to_string(shape[1]));
  }
  return t;
}

}  // namespace

void Model::runBatched(Batcher& batcher) {
  makeColMap();
  std::vector<ColumnData> inputData;
  for (const ColumnInfo& col : *inputColumns) inputData.push_back(newColumnData(col));
  std::vector<ColumnData> outputData;
  for (const ColumnInfo& col : *outputColumns) outputData.push_back(newColumnData(col));

  BatchTensors tensors;
  InputLayer* in = makeInputLayer();
  getOutputLayers();

  int32_t row0 = 0;
  int32_t lastSize = -1;
  int32_t pad = 0;
  for (;;) {
    const int32_t n = batcher.getBatchSize(row0);
    if (n < 1) break;
    if (n != lastSize) {
      lastSize = n;
      pad = 32 - ((n + 32) % 32);
      if (pad == 32) pad = 0;
      const size_t rows = static_cast<size_t>(n) + static_cast<size_t>(pad);
      for (const ColumnData& c : inputData) resize(c, rows);
      for (const ColumnData& c : outputData) resize(c, rows);
      if (tensors.input) tensors.input.release();
      tensors.input = Tensor();
      tensors.input = Tensor::create(nullptr, DataType::Float32, intList({n + pad, inputColCount}));
    }
    batcher.getBatchInput(row0, n, inputData);

    for (size_t i = 0; i < inputData.size(); ++i) {
      const ColumnInfo& col = (*inputColumns)[i];
      const ColumnData& v = inputData[i];
      if (v.kind() == ColumnData::Kind::IntData)
        Tensor::setHot(tensors.input, v.values(), col.c0, col.colCount);
      else
        Tensor::setColumn(tensors.input, v.values(), col.c0, col.colCount, col.scale, col.offset, col.repStyle);
    }

    // The layers are always evaluated: a back end's whole-model run is not
    // used here.
    in->set(tensors.input);
    if (!outputLayers || outputLayers->empty()) throw Error("runBatched - model has no output layer");
    for (Layer* layer : *outputLayers)
      for (const Tensor& t : layer->allOutputs()) tensors.outputs.push_back(t);

    for (size_t i = 0; i < outputData.size(); ++i) {
      ColumnInfo& col = (*outputColumns)[i];
      const ColumnData& v = outputData[i];
      const Tensor& t = outputOf(tensors.outputs, i, col);
      if (v.kind() == ColumnData::Kind::IntData)
        Tensor::getArgmaxInts(t, v.values());
      else if (col.bins)
        Tensor::getColumnWeighted(t, v.values(), col.getBinTensor());
      else
        Tensor::getColumnFloats(t, v.values(), col.c0, col.scale, col.offset);
    }

    batcher.onBatchOutput(row0, n, outputData);
    tensors.releaseOutputs();
    row0 += n;
  }
  if (tensors.input) tensors.input.release();
  tensors.input = Tensor();
  batcher.onBatchesDone();
}

std::optional<std::vector<float>> Model::runColumn(const std::vector<float>& data, int32_t outputSlot) {
  makeColMap();
  const Dyn inputs = info.type() == htObject ? hostrt::getField(info, "inputs") : Dyn();
  auto* list = hostrt::as<hostrt::ArrayValue>(inputs);
  const int32_t perRow = list ? list->length() : 0;
  FlatBatcher batcher(data, perRow, outputSlot);
  if (outputSlot >= 0 && static_cast<size_t>(outputSlot) >= outputColumns->size())
    throw Error("runColumn - no output column " + std::to_string(outputSlot));
  runBatched(batcher);
  return std::move(batcher.result);
}

}  // namespace tessel
