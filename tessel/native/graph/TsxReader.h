// The reader of .tsx model files: a bounds-checked cursor over the file's
// bytes that reads the header, the information text, the data blocks, the
// layer records with their properties and the output list.  Every read
// checks the bytes that remain; every failure is a std::runtime_error
// (std::invalid_argument for "missing data" and "mad magic") carrying the
// reader's message, and the reader stops at the first one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/LayerTypes.h"

namespace tessel {

// Layer type ids of the file.
enum TsxLayerType : int32_t {
  TsxInput = 0, TsxConv2D = 1, TsxMaxPool2D = 2, TsxConcatenate = 3, TsxDeconv2D = 4, TsxCropping2D = 5,
  TsxActivation = 6, TsxCropTo2D = 7, TsxAdd = 8, TsxUpSampling2D = 9, TsxUpSampling2DB = 10, TsxDense = 12,
  TsxReshape = 13, TsxMultiply = 18, TsxConvDW = 19, TsxGlobalPool = 20, TsxProposal = 21, TsxConstLayer = 22,
  TsxYoloReorder = 23, TsxYoloOutput = 24,
  TsxLastType = 24,
};

// Everything one layer record gives, with the defaults of an absent
// property.
struct TsxRecord {
  int32_t type = 0;
  std::vector<int32_t> inputs;
  std::string name;
  std::vector<int32_t> sizes, strides, filters, kernelSizes, poolSizes, dilations, shape;
  std::vector<std::vector<int32_t>> crop;
  std::vector<int32_t> weightDims;  // empty: no weight tensor
  std::vector<float> weights;
  bool hasBias = false;
  std::vector<float> bias;
  Padding padding;
  int32_t activation = 0;
  int32_t resizeMode = 1;
  int32_t normalization = 0;
  int32_t aspect = 0;
  int32_t axis = -1;
  int32_t intParam = 0;
  float floatParam = 1.0f;
};

class TsxReader {
 public:
  // Reads the header and the information text: "missing data" (fewer than
  // 4 bytes), "mad magic", "invalid info length", "info too long", "eof".
  TsxReader(const uint8_t* bytes, size_t count);

  int32_t flags() const { return flags_; }
  const std::string& info() const { return info_; }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  int32_t readInt();
  float readFloat();

  // The data blocks ("invalid data length", "data too long", "eof").
  void readDataBlocks(std::vector<std::vector<uint8_t>>& blocks);
  // One layer record: type ("unknown layer type"), index, inputs, then the
  // properties up to id 0.
  TsxRecord readRecord();
  // The output list: O >= 0 gives {O}; O < 0 gives the -O indices that
  // follow.
  std::vector<int32_t> readOutputs();
  // A property-13 value (tag, dimensions, elements).
  void readFloatTensor(std::vector<int32_t>& dims, std::vector<float>& values);

 private:
  void readProperty(int32_t id, TsxRecord& record);
  std::vector<int32_t> readTuple();
  void readIntList(std::vector<int32_t>& list);
  void readCrop(std::vector<std::vector<int32_t>>& crop);
  int32_t readEnum(uint32_t limit, const char* typeName);
  void readFloats(std::vector<float>& out, size_t count);

  const uint8_t* pos_;
  const uint8_t* end_;
  int32_t flags_ = 0;
  std::string info_;
};

// The optional quantisation block ("TSXQ"): its records, or none when the
// block is short, has another magic, a count below 1 or any record that
// does not fit.
std::vector<QuantRecord> parseQuantBlock(const uint8_t* bytes, size_t count);

}  // namespace tessel
