// Writes values as serialization text: one tag character per value followed by
// its data, printable ASCII only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "settings/Value.h"

namespace settings {

// Limits shared by the writer and the reader, so that every text the writer
// makes can be read back.
struct TextLimits {
  // Values nested inside one another.
  static constexpr int kMaxDepth = 256;
  // Null array elements in one text (a run of them costs a few characters).
  static constexpr int64_t kMaxNullElements = 1 << 16;
};

class Serializer {
 public:
  // Cache mode: a composite written before is written again as a reference.
  static inline bool USE_CACHE = false;
  // Enum values by case index instead of case name.
  static inline bool USE_ENUM_INDEX = false;

  // The text of one value.  Throws settings::Error for a value that cannot
  // be written (a function, a cycle, nesting beyond the limits).
  static std::string run(const Value& v);

  Serializer();
  // Appends the text of one value.  Custom serializers call it for each
  // value they store.
  void serialize(const Value& v);
  // Appends a string as a new string ("y") or as the index of the same
  // string written before ("R").
  void serializeString(std::string_view s);
  // In cache mode: appends "r" and the index of a composite written before
  // and answers true; else registers it and answers false.
  bool serializeRef(const Value& v);
  // Field pairs and the closing "g".
  void serializeFields(const FieldTable& fields);
  std::string toString() const { return buf_; }

  bool useCache;
  bool useEnumIndex;

 private:
  void serializeComposite(const Value& v);
  void serializeArray(const std::vector<Value>& items);
  void serializeEnum(const Value& v);
  void writeInt(int32_t i);

  std::string buf_;
  std::vector<const void*> cache_;
  std::unordered_map<const void*, int> cacheIndex_;
  std::unordered_map<std::string, int> shash_;
  int scount_ = 0;
  // Composites being written, to refuse a value that contains itself.
  std::unordered_set<const void*> open_;
  int depth_ = 0;
  int64_t nullElements_ = 0;
};

}  // namespace settings
