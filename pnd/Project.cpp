#include "pnd/Project.h"

namespace pnd {

Project::Project(SourceInfoRef source, nme::BitmapDataRef image, std::function<void(bool)> onUpdate)
    : sourceInfo(std::move(source)),
      image(std::move(image)),
      ado(std::make_shared<gm2d::Ado>()),
      onUpdate(std::move(onUpdate)) {
  if (this->onUpdate) this->onUpdate(true);
}

}  // namespace pnd
