// The program's one application object.
#pragma once

#include "app/Corvane.h"

namespace corvane {

class ApplicationDocument : public Corvane {
 public:
  using Corvane::Corvane;
};

}  // namespace corvane
