#include "tessel/host/ClassNames.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The tables' bytes, compiled in from tessel/host/classnames/ by the build.
extern const uint8_t classnames_CocoClasses[];
extern const size_t classnames_CocoClasses_size;
extern const uint8_t classnames_ImageNet[];
extern const size_t classnames_ImageNet_size;

namespace tessel {

namespace {

// One name per line; a final line break is optional, "\r" before it is
// dropped.
ClassNameList parseLines(const uint8_t* bytes, size_t size) {
  auto names = std::make_shared<std::vector<std::string>>();
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    names->emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace

const ClassNameList& CocoClasses::names() {
  static const ClassNameList list = parseLines(classnames_CocoClasses, classnames_CocoClasses_size);
  return list;
}

const ClassNameList& ImageNet::names() {
  static const ClassNameList list = parseLines(classnames_ImageNet, classnames_ImageNet_size);
  return list;
}

}  // namespace tessel
