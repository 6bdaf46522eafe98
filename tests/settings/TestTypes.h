// Classes and enums the settings tests read and write.
#pragma once

#include <cstdlib>
#include <ctime>

#include "settings/Serializer.h"
#include "settings/Types.h"
#include "settings/Unserializer.h"

namespace settings::testing {

struct TestTypes {
  TypeRegistry registry;
  const ClassType* base;
  const ClassType* point;  // test.Point: x, y, then the base's id
  const ClassType* blob;   // test.Blob: stores its "data" field in custom form
  const ClassType* thing;  // nme.display.Thing, once named neash.display.Thing
  const EnumType* color;   // test.Color: Red, Green, Rgb(r, g, b)
  DefaultResolver resolver{registry};

  TestTypes() {
    base = &registry.addClass({.name = "test.Base", .fields = {"id"}});
    point = &registry.addClass({.name = "test.Point", .base = base, .fields = {"x", "y"}});
    blob = &registry.addClass({
        .name = "test.Blob",
        .fields = {"data"},
        .customSerialize = [](const Instance& i, Serializer& s) { s.serialize(i.fields.get("data")); },
        .customUnserialize = [](Instance& i, Unserializer& u) { setInstanceField(i, "data", u.unserialize()); },
    });
    thing = &registry.addClass({.name = "nme.display.Thing", .fields = {"v"}});
    color = &registry.addEnum({.name = "test.Color", .cases = {{"Red", 0}, {"Green", 0}, {"Rgb", 3}}});
  }

  static const TestTypes& get() {
    static const TestTypes types;
    return types;
  }
};

inline Value point(int x, int y) {
  Value p = Value::instance(*TestTypes::get().point);
  p.setField("x", x);
  p.setField("y", y);
  return p;
}

inline Value objectOf(std::initializer_list<std::pair<const char*, Value>> fields) {
  Value o = Value::object();
  for (const auto& [k, v] : fields) o.setField(k, v);
  return o;
}

inline Value read(std::string_view text) { return Unserializer::run(text, &TestTypes::get().resolver); }

// Pins local time to Central European time for the duration of a test.
class PinnedZone {
 public:
  PinnedZone() {
    if (const char* tz = std::getenv("TZ")) old_ = tz, had_ = true;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~PinnedZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace settings::testing
