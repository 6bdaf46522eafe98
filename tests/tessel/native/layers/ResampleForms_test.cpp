// The resampling layers' tabled and 256-bit forms against their plain
// per-pixel loops, bit for bit: sizes up and down, one pixel wide or high,
// odd edges, channel counts, both element types, transforms whose rows
// cannot be tabulated, several workers.  Float inputs carry NaNs,
// infinities and signed zeros, so any change in the arithmetic shows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LayerTestSupport.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/layers/BilinearResize.h"
#include "tessel/native/layers/GaussianExtract.h"
#include "tessel/native/layers/ResampleRows.h"
#include "tessel/native/layers/VectorLevel.h"

using namespace tessel;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

// The forms a run may take: the plain loops (vector level capped to
// scalar), the tabled form with 128-bit steps (AVX2 masked), and the
// processor's widest.
enum class ResampleFormUnderTest { Plain, Table, Widest };

class ResampleFormScope {
 public:
  explicit ResampleFormScope(ResampleFormUnderTest form)
      : previous_(setVectorLevelCap(form == ResampleFormUnderTest::Plain ? VectorLevel::Scalar : VectorLevel::Avx)),
        mask_(ProcessorFeatureMask{true, form != ResampleFormUnderTest::Table, true}) {}
  ~ResampleFormScope() { setVectorLevelCap(previous_); }

 private:
  VectorLevel previous_;
  ScopedProcessorFeatureMask mask_;
};

// A result as comparable values: bytes as they are; floats by their bits,
// every NaN as one value (which of two NaN operands an addition passes on
// is the compiler's choice of operand order, in the plain loops as much as
// in the vector steps), -0 apart from +0.
std::vector<uint32_t> resampleBytesOf(const Tensor& t) {
  std::vector<uint32_t> v(static_cast<size_t>(t.elementCount()));
  if (t.type() == TensorType::u8) {
    const uint8_t* p = t.cpuRead<uint8_t>();
    for (size_t i = 0; i < v.size(); ++i) v[i] = p[i];
    return v;
  }
  const float* p = t.cpuRead<float>();
  for (size_t i = 0; i < v.size(); ++i) {
    std::memcpy(&v[i], &p[i], sizeof(float));
    if (p[i] != p[i]) v[i] = 0x7fc00000u;
  }
  return v;
}

Ref<Tensor> resampleInput(bool bytes, const Shape& shape, uint32_t seed) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  if (bytes) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return tensorOf<uint8_t>(shape, v);
  }
  return tensorOf<float>(shape, layertest::awkwardFloats(static_cast<size_t>(n), seed));
}

struct ResampleCase {
  const char* name;
  int64_t h, w, c;  // c 0: a map [h, w]
  int32_t outW, outH;
  std::vector<float> transform;  // empty: the layer's own
};

Shape resampleShapeOf(const ResampleCase& k) {
  return k.c == 0 ? Shape{k.h, k.w} : Shape{k.h, k.w, k.c};
}

const std::vector<ResampleCase>& bilinearCases() {
  static const std::vector<ResampleCase> cases = {
      {"down by 3.9, three channels", 61, 83, 3, 21, 16, {}},
      {"up by 2.5, three channels", 13, 17, 3, 43, 33, {}},
      {"one channel down", 40, 57, 1, 13, 11, {}},
      {"map up", 9, 10, 0, 31, 23, {}},
      {"four channels mixed", 21, 34, 4, 50, 9, {}},
      {"five channels", 17, 19, 5, 8, 30, {}},
      {"one column", 25, 1, 3, 7, 9, {}},
      {"one row", 1, 30, 3, 11, 4, {}},
      {"one pixel", 1, 1, 3, 5, 3, {}},
      {"two pixels wide", 12, 2, 3, 9, 5, {}},
      {"same size", 14, 15, 3, 15, 14, {}},
      {"output one pixel", 20, 20, 3, 1, 1, {}},
      {"odd widths, last pixels", 31, 29, 3, 29, 31, {}},
      {"shifted outside on the left and top", 20, 24, 3, 16, 12, {1.5f, 0, 0, 1.5f, -7.25f, -3.5f}},
      {"mirrored", 20, 24, 3, 16, 12, {-1.25f, 0, 0, 1.0f, 23.0f, 0.5f}},
      {"rotated (rows not tabulated)", 30, 40, 3, 20, 15, {1.8f, 0.6f, -0.5f, 1.7f, 3.0f, 2.0f}},
      {"vertical shear only", 30, 40, 3, 20, 15, {2.0f, 0.0f, 0.25f, 2.0f, 0.0f, 0.0f}},
      {"huge positions", 10, 12, 3, 6, 6, {1e20f, 0, 0, -1e20f, 0, 0}},
  };
  return cases;
}

std::vector<uint32_t> bilinearRun(const ResampleCase& k, bool bytes, ResampleFormUnderTest form) {
  ResampleFormScope scope(form);
  Ref<BilinearResize> layer(BilinearResize::create(k.outW, k.outH));
  if (!k.transform.empty()) {
    const std::vector<float>& t = k.transform;
    layer->setTransform(t[0], t[1], t[2], t[3], t[4], t[5]);
  }
  return resampleBytesOf(*layer->run(resampleInput(bytes, resampleShapeOf(k), 77), nullptr));
}

// Every case from bytes and from floats: the tabled and widest forms give
// the plain form's values.
template <class Case, class Run>
void expectResampleFormsAgree(const std::vector<Case>& cases, Run&& run) {
  for (const Case& k : cases)
    for (bool bytes : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (bytes ? ", UInt8" : ", Float32"));
      const std::vector<uint32_t> plain = run(k, bytes, ResampleFormUnderTest::Plain);
      EXPECT_EQ(run(k, bytes, ResampleFormUnderTest::Table), plain);
      EXPECT_EQ(run(k, bytes, ResampleFormUnderTest::Widest), plain);
    }
}

}  // namespace

TEST(ResampleForms, BilinearResizeFormsGiveThePlainBits) { expectResampleFormsAgree(bilinearCases(), bilinearRun); }

namespace {

struct GaussianCase {
  const char* name;
  int64_t h, w, c;
  int32_t outW, outH;
  float sigmaX, sigmaY;
  double rotation;
  std::vector<float> transform;  // empty: the layer's own
  int32_t workers;
};

const std::vector<GaussianCase>& gaussianCases() {
  static const std::vector<GaussianCase> cases = {
      {"automatic down by 7.8, three channels", 300, 400, 3, 51, 38, -1, -1, 0, {}, 1},
      {"automatic down, three workers", 300, 400, 3, 51, 38, -1, -1, 0, {}, 3},
      {"automatic down by 2.3, one channel", 70, 90, 1, 39, 31, -1, -1, 0, {}, 2},
      {"automatic, five channels", 40, 52, 5, 17, 13, -1, -1, 0, {}, 1},
      {"automatic map", 33, 47, 0, 16, 11, -1, -1, 0, {}, 1},
      {"up by 2, three channels", 15, 18, 3, 36, 30, -1, -1, 0, {}, 2},
      {"rotated (lines not tabulated)", 60, 80, 3, 25, 19, -1, -1, 0.4, {}, 2},
      {"fixed sigmas, shifted", 40, 45, 3, 20, 18, 1.5f, 2.5f, 0, {1.7f, 0, 0, 2.1f, -4.5f, 3.25f}, 1},
      {"fixed sigmas, fractional scale", 41, 43, 3, 27, 22, 1.0f, 1.0f, 0, {1.37f, 0, 0, 1.61f, 0.3f, 0.7f}, 3},
      {"one pixel wide", 30, 1, 3, 4, 6, -1, -1, 0, {}, 1},
      {"two rows", 2, 40, 3, 9, 3, -1, -1, 0, {}, 1},
      {"one pixel", 1, 1, 3, 3, 2, -1, -1, 0, {}, 1},
      {"mirrored", 30, 36, 3, 12, 10, 1.0f, 1.0f, 0, {-2.5f, 0, 0, 2.5f, 35.0f, 0.0f}, 2},
      {"odd last pixels", 29, 31, 3, 31, 29, 0.8f, 0.8f, 0, {1.0f, 0, 0, 1.0f, 0.5f, 0.5f}, 2},
  };
  return cases;
}

// Pools are never destroyed: one of each size for all cases.
WorkerPool& resamplePool(int32_t workers) {
  static WorkerPool* pools[4] = {};
  WorkerPool*& pool = pools[workers];
  if (!pool) pool = WorkerPool::create(workers);
  return *pool;
}

std::vector<uint32_t> gaussianRun(const GaussianCase& k, bool bytes, ResampleFormUnderTest form) {
  ResampleFormScope scope(form);
  Ref<GaussianExtractLayer> layer(
      GaussianExtractLayer::create(k.outW, k.outH, 1.0f, k.sigmaX, k.sigmaY, k.rotation));
  if (!k.transform.empty()) {
    const std::vector<float>& t = k.transform;
    layer->setTransform(t[0], t[1], t[2], t[3], t[4], t[5]);
  }
  layer->setWorkerPool(&resamplePool(k.workers));
  const Shape shape = k.c == 0 ? Shape{k.h, k.w} : Shape{k.h, k.w, k.c};
  return resampleBytesOf(*layer->run(resampleInput(bytes, shape, 91), nullptr));
}

}  // namespace

TEST(ResampleForms, GaussianExtractFormsGiveThePlainBits) { expectResampleFormsAgree(gaussianCases(), gaussianRun); }

// A layer run again on another image of the same size keeps no blended row
// of the first: each run's output is the plain output of its own input.
TEST(ResampleForms, RunsAgainKeepNoRowsOfThePreviousImage) {
  Ref<BilinearResize> resize(BilinearResize::create(20, 40));
  Ref<GaussianExtractLayer> extract(GaussianExtractLayer::create(20, 15, 1.0f, -1, -1, 0));
  for (uint32_t seed : {5u, 6u}) {
    Ref<Tensor> input = resampleInput(true, {30, 40, 3}, seed);
    std::vector<uint32_t> plainResize, plainExtract;
    {
      ResampleFormScope scope(ResampleFormUnderTest::Plain);
      Ref<BilinearResize> freshResize(BilinearResize::create(20, 40));
      Ref<GaussianExtractLayer> freshExtract(GaussianExtractLayer::create(20, 15, 1.0f, -1, -1, 0));
      plainResize = resampleBytesOf(*freshResize->run(input, nullptr));
      plainExtract = resampleBytesOf(*freshExtract->run(input, nullptr));
    }
    EXPECT_EQ(resampleBytesOf(*resize->run(input, nullptr)), plainResize) << seed;
    EXPECT_EQ(resampleBytesOf(*extract->run(input, nullptr)), plainExtract) << seed;
  }
}
