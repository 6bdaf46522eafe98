// The model built from the bytes of a `.tsx` file: the whole network lives
// in the library; the host graph is an InputLayer followed by one
// TqxModelLayer whose native handle is the whole-network layer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tessel/host/Model.h"

namespace tessel {

class TqxModelLayer : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Always named "tqxmodel_" + the next value of `id`.
  TqxModelLayer(Model* model, Layer* input, hostrt::Dyn handle);

  void removeMean(const std::vector<double>& mean, const std::optional<std::vector<double>>& scale) override;
  void setActivation(int32_t code) override;

  static inline std::atomic<int32_t> id{0};

  static inline Primitive<"ooov"> layConv2DRemoveMean{"layConv2DRemoveMean"};
  static inline Primitive<"oiv"> laySetActivation{"laySetActivation"};
};

class TqxModel : public Model {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // `bytes` is a byte buffer holding a whole `.tsx` file.
  TqxModel(std::shared_ptr<Accelerator> accelerator, const hostrt::Dyn& bytes);

  Dyn getImageBytes(const std::string& name) override;

  // The network itself (a handle of kind "Model").
  Dyn modelHandle;

  static inline Primitive<"ooo"> layCreateModel{"layCreateModel"};
  static inline Primitive<"os"> mdlGetInfo{"mdlGetInfo"};
  static inline Primitive<"oio"> mdlGetData{"mdlGetData"};
};

}  // namespace tessel
