// The vector form of the image builder against the plain kernels, bit for
// bit: every type pair, both samplings and borders, one to four channels,
// destinations with more channels than are written, and transforms that
// scale, flip, rotate, shear or leave the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/InProcessNative.h"
#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

struct VectorBuildEntry {
  TensorType dst, src;
  int32_t scaling;
  double gamma;
};
// Float32 from bytes: the table under 1275 / 128 / a gamma, plain without.
const VectorBuildEntry kVectorBuildEntries[] = {
    {TensorType::u8, TensorType::u8, SCALING_NONE, 1.0},   {TensorType::u8, TensorType::f32, SCALING_NONE, 1.0},
    {TensorType::f32, TensorType::u8, SCALING_1275, 1.0},  {TensorType::f32, TensorType::u8, SCALING_128, 1.0},
    {TensorType::f32, TensorType::u8, SCALING_NONE, 0.7},  {TensorType::f32, TensorType::u8, SCALING_NONE, 1.0},
    {TensorType::f32, TensorType::f32, SCALING_NONE, 1.0},
};

struct VectorBuildGeometry {
  const char* name;
  int64_t srcRows, srcCols, dstRows, dstCols;
  Transform t;
};

Transform vectorBuildFit(int64_t srcRows, int64_t srcCols, int64_t dstRows, int64_t dstCols) {
  const float sx = static_cast<float>(srcCols) / static_cast<float>(dstCols);
  const float sy = static_cast<float>(srcRows) / static_cast<float>(dstRows);
  return {sx, 0, 0, sy, 0.5f * sx - 0.5f, 0.5f * sy - 0.5f};
}

const float kVectorBuildCos = std::cos(0.5f), kVectorBuildSin = std::sin(0.5f);
const float kVectorBuildNan = std::numeric_limits<float>::quiet_NaN();

const VectorBuildGeometry kVectorBuildGeometries[] = {
    {"identity", 9, 13, 9, 13, {1, 0, 0, 1, 0, 0}},
    {"identity shifted by halves", 9, 13, 9, 13, {1, 0, 0, 1, -0.5f, -0.5f}},
    {"fit down, odd widths", 61, 83, 11, 17, vectorBuildFit(61, 83, 11, 17)},
    {"fit down, network ratio", 97, 131, 24, 32, vectorBuildFit(97, 131, 24, 32)},
    {"fit down steeply", 23, 211, 7, 12, vectorBuildFit(23, 211, 7, 12)},
    {"fit up", 5, 7, 19, 23, vectorBuildFit(5, 7, 19, 23)},
    {"one source pixel", 1, 1, 5, 9, {0.3f, 0, 0, 0.3f, -0.7f, -0.2f}},
    {"one source row", 1, 29, 3, 31, {0.9f, 0, 0, 1, 0.2f, 0}},
    {"one source column", 29, 1, 31, 3, {1, 0, 0, 0.9f, 0, 0.2f}},
    {"flip horizontal", 17, 19, 17, 19, {-1, 0, 0, 1, 18.25f, 0}},
    {"flip vertical", 17, 19, 17, 19, {1.1f, 0, 0, -0.9f, 0.3f, 16.5f}},
    {"rotate quarter turn", 15, 21, 21, 15, {0, 1, -1, 0, 20, 0}},
    {"rotate half a radian", 23, 27, 25, 26, {kVectorBuildCos, -kVectorBuildSin, kVectorBuildSin, kVectorBuildCos, 6, -5}},
    {"shear along x", 19, 23, 19, 23, {1, 0.35f, 0, 1, -3, 0}},
    {"shear along y", 19, 23, 19, 23, {1, 0, 0.35f, 1, 0, -3}},
    {"partly outside", 13, 17, 16, 21, {1.2f, 0, 0, 1.2f, -5.5f, -3.25f}},
    {"wholly outside", 13, 17, 5, 9, {1, 0, 0, 1, 1.0e6f, 0}},
    {"beyond 32-bit coordinates", 13, 17, 5, 9, {1, 0, 0, 1, 3.0e9f, -3.0e9f}},
    {"not a number", 13, 17, 5, 9, {kVectorBuildNan, 0, 0, 1, 0, 0}},
    {"zero step", 13, 17, 5, 9, {0, 0, 0, 0, 4.75f, 6.5f}},
};

// Sources: bytes at random; Float32 at random with signed zeros,
// infinities, NaN and values outside the byte range.
Ref<Tensor> vectorBuildSource(TensorType type, Shape shape, std::mt19937& rng) {
  Ref<Tensor> t = new Tensor(type, std::move(shape));
  const int64_t count = t->elementCount();
  if (type == TensorType::u8) {
    auto* p = t->cpuWrite<uint8_t>();
    for (int64_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(rng());
    return t;
  }
  const float specials[] = {-0.0f, 0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), kVectorBuildNan, 1.0e10f, -3.0e9f, 255.5f};
  std::uniform_real_distribution<float> value(-400.0f, 400.0f);
  auto* p = t->cpuWrite<float>();
  for (int64_t i = 0; i < count; ++i) p[i] = rng() % 16 == 0 ? specials[rng() % 8] : value(rng);
  return t;
}

// The destination before the build: a pattern, so elements outside the
// written channels show whether they were kept.
Ref<Tensor> vectorBuildDest(TensorType type, Shape shape) {
  Ref<Tensor> t = new Tensor(type, std::move(shape));
  const int64_t count = t->elementCount();
  if (type == TensorType::u8) {
    auto* p = t->cpuWrite<uint8_t>();
    for (int64_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  } else {
    auto* p = t->cpuWrite<float>();
    for (int64_t i = 0; i < count; ++i) p[i] = static_cast<float>(i % 97) - 40.5f;
  }
  return t;
}

// The first element whose bytes differ between two tensors, or -1.  Two
// Float32 NaNs count as equal: which NaN an operation on infinities or NaNs
// gives (its sign, its payload) depends on the order the compiler gives the
// operands of a commutative operation, and it differs between the plain
// kernels built unoptimised and optimised.
int64_t vectorBuildFirstDifference(const Tensor& a, const Tensor& b) {
  const auto* p = static_cast<const uint8_t*>(a.cpuRead());
  const auto* q = static_cast<const uint8_t*>(b.cpuRead());
  const int64_t size = a.elementSize();
  const bool floats = a.type() == TensorType::f32;
  for (int64_t i = 0; i < a.elementCount(); ++i) {
    if (std::memcmp(p + i * size, q + i * size, static_cast<size_t>(size)) == 0) continue;
    if (floats) {
      float x, y;
      std::memcpy(&x, p + i * size, sizeof x);
      std::memcpy(&y, q + i * size, sizeof y);
      if (std::isnan(x) && std::isnan(y)) continue;
    }
    return i;
  }
  return -1;
}

// One build through the plain kernels and one through each vector form
// (the AVX-512 rows where the processor has them, and AVX2 only), on copies
// of the same destination.
struct VectorBuildRun {
  Shape dstShape;
  int32_t slot, channelOffset, srcSlot;
  BuildBatchOptions o;
};
void expectVectorMatchesPlain(const VectorBuildRun& run, TensorType dstType, const Ref<Tensor>& src) {
  Ref<Tensor> plain = vectorBuildDest(dstType, run.dstShape);
  {
    ScopedProcessorFeatureMask scalarOnly({true, false, false});
    plain->buildBatch(run.slot, run.channelOffset, src, run.srcSlot, run.o);
  }
  for (const bool avx512 : {true, false}) {
    ScopedProcessorFeatureMask form({true, true, avx512});
    Ref<Tensor> vector = vectorBuildDest(dstType, run.dstShape);
    vector->buildBatch(run.slot, run.channelOffset, src, run.srcSlot, run.o);
    const int64_t at = vectorBuildFirstDifference(*plain, *vector);
    ASSERT_EQ(at, -1) << (avx512 ? "forms up to AVX-512" : "AVX2 form") << ": first different element " << at << ": plain "
                      << plain->getAsDouble(at) << ", vector " << vector->getAsDouble(at);
  }
}

class BatchVectorForm : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::connectInProcess();
    if (!cpuHasAvx2()) GTEST_SKIP() << "no AVX2: the builder runs its plain kernels only";
  }
};

struct VectorBuildChannels {
  int64_t src, dst, offset;
};

// One geometry, entry and channel layout under both samplings and borders,
// overwriting and blending (alpha 0.375): `check` gets each run, its
// options set (no value offset or scale); stops at a fatal failure.
template <class Check>
void forEveryVectorBuildSampling(const VectorBuildGeometry& g, const VectorBuildEntry& e,
                                 const VectorBuildChannels& ch, Check&& check) {
  for (int32_t interp : {INTERP_NEAREST, INTERP_LINEAR})
    for (int32_t border : {BORDER_ZERO, BORDER_CLAMP})
      for (double alpha : {1.0, 0.375}) {
        VectorBuildRun run{{g.dstRows, g.dstCols, ch.dst}, 0, static_cast<int32_t>(ch.offset), 0, {}};
        run.o.interp = interp;
        run.o.border = border;
        run.o.alpha = alpha;
        run.o.scaling = e.scaling;
        run.o.gamma = e.gamma;
        run.o.transform = g.t;
        check(run);
        if (::testing::Test::HasFatalFailure()) return;
      }
}

::testing::Message vectorBuildTrace(const VectorBuildGeometry& g, const VectorBuildEntry& e,
                                    const VectorBuildChannels& ch, const VectorBuildRun& run) {
  return ::testing::Message() << g.name << ", dst " << static_cast<int>(e.dst) << " src " << static_cast<int>(e.src)
                              << " scaling " << e.scaling << " gamma " << e.gamma << ", channels " << ch.src << "->"
                              << ch.dst << "@" << ch.offset << ", interp " << run.o.interp << " border "
                              << run.o.border << " alpha " << run.o.alpha << ", offset " << run.o.valueOffset
                              << " scale " << run.o.valueScale;
}

// Rectangle form: every geometry x entry x sampling x border x channel
// layout x overwriting or blending, with value offsets and scales on the
// plain conversions.
TEST_F(BatchVectorForm, MatchesPlainKernelsBitForBit) {
  std::mt19937 rng(67);
  const VectorBuildChannels layouts[] = {{1, 1, 0}, {3, 3, 0}, {4, 4, 0}, {2, 2, 0},
                                         {3, 4, 1}, {1, 3, 2}, {4, 3, 0}, {3, 5, 2}};
  for (const VectorBuildGeometry& g : kVectorBuildGeometries)
    for (const VectorBuildEntry& e : kVectorBuildEntries)
      for (const VectorBuildChannels& ch : layouts) {
        const Ref<Tensor> src = vectorBuildSource(e.src, {g.srcRows, g.srcCols, ch.src}, rng);
        forEveryVectorBuildSampling(g, e, ch, [&](VectorBuildRun& run) {
          if (rng() % 2 == 0) {
            run.o.valueOffset = 0.5 * static_cast<double>(rng() % 300);
            run.o.valueScale = 0.25 * static_cast<double>(rng() % 9) - 1.0;
          }
          SCOPED_TRACE(vectorBuildTrace(g, e, ch, run));
          // A single-channel source and destination may also be of rank 2.
          if (ch.src == 1 && ch.dst == 1 && rng() % 2 == 0) {
            const Ref<Tensor> flat = new Tensor(e.src, {g.srcRows, g.srcCols}, src->cpuRead());
            run.dstShape = {g.dstRows, g.dstCols};
            expectVectorMatchesPlain(run, e.dst, flat);
          } else {
            expectVectorMatchesPlain(run, e.dst, src);
          }
        });
        if (HasFatalFailure()) return;
      }
}

// Batch form: the last slot of a batch from the last item of a source
// batch, so reads near the end of the source are exercised.
TEST_F(BatchVectorForm, BatchSlotsFromTheLastSourceItem) {
  std::mt19937 rng(5);
  for (const VectorBuildEntry& e : kVectorBuildEntries)
    for (int64_t channels : {1, 3, 4})
      for (int32_t interp : {INTERP_NEAREST, INTERP_LINEAR})
        for (int32_t border : {BORDER_ZERO, BORDER_CLAMP}) {
          SCOPED_TRACE(::testing::Message() << "dst " << static_cast<int>(e.dst) << " src " << static_cast<int>(e.src)
                                            << " channels " << channels << " interp " << interp << " border "
                                            << border);
          const Ref<Tensor> src = vectorBuildSource(e.src, {3, 7, 11, channels}, rng);
          VectorBuildRun run{{2, 9, 13, channels}, 1, 0, 2, {}};
          run.o.interp = interp;
          run.o.border = border;
          run.o.scaling = e.scaling;
          run.o.gamma = e.gamma;
          run.o.batchMode = true;
          run.o.transform = {0.9f, 0, 0, 0.85f, 0.3f, 0.6f};
          expectVectorMatchesPlain(run, e.dst, src);
          if (HasFatalFailure()) return;
        }
}

// Network inputs cut from a photograph: each call at both network input
// sizes, the photograph fitted to the input with `margin` source columns
// cut off at the left, as a frame is cut.
struct PhotographCall {
  int32_t interp, border, scaling;
  double alpha;
  TensorType dst;
};
void expectPhotographIntoBothInputs(const Ref<Tensor>& photo, int64_t rows, int64_t cols, float margin,
                                    std::initializer_list<PhotographCall> calls) {
  for (const PhotographCall& call : calls)
    for (const auto& [h, w] : {std::pair<int64_t, int64_t>{512, 1024}, {384, 512}}) {
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " interp " << call.interp << " border " << call.border
                                        << " scaling " << call.scaling << " alpha " << call.alpha);
      VectorBuildRun run{{h, w, 3}, 0, 0, 0, {}};
      run.o.interp = call.interp;
      run.o.border = call.border;
      run.o.scaling = call.scaling;
      run.o.alpha = call.alpha;
      run.o.transform = vectorBuildFit(rows, cols, h, w);
      run.o.transform.tx -= margin;
      expectVectorMatchesPlain(run, call.dst, photo);
      if (::testing::Test::HasFatalFailure()) return;
    }
}

// The program's own calls on a photograph-sized source: the point
// detector's input (bilinear, clamped, 1275) and a network's image source
// (bilinear, zero border, 128), at both network input sizes, and nearest.
TEST_F(BatchVectorForm, PhotographIntoNetworkInputs) {
  std::mt19937 rng(2024);
  const int64_t rows = 1134, cols = 1512;
  const Ref<Tensor> photo = vectorBuildSource(TensorType::u8, {rows, cols, 3}, rng);
  expectPhotographIntoBothInputs(photo, rows, cols, 7.5f,
                                 {{INTERP_LINEAR, BORDER_CLAMP, SCALING_1275, 1.0, TensorType::f32},
                                  {INTERP_LINEAR, BORDER_ZERO, SCALING_128, 1.0, TensorType::f32},
                                  {INTERP_NEAREST, BORDER_CLAMP, SCALING_1275, 1.0, TensorType::f32}});
}

// Byte sources of three to five channels, whose groups of eight elements
// the AVX2 rows read as the blocks of their pixels, and the scaling tables
// they compute instead of looking up (the gamma-1 tables of every mode, and
// a gamma table they still look up): odd widths at the reductions of the
// photograph into both network inputs, the last source column read with a
// fraction, sampling left of, above, right of and below the source, and the
// last source rows.
TEST_F(BatchVectorForm, PixelBlocksAndComputedTables) {
  std::mt19937 rng(512);
  const int64_t srcRows = 37, srcCols = 301;
  const VectorBuildGeometry geometries[] = {
      {"reduction of 4032 to 512, odd width", srcRows, srcCols, 5, 37, vectorBuildFit(srcRows, srcCols, 5, 37)},
      {"reduction of 4032 to 1024, odd width", srcRows, srcCols, 9, 77, vectorBuildFit(srcRows, srcCols, 9, 77)},
      {"last column read with a fraction, then past it", srcRows, srcCols, 7, 29, {1, 0, 0, 1, 279.3f, 3.6f}},
      {"left of and above the source", srcRows, srcCols, 11, 45, {2.1f, 0, 0, 1.7f, -20.5f, -3.25f}},
      {"below the source, last rows", srcRows, srcCols, 9, 43, {6.9f, 0, 0, 0.6f, 0.2f, 32.3f}},
  };
  const VectorBuildChannels layouts[] = {{3, 3, 0}, {4, 4, 0}, {4, 3, 0}, {5, 3, 0}, {3, 4, 1}, {3, 5, 2}};
  const VectorBuildEntry entries[] = {
      {TensorType::u8, TensorType::u8, SCALING_NONE, 1.0},      {TensorType::f32, TensorType::u8, SCALING_1275, 1.0},
      {TensorType::f32, TensorType::u8, SCALING_128, 1.0},      {TensorType::f32, TensorType::u8, SCALING_1on255, 1.0},
      {TensorType::f32, TensorType::u8, SCALING_NONE, 1.0005},  {TensorType::f32, TensorType::u8, SCALING_CUSTOM, 1.0005},
      {TensorType::f32, TensorType::u8, SCALING_1275, 2.0},     {TensorType::f32, TensorType::u8, SCALING_NONE, 1.0},
  };
  for (const VectorBuildGeometry& g : geometries)
    for (const VectorBuildChannels& ch : layouts) {
      const Ref<Tensor> src = vectorBuildSource(TensorType::u8, {g.srcRows, g.srcCols, ch.src}, rng);
      for (const VectorBuildEntry& e : entries) {
        forEveryVectorBuildSampling(g, e, ch, [&](VectorBuildRun& run) {
          if (e.dst == TensorType::u8 || e.gamma == 1.0) {
            run.o.valueOffset = 0.5 * static_cast<double>(rng() % 300);
            run.o.valueScale = 0.25 * static_cast<double>(rng() % 9) - 1.0;
          }
          SCOPED_TRACE(vectorBuildTrace(g, e, ch, run));
          expectVectorMatchesPlain(run, e.dst, src);
        });
        if (HasFatalFailure()) return;
      }
    }
}

// The benchmark's photograph size (4032 x 3024) fitted into both network
// inputs, so a group of eight elements spans as much of a source row as in
// the program, and each destination row touches the next one's source rows.
TEST_F(BatchVectorForm, FullSizePhotographIntoBothInputs) {
  std::mt19937 rng(4032);
  const int64_t rows = 3024, cols = 4032;
  const Ref<Tensor> photo = vectorBuildSource(TensorType::u8, {rows, cols, 3}, rng);
  expectPhotographIntoBothInputs(photo, rows, cols, 0.0f,
                                 {{INTERP_LINEAR, BORDER_CLAMP, SCALING_1275, 1.0, TensorType::f32},
                                  {INTERP_LINEAR, BORDER_ZERO, SCALING_128, 1.0, TensorType::f32},
                                  {INTERP_LINEAR, BORDER_CLAMP, SCALING_1on255, 0.375, TensorType::f32},
                                  {INTERP_NEAREST, BORDER_ZERO, SCALING_NONE, 1.0, TensorType::u8}});
}

// Rows wider than the tables a thread keeps, then a narrow build on the
// same thread (the tables given back are built anew).
TEST_F(BatchVectorForm, RowsWiderThanTheKeptTables) {
  std::mt19937 rng(3);
  const Ref<Tensor> src = vectorBuildSource(TensorType::u8, {9, 700, 3}, rng);
  for (const int64_t cols : {int64_t{23000}, int64_t{37}}) {
    SCOPED_TRACE(::testing::Message() << cols << " columns");
    VectorBuildRun run{{3, cols, 3}, 0, 0, 0, {}};
    run.o.interp = INTERP_LINEAR;
    run.o.border = BORDER_CLAMP;
    run.o.scaling = SCALING_1275;
    run.o.transform = vectorBuildFit(9, 700, 3, cols);
    expectVectorMatchesPlain(run, TensorType::f32, src);
    if (HasFatalFailure()) return;
  }
}

// A tensor built from itself: the plain kernels read pixels they have
// already written, and the result must not depend on the form.
TEST_F(BatchVectorForm, SourceSharedWithTheDestination) {
  std::mt19937 rng(11);
  for (int32_t interp : {INTERP_NEAREST, INTERP_LINEAR}) {
    const Ref<Tensor> original = vectorBuildSource(TensorType::u8, {12, 40, 3}, rng);
    BuildBatchOptions o;
    o.interp = interp;
    o.transform = {0.5f, 0, 0, 0.5f, 0.25f, 0.75f};
    Ref<Tensor> plain = new Tensor(TensorType::u8, {12, 40, 3}, original->cpuRead());
    {
      ScopedProcessorFeatureMask scalarOnly({true, false, false});
      plain->buildBatch(0, 0, plain, 0, o);
    }
    Ref<Tensor> vector = new Tensor(TensorType::u8, {12, 40, 3}, original->cpuRead());
    vector->buildBatch(0, 0, vector, 0, o);
    EXPECT_EQ(vectorBuildFirstDifference(*plain, *vector), -1) << "interp " << interp;
  }
}

}  // namespace
}  // namespace tessel
