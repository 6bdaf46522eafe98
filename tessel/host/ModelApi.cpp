/*
 * Binds the native primitives of the layer, model, back end and image helper classes, passing one
 * loader to each initClass in a fixed sequence that starts with Layer and Model. An exception from
 * one call ends the sequence, so the classes after it are not bound by that run.
 */
#include "tessel/host/ModelApi.h"

#include "tessel/host/Backends.h"
#include "tessel/host/BilinearResize.h"
#include "tessel/host/GaussianExtract.h"
#include "tessel/host/CaffeModel.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Heads.h"
#include "tessel/host/Layer.h"
#include "tessel/host/Model.h"
#include "tessel/host/Movidius.h"
#include "tessel/host/PoolingLayers.h"
#include "tessel/host/Reorg.h"
#include "tessel/host/TqxModel.h"

namespace tessel {

// The loader is handed on explicitly, since an initClass called without it, as in Model, falls
// back to Loader::instance().
void initModelClasses(LibraryLoader& loader) {
  Layer::initClass(loader);
  Model::initClass(loader);
  TqxModel::initClass(loader);
  caffe::Model::initClass(loader);
  TqxModelLayer::initClass(loader);
  Conv2D::initClass(loader);
  Concat::initClass(loader);
  MaxPool::initClass(loader);
  GlobalPool::initClass(loader);
  Eltwise::initClass(loader);
  Reorg::initClass(loader);
  Crop::initClass(loader);
  Crop2D::initClass(loader);
  Softmax::initClass(loader);
  YoloRegions::initClass(loader);
  Movidius::initClass(loader);
  ClCtx::initClass(loader);
  CudaCtx::initClass(loader);
  CldnnCtx::initClass(loader);
  Coreml::initClass(loader);
  BilinearResize::initClass(loader);
  GaussianExtract::initClass(loader);
}

}  // namespace tessel
