// Model files (.tsx) put together field by field in a test, for the
// reader, the loader and the model API.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace testsupport {

// A model file written field by field from the file's layout, independently
// of any writer: every int32 and float32 as four little-endian bytes, one
// field straight after the other.
struct TsxBytes {
  // Property ids and value tags of the layout.
  enum : int32_t {
    End = 0, Name = 1, Skipped = 2, Size = 3, Strides = 4, Filters = 5, PaddingMode = 6, Activation = 7, Crop = 8,
    Kernel = 9, Pool = 10, Dilation = 11, ShapeList = 12, Weights = 13, Bias = 14, Resize = 15,
    Normalization = 16, Aspect = 17, Axis = 19, IntParam = 20, FloatParam = 21, PaddingAmount = 22,
  };
  enum : int32_t { TagInt = 0, TagTuple = 1, TagEnum = 2, TagString = 3, Tag4D = 4, Tag2D = 5, Tag1D = 6,
                   TagFloat = 7, TagNone = 8 };

  std::vector<uint8_t> bytes;

  TsxBytes& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  TsxBytes& i32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(u >> shift));
    return *this;
  }
  TsxBytes& f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return i32(static_cast<int32_t>(u));
  }
  TsxBytes& f32s(const std::vector<float>& values) {
    for (float v : values) f32(v);
    return *this;
  }
  // A layer record's fixed part: type, its own index, the input links.
  TsxBytes& record(int32_t type, int32_t index, const std::vector<int32_t>& inputs = {}) {
    i32(type).i32(index).i32(static_cast<int32_t>(inputs.size()));
    for (int32_t in : inputs) i32(in);
    return *this;
  }
  // Properties: id, tag, payload.
  TsxBytes& integer(int32_t id, int32_t v) { return i32(id).i32(TagInt).i32(v); }
  TsxBytes& tuple(int32_t id, const std::vector<int32_t>& values) {
    i32(id).i32(TagTuple).i32(static_cast<int32_t>(values.size()));
    for (int32_t v : values) i32(TagInt).i32(v);
    return *this;
  }
  TsxBytes& enumeration(int32_t id, int32_t v) { return i32(id).i32(TagEnum).i32(v); }
  TsxBytes& name(std::string_view s) {
    i32(Name).i32(TagString).i32(static_cast<int32_t>(s.size()));
    return text(s);
  }
  TsxBytes& tensor(int32_t tag, const std::vector<int32_t>& dims, const std::vector<float>& values) {
    i32(Weights).i32(tag);
    for (int32_t d : dims) i32(d);
    return f32s(values);
  }
  TsxBytes& bias(const std::vector<float>& values) {
    return i32(Bias).i32(Tag1D).i32(static_cast<int32_t>(values.size())).f32s(values);
  }
  TsxBytes& end() { return i32(End); }
};

}  // namespace testsupport
