#include "tessel/host/ModelApi.h"

#include "tessel/host/Backends.h"
#include "tessel/host/Heads.h"
#include "tessel/host/Layer.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

namespace tessel {

void initModelClasses(LibraryLoader& loader) {
  Layer::initClass(loader);
  Model::initClass(loader);
  TqxModel::initClass(loader);
  TqxModelLayer::initClass(loader);
  Softmax::initClass(loader);
  YoloRegions::initClass(loader);
  ClCtx::initClass(loader);
  CudaCtx::initClass(loader);
  CldnnCtx::initClass(loader);
  Coreml::initClass(loader);
}

}  // namespace tessel
