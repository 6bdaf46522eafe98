// The heads of classification and detection networks: a soft-max layer
// whose classes come out ranked, and a YOLO region-decoding layer whose
// boxes carry class names.  Both are thin host classes over native layers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tessel/host/ClassNames.h"
#include "tessel/host/Layer.h"

namespace tessel {

// Soft-max over the channels of each pixel, always on the processor.
class Softmax : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Without a model the layer runs on the processor (null back-end handle).
  Softmax(Model* model, const Definition& definition, Layer* input);

  // Every value of the latest output as a record {"classId", "prob"} (plus
  // "className" from the ImageNet table when there are exactly 1000),
  // highest "prob" first; equal values keep ascending "classId" and NaN
  // comes last.  The latest output is the first of allOutputs when the
  // layer was last evaluated that way (a model run), else the cached
  // getOutput result.  Null before any output.  Nothing runs.
  Dyn getClasses() override;
  // "Softmax(" name ")".
  std::string toString() const override;

  static inline Primitive<"oo"> layCreateSoftmax{"layCreateSoftmax"};
};

// YOLO region decoding with a fixed score threshold of 0.25 (the back end's
// form when it has one, else the processor's).
//
// Definition fields: "anchors" (required; text of numbers separated by ",",
// each piece read as strtod would, NaN when nothing reads), "num" and
// "classes" (whole numbers or their text, 0 otherwise), "classNames" (text
// split at "," without trimming; absent: the COCO names).
class YoloRegions : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Fails "Yolo - missing anchors" when the record has none.
  YoloRegions(Model* model, const Definition& definition, Layer* input);

  // The native boxes of the last run, each given "className": the entry of
  // classNames at its "classId", null outside the list.
  Dyn getBoxes() override;
  // "Yolo(" name ":" classCount ")".
  std::string toString() const override;

  // The anchors as read from a definition's text.
  static std::vector<double> parseAnchors(const std::string& text);

  int32_t classCount = 0;
  ClassNameList classNames;
  const std::vector<double>& anchors() const { return anchors_; }
  int32_t boxesPerCell() const { return boxesPerCell_; }

  static inline Primitive<"ooiio"> layCreateYolo{"layCreateYolo"};

 private:
  std::vector<double> anchors_;
  int32_t boxesPerCell_ = 0;
};

}  // namespace tessel
