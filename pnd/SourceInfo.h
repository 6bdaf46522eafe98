#pragma once
// The image source of a dataset, for the shell, the browser and the edit
// session, which name it from here.  The class is the dataset model's.

#include "pnd/dataset/SourceInfo.h"

namespace pnd {

using SourceInfoRef = SourceRef;

}  // namespace pnd
