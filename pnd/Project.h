#pragma once
// The editing state of the open image: its source, its bitmap and the undo
// history of its label edits.  Only what the application shell reaches so
// far: the edit session builds the label steps, saving and the rest here.

#include <functional>
#include <memory>

#include "platform/gm2d/Ado.h"
#include "platform/nme/BitmapData.h"
#include "pnd/SourceInfo.h"

namespace pnd {

class Project {
 public:
  // Starts an empty undo history, then calls onUpdate(true) once.
  Project(SourceInfoRef source, nme::BitmapDataRef image, std::function<void(bool)> onUpdate);

  SourceInfoRef sourceInfo;
  nme::BitmapDataRef image;
  std::shared_ptr<gm2d::Ado> ado;
  size_t adoSavedSize = 0;
  std::function<void(bool)> onUpdate;

  // Edits were made since the project was opened or saved.
  bool isEdited() const { return ado->stepCount() != adoSavedSize; }
};
using ProjectRef = std::shared_ptr<Project>;

}  // namespace pnd
