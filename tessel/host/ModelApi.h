// Start-up of the model classes: binds the primitives of every model API
// class, in order.  Called after Tensor::initClass.
#pragma once

#include "tessel/host/Loader.h"

namespace tessel {

void initModelClasses(LibraryLoader& loader = Loader::instance());

}  // namespace tessel
