#pragma once
// The stage the toolkit shows its dialogs on, until the kit's own current
// stage exists: set once by the window layer (and by tests).

#include <memory>

#include "platform/nme/Stage.h"

namespace gm2d {

void setToolkitStage(const std::shared_ptr<nme::Stage>& stage);
// Null when none is set or it went.
std::shared_ptr<nme::Stage> toolkitStage();

}  // namespace gm2d
