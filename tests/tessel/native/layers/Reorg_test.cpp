#include "tessel/native/layers/Reorg.h"

#include <gtest/gtest.h>

#include <vector>

#include "LayerTestSupport.h"
#include "tessel/native/core/MockAccelerator.h"

using namespace tessel;
using layertest::failureOf;
using layertest::valuesOf;

namespace {

// Element e of an H x W x C tensor holds 1000 + e.
Ref<Tensor> numbered(int64_t h, int64_t w, int64_t c, TensorType type = TensorType::f32) {
  Ref<Tensor> t(new Tensor(type, {h, w, c}));
  for (int64_t e = 0; e < h * w * c; ++e) {
    if (type == TensorType::f32)
      t->cpuUpdate<float>()[e] = static_cast<float>(1000 + e);
    else
      t->cpuUpdate<int32_t>()[e] = static_cast<int32_t>(1000 + e);
  }
  return t;
}

// The rule written out once more, apart from the layer: output element
// (k, l, m) in channels-first numbering J is input element S(J), both
// numbered channels first; answers the channels-last index of that input
// element.
int64_t expectedSource(int64_t l, int64_t m, int64_t k, int64_t H, int64_t W, int64_t C, int64_t s) {
  const int64_t OH = H / s, OW = W / s;
  const int64_t J = (k * OH + l) * OW + m;
  // Decompose J with the input's dimensions.
  const int64_t ii = J % W, jj = (J / W) % H, kk = J / (W * H);
  const int64_t reduced = C / (s * s);
  const int64_t c2 = kk % reduced, o = kk / reduced;
  const int64_t w2 = ii * s + o % s, h2 = jj * s + o / s;
  const int64_t S = w2 + W * s * (h2 + H * s * c2);
  const int64_t si = S % W, sj = (S / W) % H, sk = S / (W * H);
  return (sj * W + si) * C + sk;
}

}  // namespace

TEST(Reorg, EveryElementFollowsTheIndexRule) {
  Ref<Reorg> layer(Reorg::create(2));
  EXPECT_EQ(layer->getName(), "Reorg");
  for (auto dims : {std::vector<int64_t>{4, 4, 4}, std::vector<int64_t>{6, 4, 8}, std::vector<int64_t>{4, 4, 4}}) {
    const int64_t H = dims[0], W = dims[1], C = dims[2];
    Ref<Tensor> out = layer->run(numbered(H, W, C), nullptr);
    ASSERT_EQ(out->shape(), (Shape{H / 2, W / 2, C * 4}));
    const std::vector<float> v = valuesOf<float>(*out);
    for (int64_t l = 0; l < H / 2; ++l)
      for (int64_t m = 0; m < W / 2; ++m)
        for (int64_t k = 0; k < C * 4; ++k)
          ASSERT_EQ(v[static_cast<size_t>((l * (W / 2) + m) * C * 4 + k)],
                    static_cast<float>(1000 + expectedSource(l, m, k, H, W, C, 2)))
              << H << "x" << W << "x" << C << " at " << l << "," << m << "," << k;
  }
  EXPECT_EQ(layer->tableBuilds(), 3);  // 4x4x4, then 6x4x8, then 4x4x4 again
  layer->run(numbered(4, 4, 4), nullptr);
  EXPECT_EQ(layer->tableBuilds(), 3);  // the same shape keeps its tables
}

TEST(Reorg, SidesTheStrideDoesNotDivideTakeTheFirstPositionsOfTheRule) {
  // Worked out apart from the layer (channels-first numbering, the rule's
  // source position per output position, back to channels last) for inputs
  // numbered 1000 + e in channels-last order.  A darknet network whose side
  // at the reorganisation is odd imports with side / s and runs this.
  struct Case {
    int64_t h, w, c, s;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {5, 3, 4, 2, {1000, 1016, 1056, 1037, 1053, 1034, 1015, 1031, 1012, 1052, 1009, 1049, 1030, 1046, 1027, 1024,
                    1008, 1048, 1005, 1045, 1026, 1042, 1023, 1004, 1020, 1001, 1041, 1057, 1038, 1019, 1035, 1032}},
      {4, 5, 9, 3, {1000, 1027, 1054, 1081, 1108, 1047, 1074, 1101, 1128, 1155, 1094, 1121, 1148, 1175, 1023, 1141, 1168,
                    1016, 1043, 1070, 1009, 1036, 1063, 1090, 1117, 1056, 1083, 1110, 1137, 1164, 1103, 1130, 1157, 1005,
                    1032, 1150, 1177, 1025, 1052, 1079, 1018, 1045, 1072, 1099, 1126, 1065, 1092, 1119, 1146, 1173, 1112,
                    1139, 1166, 1014, 1041, 1159, 1007, 1034, 1061, 1088, 1135, 1162, 1010, 1037, 1064, 1003, 1030, 1057,
                    1084, 1111, 1050, 1077, 1104, 1131, 1158, 1097, 1124, 1151, 1178, 1026, 1144}},
  };
  for (const Case& c : cases) {
    Ref<Reorg> layer(Reorg::create(static_cast<int32_t>(c.s)));
    Ref<Tensor> out;
    EXPECT_EQ(failureOf([&] { out = layer->run(numbered(c.h, c.w, c.c), nullptr); }), "") << c.h << "x" << c.w;
    ASSERT_TRUE(out);
    EXPECT_EQ(out->shape(), (Shape{c.h / c.s, c.w / c.s, c.c * c.s * c.s}));
    EXPECT_EQ(valuesOf<float>(*out), c.want) << c.h << "x" << c.w << "x" << c.c << " stride " << c.s;
  }
  // A side below the stride gives an empty output.
  Ref<Reorg> layer(Reorg::create(2));
  EXPECT_EQ(layer->run(numbered(1, 4, 4), nullptr)->shape(), (Shape{0, 2, 16}));
}

TEST(Reorg, Int32IsAcceptedAndOtherInputsFail) {
  Ref<Reorg> layer(Reorg::create(2));
  Ref<Tensor> out = layer->run(numbered(2, 2, 4, TensorType::s32), nullptr);
  EXPECT_EQ(out->type(), TensorType::s32);
  EXPECT_EQ(out->shape(), (Shape{1, 1, 16}));
  EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::f32, {4, 4})), nullptr); }),
            "Reorg - only supports H*W*C tensors");
  EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::u8, {4, 4, 4})), nullptr); }),
            "Reorg - only types of size4 supported");
  for (Shape bad : {Shape{4, 4, 2}, Shape{4, 4, 6}, Shape{4, 4, 0}})
    EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::f32, bad)), nullptr); }),
              "Reorg - unsupported shape for stride");
  // 2^31 elements do not fit the 32-bit tables (refused before any block
  // is allocated).
  EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::f32, {16384, 32768, 4})), nullptr); }),
            "Reorg - tensor too large");
  Ref<Reorg> zero(Reorg::create(0));
  EXPECT_EQ(failureOf([&] { zero->run(numbered(2, 2, 4), nullptr); }), "Reorg - unsupported shape for stride");
  GraphInfo info;
  info.inputShapes = {Shape{4, 4, 4}};
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "getGraphInfo not implemented:Reorg");
}

TEST(Reorg, ChannelsFirstDataGivesTheSameValues) {
  Ref<coretest::MockAccelerator> device(new coretest::MockAccelerator());
  device->useBaseConversion = true;
  for (Shape shape : {Shape{4, 6, 8}, Shape{5, 3, 4}}) {
    Ref<Reorg> layer(Reorg::create(2));
    const std::vector<float> plain = valuesOf<float>(*layer->run(numbered(shape[0], shape[1], shape[2]), nullptr));
    Ref<Tensor> input = numbered(shape[0], shape[1], shape[2]);
    input->data()->getAccelerator(input.get(), device.get(), true, true, LayoutNchw);
    ASSERT_FALSE(input->data()->cpuCurrent());
    Ref<Tensor> out = layer->run(input, nullptr);
    EXPECT_EQ(out->data()->cpuLayout(), LayoutNchw);
    Ref<Tensor> back(new Tensor(TensorType::f32, out->shape()));
    out->convertToNhwc(back->cpuWrite(), out->cpuRead(LayoutNchw));
    EXPECT_EQ(valuesOf<float>(*back), plain) << shape[0] << "x" << shape[1];
  }
}
