/*
 * Checks how a type code maps to an element size, a kind and a compile-time tag, and how codes
 * without a valid kind are refused. Valid codes are compared with a table through both the plain
 * lookups and the tag dispatch. Refused codes must fail in the lookups and in both tensor
 * constructors, without leaking a reference to a shared block.
 */
#include "tessel/native/core/TensorType.h"

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

struct TypeCase {
  TensorType type;
  int32_t size;
  int32_t kind;
};

TEST(TensorType, TheElevenCodesAreValidWithTheirSizes) {
  const TypeCase cases[] = {
      {TensorType::s8, 1, KindSigned},    {TensorType::s16, 2, KindSigned},  {TensorType::s32, 4, KindSigned},
      {TensorType::s64, 8, KindSigned},   {TensorType::u8, 1, KindUnsigned}, {TensorType::u16, 2, KindUnsigned},
      {TensorType::u32, 4, KindUnsigned}, {TensorType::u64, 8, KindUnsigned}, {TensorType::f16, 2, KindFloat},
      {TensorType::f32, 4, KindFloat},    {TensorType::f64, 8, KindFloat},
  };
  // Counts the callback's runs, because a dispatch that returned true without calling it would
  // skip the checks inside unnoticed.
  int seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(typeCode(c.type));
    EXPECT_TRUE(isValidTensorType(c.type));
    EXPECT_EQ(elementSizeOf(c.type), c.size);
    EXPECT_EQ(tensorKindOf(c.type), c.kind);
    // The tag of each code stores elements of the code's size.
    EXPECT_TRUE(withElementType(c.type, [&](auto tag) {
      EXPECT_EQ(decltype(tag)::type, c.type);
      EXPECT_EQ(static_cast<int32_t>(sizeof(typename decltype(tag)::Elem)), c.size);
      ++seen;
    }));
  }
  EXPECT_EQ(seen, 11);
}

TEST(TensorType, RejectedCodesFailWithTheirMessages) {
  // kind 0, 3, 5, 6, 7 in bits 24..26; the host's text code; a bare size.
  const int32_t bad[] = {0x0000020, 0x3000020, 0x5000020, 0x6000008, 0x7000040, 0x8000008, 0x10000000, 0};
  for (int32_t code : bad) {
    SCOPED_TRACE(code);
    const TensorType t = tensorTypeFromCode(code);
    EXPECT_FALSE(isValidTensorType(t));
    // The callback fails the test if it runs at all: a refused code must return false without
    // choosing some tag.
    EXPECT_FALSE(withElementType(t, [](auto) { FAIL(); }));
    EXPECT_EQ(coretest::failureOf([&] { elementSizeOf(t); }), "bad tensor type");
    EXPECT_EQ(coretest::failureOf([&] { Tensor x(t, {2}); }), "Error creating tensor - bad tensor type");
    // 64 bytes are ample for two elements of up to 8 bytes, so the failure below comes from the
    // type and not from the block's size.
    Ref<TensorData> block = new TensorData(64);
    EXPECT_EQ(coretest::failureOf([&] { Tensor x(t, {2}, block); }), "bad tensor type");
    EXPECT_EQ(block->refCount(), 1);  // the failed tensor gave its reference back
  }
}

// The low bits 0x20 give 32 bits, hence 4 bytes an element and 12 bytes for three, with bit 27
// changing nothing.
TEST(TensorType, BitsAboveTheKindAreNotExamined) {
  const TensorType t = tensorTypeFromCode(0x8000000 | 0x1000020);  // bit 27 and kind 1
  EXPECT_TRUE(isValidTensorType(t));
  EXPECT_EQ(elementSizeOf(t), 4);
  Ref<Tensor> x = new Tensor(t, {3});
  EXPECT_EQ(x->byteSize(), 12);
}

}  // namespace
}  // namespace tessel
