// Where the fields of a model file are: every int32 that the layout makes a
// count, id, tag, dimension, index or length (not the float elements), found
// by walking the file from its layout alone.  The mutation tests change
// these fields, which decide how the rest is read, rather than weights.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tessel/native/graph/InfoJson.h"

namespace graphtest {

class TsxFieldWalker {
 public:
  explicit TsxFieldWalker(const std::vector<uint8_t>& bytes) : b_(bytes) {}

  // The offsets of the structural int32 fields, in file order, as far as the
  // file can be walked.
  std::vector<size_t> offsets() {
    try {
      walk();
    } catch (const Stop&) {
    }
    return offsets_;
  }

 private:
  struct Stop {};

  int32_t field() {
    if (pos_ + 4 > b_.size()) throw Stop{};
    int32_t v;
    std::memcpy(&v, &b_[pos_], 4);
    offsets_.push_back(pos_);
    pos_ += 4;
    return v;
  }
  void skip(int64_t bytes) {
    if (bytes < 0 || static_cast<uint64_t>(bytes) > b_.size() - pos_) throw Stop{};
    pos_ += static_cast<size_t>(bytes);
  }
  void tuple(bool nested) {
    const int32_t n = field();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t tag = field();
      if (tag == 0) field();
      else if (tag == 1 && nested) tuple(false);
      else if (tag != 8) throw Stop{};
    }
  }
  void value(int32_t id) {
    const int32_t tag = field();
    if (id == 14) {
      skip(4 * static_cast<int64_t>(field()));
      return;
    }
    switch (tag) {
      case 0: case 2: case 7: field(); break;
      case 1: tuple(id == 8); break;
      case 3: skip(field()); break;
      case 4: case 5: case 6: {
        int64_t count = 1;
        for (int i = 0, rank = tag == 4 ? 4 : tag == 5 ? 2 : 1; i < rank; ++i) count *= field();
        skip(4 * count);
        break;
      }
      default: throw Stop{};
    }
  }
  void walk() {
    if (b_.size() < 4) return;
    pos_ = 4;
    const uint8_t version = b_[3];
    int32_t flags = 0;
    if (version == '2') flags = field();
    if (version == '2' || version == 'i') {
      const int32_t length = field();
      const size_t at = pos_;
      skip(length);
      const std::string_view info(reinterpret_cast<const char*>(&b_[at]), static_cast<size_t>(length));
      if (tessel::jsonObjectHasMember(info, "maps")) {
        field();
        const int32_t n = field();
        std::vector<int32_t> lengths;
        for (int32_t i = 0; i < n; ++i) lengths.push_back(field());
        for (int32_t l : lengths) skip(l);
      }
    }
    const int32_t records = field();
    for (int32_t r = 0; r < records; ++r) {
      field();  // type
      field();  // index
      const int32_t inputs = field();
      for (int32_t i = 0; i < inputs; ++i) {
        field();
        if (flags & 1) field();
      }
      for (int32_t id = field(); id != 0; id = field()) value(id);
    }
    const int32_t outputs = field();
    for (int32_t i = 0; i < -outputs; ++i) field();
  }

  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
  std::vector<size_t> offsets_;
};

}  // namespace graphtest
