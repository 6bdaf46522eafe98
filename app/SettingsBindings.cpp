/*
 * Backs the kit's preferences and panel memory with stored records through two adapters that hold
 * no state. Both go through readField and writeField, which turn a standard exception into a
 * trace: a failed read gives a null value, and a failed write is dropped without telling the
 * caller. bindSettings installs the adapters and the storage folder provider.
 */
#include "app/SettingsBindings.h"

#include <memory>
#include <string>

#include "platform/gm2d/PanelMemory.h"
#include "platform/io/Trace.h"
#include "platform/nme/Preferences.h"
#include "platform/nme/Storage.h"
#include "settings/SharedObject.h"
#include "settings/StorageFolder.h"

namespace corvane {

namespace {

using settings::SharedObject;
using settings::Value;

// The field of the record, or null; a record that cannot be read is traced.
Value readField(const char* record, const std::string& field) {
  try {
    return SharedObject::getLocal(record).data.field(field);
  } catch (const std::exception& e) {
    io::trace(std::string("Could not read settings ") + record + ": " + e.what());
    return Value();
  }
}

void writeField(const char* record, const std::string& field, Value value) {
  try {
    SharedObject object = SharedObject::getLocal(record);
    setSetting(object, field, std::move(value));
    object.flush();
  } catch (const std::exception& e) {
    io::trace(std::string("Could not write settings ") + record + ": " + e.what());
  }
}

class StoredPreferences : public nme::Preferences {
 public:
  std::string get(const std::string& key) override {
    const Value v = readField("fileOpen", key);
    // A missing key, a failed read and a value of another kind, such as a number, all give the
    // same empty string.
    return v.is(settings::Kind::String) ? v.asString() : std::string();
  }
  void set(const std::string& key, const std::string& value) override { writeField("fileOpen", key, Value(value)); }
};

class StoredPanelMemory : public gm2d::PanelMemory {
 public:
  Value get(const std::string& panelName) override { return readField("panelData", panelName); }
  void set(const std::string& panelName, const Value& values) override { writeField("panelData", panelName, values); }
};

}  // namespace

void setSetting(SharedObject& record, std::string_view field, Value value) {
  // Only null data is replaced, so an existing object keeps its other fields when one is set.
  if (record.data.isNull()) record.data = Value::object();
  record.setProperty(field, std::move(value));
}

void bindSettings() {
  // The folder is looked up when the provider is called, not here.
  settings::setStorageFolderProvider([] { return nme::File::applicationStorageDirectory().nativePath; });
  nme::setPreferences(std::make_shared<StoredPreferences>());
  gm2d::setPanelMemory(std::make_shared<StoredPanelMemory>());
}

}  // namespace corvane
