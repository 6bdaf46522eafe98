/*
 * Holds one store of panel values for the whole process behind a replaceable pointer, starting
 * with a map in memory.
 */
#include "platform/gm2d/PanelMemory.h"

#include <map>
#include <mutex>

namespace gm2d {

namespace {
class MemoryPanels : public PanelMemory {
 public:
  settings::Value get(const std::string& name) override {
    auto it = values_.find(name);
    return it == values_.end() ? settings::Value() : it->second;
  }
  // Replaces the whole value under the name; fields of an earlier one are not merged in.
  void set(const std::string& name, const settings::Value& values) override { values_[name] = values; }

 private:
  std::map<std::string, settings::Value> values_;
};

std::shared_ptr<PanelMemory>& slot() {
  static std::shared_ptr<PanelMemory> memory = std::make_shared<MemoryPanels>();
  return memory;
}
}  // namespace

std::shared_ptr<PanelMemory> panelMemory() { return slot(); }

void setPanelMemory(std::shared_ptr<PanelMemory> memory) {
  // Values are not carried over from the earlier store, which lives on while a caller still holds
  // its pointer.
  slot() = memory ? std::move(memory) : std::make_shared<MemoryPanels>();
}

}  // namespace gm2d
