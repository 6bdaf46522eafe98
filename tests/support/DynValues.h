#pragma once
// Host values written out in tests: records in member order, lists, a
// function.

#include <initializer_list>
#include <utility>

#include "hostrt/Value.h"

namespace testsupport {

inline hostrt::Dyn record(std::initializer_list<std::pair<const char*, hostrt::Dyn>> members) {
  hostrt::Dyn o = hostrt::makeObject();
  for (const auto& [name, v] : members) hostrt::setField(o, name, v);
  return o;
}

inline hostrt::Dyn list(std::initializer_list<hostrt::Dyn> items) {
  hostrt::Dyn a = hostrt::makeArray();
  for (const hostrt::Dyn& v : items) hostrt::as<hostrt::ArrayValue>(a)->push(v);
  return a;
}

inline hostrt::Dyn function() {
  return hostrt::makeFunction(0, [](const hostrt::Dyn&, const hostrt::Dyn&) { return hostrt::Dyn(); });
}

}  // namespace testsupport
