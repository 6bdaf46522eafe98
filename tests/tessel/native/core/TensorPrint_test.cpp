// The text dump of a tensor, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

// The stream position after print is the number of bytes written, so ftell sizes the string before
// rewind moves back to the start for reading. A tmpfile stream is binary, so newlines come back
// exactly as written.
std::string printed(const Tensor& t, int32_t limit) {
  std::FILE* f = std::tmpfile();
  t.print(limit, f);
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
  return text;
}

// The constructor gets no length, so shape must describe exactly values.size() elements and T must
// be as wide as the type's element; f16 values are passed as raw uint16_t bits.
template <class T>
Ref<Tensor> tensorOf(TensorType type, Shape shape, std::vector<T> values) {
  return new Tensor(type, std::move(shape), values.data());
}

// Each value equals its row-major position, so a listing shows which element was read: in a 3x3x3
// tensor, element (2, 2, 0) is 2*9 + 2*3 + 0 = 24.
std::vector<int32_t> iota(int n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// When an axis is longer than its budget, the last item takes one place of it: five values under
// limit 4 give the first three, the ellipsis and the fifth. The first and last items appear even
// when the budget falls below two, as limit 1 shows.
TEST(TensorPrint, Listings) {
  const struct {
    const char* name;
    Ref<Tensor> t;
    int32_t limit;
    const char* expected;
  } cases[] = {
      {"rows", tensorOf<float>(TensorType::f32, {2, 3}, {1, 2, 3, 4, 5, 6}), 10,
       "[\n  [ 1 2 3 ]\n  [ 4 5 6 ]\n]\n"},
      {"ellipsis", tensorOf<int32_t>(TensorType::s32, {5}, {1, 2, 3, 4, 5}), 2, "[ 1 ... 5]\n"},
      {"exactly the budget", tensorOf<int32_t>(TensorType::s32, {4}, {1, 2, 3, 4}), 4, "[ 1 2 3 4 ]\n"},
      {"one over the budget", tensorOf<int32_t>(TensorType::s32, {5}, {1, 2, 3, 4, 5}), 4, "[ 1 2 3 ... 5]\n"},
      {"every axis shows two", tensorOf<int32_t>(TensorType::s32, {3, 3, 3}, iota(27)), 1,
       "[\n"
       "  [\n"
       "    [ 0 ... 2]\n"
       "     ...\n"
       "    [ 6 ... 8]\n"
       "  ]\n"
       "   ...\n"
       "  [\n"
       "    [ 18 ... 20]\n"
       "     ...\n"
       "    [ 24 ... 26]\n"
       "  ]\n"
       "]\n"},
      // Outer axes show four items fewer per axis further in: 6 - 4 = 2 rows.
      {"outer budget", tensorOf<int32_t>(TensorType::s32, {3, 1}, {7, 8, 9}), 6,
       "[\n  [ 7 ]\n   ...\n  [ 9 ]\n]\n"},
      // 64-bit integers print their low 32 bits as a signed number.
      {"64-bit", tensorOf<int64_t>(TensorType::s64, {2}, {(int64_t{1} << 32) + 5, -1}), 10, "[ 5 -1 ]\n"},
      {"u32", tensorOf<uint32_t>(TensorType::u32, {1}, {4294967295u}), 10, "[ -1 ]\n"},
      {"f64", tensorOf<double>(TensorType::f64, {3}, {0.1, -2.5e-7, 1e20}), 10, "[ 0.1 -2.5e-07 1e+20 ]\n"},
      {"f16", tensorOf<uint16_t>(TensorType::f16, {2}, {0x3E00, 0xFC00}), 10, "[ 1.5 -inf ]\n"},
      {"f16 skipped", tensorOf<uint16_t>(TensorType::f16, {3}, {0x3C00, 0x4000, 0x4200}), 2, "[ 1 ... 3]\n"},
      {"empty", new Tensor(TensorType::f32, {0}), 10, "[ ]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(*c.t, c.limit), c.expected) << c.name;
}

}  // namespace
}  // namespace tessel
