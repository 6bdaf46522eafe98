// Debug builds only: comparing a node's output with a reference dump, the
// raw Float32 values of the layer's name + ".dat" in a reference folder.
// The model run checks every computed node while the per-layer
// diagnostics are on and a folder is set; nothing in the library sets
// either.
#pragma once

#ifndef NDEBUG

#include <string>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

// The folder is joined to the file name as text, so it ends in a
// separator ("" switches the check off).
void setReferenceFolder(const std::string& folder);
const std::string& referenceFolder();
void setLayerDiagnostics(bool on);
bool layerDiagnostics();

// Compares the [d0, d1, d2] output with the dump and prints "Verified %s
// %zdx%zdx%zd", the first "Error %s(%d,%d,%d): %f" beyond 0.0001, or "Could
// not load %s".  A file shorter than the output is compared as if padded
// with zeros (and said so).  Names holding '/', '\' or ".." are refused.
// An output without three dimensions fails with its shape error once its
// reference file is open (a missing file is only reported).
void checkReferenceOutput(Ref<Tensor> output, std::string name);

}  // namespace tessel

#endif
