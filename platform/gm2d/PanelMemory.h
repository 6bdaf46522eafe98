#pragma once
// Remembered panel values: one plain object per panel name (field per
// widget id).  In memory until the settings store binds its "panelData"
// record.  A failing store is traced, never fatal.

#include <memory>
#include <string>

#include "settings/Value.h"

namespace gm2d {

class PanelMemory {
 public:
  virtual ~PanelMemory() = default;
  // The values stored under the name (null when none).
  virtual settings::Value get(const std::string& panelName) = 0;
  virtual void set(const std::string& panelName, const settings::Value& values) = 0;
};

// The store in use; never null.
std::shared_ptr<PanelMemory> panelMemory();
// Binds a store; null restores a fresh in-memory one.
void setPanelMemory(std::shared_ptr<PanelMemory> memory);

}  // namespace gm2d
