// Reads values back from serialization text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Error.h"
#include "settings/Serializer.h"
#include "settings/Types.h"
#include "settings/Value.h"

namespace settings {

// The error an "x" value raises: the value's text, and the value.
class RaisedValue : public Error {
 public:
  explicit RaisedValue(Value v) : Error(toText(v)), value_(std::move(v)) {}
  const Value& value() const { return value_; }

 private:
  Value value_;
};

class Unserializer {
 public:
  // The resolver a new reader starts with: the program's type registry.
  static const Resolver& defaultResolver();

  // One value of `text` (UTF-8).
  static Value run(std::string_view text, const Resolver* resolver = &defaultResolver());

  explicit Unserializer(std::string_view text);
  // A null resolver knows no name.
  void setResolver(const Resolver* resolver);
  // Reads one value at the position and leaves the position behind it; what
  // follows is not examined.  Throws settings::Error.  Custom unserializers
  // call it for each value they read.
  Value unserialize();

  // In characters (code points) of the text.
  int position() const { return pos_; }
  int length() const { return length_; }

 private:
  char32_t at(int p) const { return p >= 0 && p < length_ ? buf_[static_cast<size_t>(p)] : 0; }
  void advance(int64_t n);
  Value readValue(char32_t tag);
  int32_t readDigits();
  double readFloat();
  // Takes `count` characters after the ":" that must follow; `error` when
  // the ":" is missing, the count is negative or too few characters remain.
  std::u32string_view takeCounted(int32_t count, const char* error);
  template <class SetField>
  void unserializeObject(SetField&& set);
  Value unserializeEnum(const EnumType& type, const Value& caseName);
  // A class, enum or case name.  The writer writes it as a string inside the
  // value it names, so a string here is read at that value's level of
  // nesting; anything else is a value of its own, one level deeper.
  Value unserializeName();
  const ClassType& classNamed(const Value& name);
  const EnumType& enumNamed(const Value& name);
  // Reserves a place in the reference list for a composite being built.
  size_t openEntry(const Value& v);
  void closeEntry(size_t at) { open_[at] = false; }

  std::u32string buf_;
  int pos_ = 0;
  int length_ = 0;
  std::vector<Value> cache_;
  std::vector<bool> open_;  // per cache entry: still being built
  std::vector<std::string> scache_;
  const Resolver* resolver_;
  int depth_ = 0;
  int64_t nullElements_ = 0;  // null array elements read so far
};

}  // namespace settings
