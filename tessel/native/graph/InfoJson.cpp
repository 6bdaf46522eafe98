// The information text's JSON, read by json-parser, the parser the model
// format is defined with: whatever it reads as an object, this reads as one.
#include "tessel/native/graph/InfoJson.h"

#include <json.h>

#include <cstring>
#include <memory>

namespace tessel {

namespace {

struct FreeJson {
  void operator()(json_value* v) const { json_value_free(v); }
};

}  // namespace

bool jsonObjectHasMember(std::string_view text, std::string_view name) {
  if (text.empty()) return false;
  const std::unique_ptr<json_value, FreeJson> value(json_parse(text.data(), text.size()));
  if (!value || value->type != json_object) return false;
  for (unsigned int i = 0; i < value->u.object.length; ++i) {
    const json_object_entry& entry = value->u.object.values[i];
    if (entry.name_length == name.size() && std::memcmp(entry.name, name.data(), name.size()) == 0) return true;
  }
  return false;
}

}  // namespace tessel
