#pragma once
// A label file of one photograph as the detector leaves it: 5,000 typed
// points and 200 polygons of 24 vertices, coordinates with fractions.

#include <string>

#include "hostrt/Value.h"

namespace benchjson {

hostrt::Dyn labelDocument();
// The document's label-file text (the program's writer, one blank per level).
const std::string& labelText();

}  // namespace benchjson
