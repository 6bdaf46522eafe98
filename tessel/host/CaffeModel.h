// A model built from Caffe layer records: one record per Caffe layer, in
// network order, each mapped onto one of the host layer classes.  Inputs are
// found by blob name; in-place layers (ReLU, Dropout, Split) fold into their
// producer; convolution kernels are turned from Caffe's axis order into the
// host convolution's [outputs, height, width, inputs].
//
// The native reader of Caffe files is absent from the library: `load` and
// `fromBytes` always end in its failure.  The constructor takes records from
// any source that gives the fields and kinds it reads (see CaffeModel.cpp).
#pragma once

#include <memory>
#include <string>

#include "tessel/host/Model.h"
#include "tessel/host/Primitive.h"

namespace tessel::caffe {

class Model : public tessel::Model {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // "net.prototxt" reads the definition net.prototxt with the weights
  // net.caffemodel; any other name is read as a weights file alone.
  static std::unique_ptr<Model> load(const std::string& filename, std::shared_ptr<Accelerator> accelerator);
  // The record list the native reader makes of the two files.
  static hostrt::Dyn loadCaffeLayers(const std::string& definitionFile, const std::string& modelFile);
  // A model of the record list the native reader makes of two data objects.
  static std::unique_ptr<Model> fromBytes(const hostrt::Dyn& definition, const hostrt::Dyn& model,
                                          std::shared_ptr<Accelerator> accelerator);

  // Builds the layers of `records` (a host list of layer records), then
  // optimises the graph once.  Fails with a message naming the record type.
  Model(std::shared_ptr<Accelerator> accelerator, const hostrt::Dyn& records);

  static inline Primitive<"sso"> caffeLoad{"caffeLoad"};
  static inline Primitive<"ooo"> caffeLoadData{"caffeLoadData"};
};

}  // namespace tessel::caffe
