// The image layers on a PoCL device that refuses one block of memory in
// the middle of a run: the run fails with the allocation's message, and the
// same layer, run again on the same inputs, gives what a layer that never
// failed gives (what it kept from the failed run is sound).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ImageLayerTestSupport.h"
#include "tessel/native/gpu/OpenCLBlur.h"
#include "tessel/native/gpu/OpenCLChangeDetector.h"
#include "tessel/native/gpu/OpenCLCompositorLayer.h"
#include "tessel/native/gpu/OpenCLInputTransform.h"
#include "tessel/native/gpu/OpenCLOutputFilter.h"

namespace {

using namespace imagetest;

// The change level as bytes, to compare as a result.
Bytes levelBytes(double level) {
  Bytes b(sizeof level);
  // Copying the bits makes the later comparison exact: two levels that differ in the last place
  // count as different results, with no tolerance.
  std::memcpy(b.data(), &level, sizeof level);
  return b;
}

// make hands back a raw pointer that the test puts into a Ref. run draws its inputs from fixed
// seeds, so repeated calls see the same data, and its result is comparable between two layers or
// between two runs of one layer.
struct MemoryCase {
  const char* name;
  std::function<tessel::Layer*(tessel::ocl::OpenCLContext&)> make;
  // One run on inputs made anew (host tensors without device blocks).
  std::function<Bytes(tessel::Layer&)> run;
  bool measures = false;  // the change detector: a failed run leaves the level 100
};

// Returns the output's bytes, followed by those of the chroma output when the transform has one,
// so a single comparison covers both planes. Rows carry no padding: a 50 pixel frame has a pitch
// of 150 in format 3 and 50 in format 2.
Bytes frameRun(tessel::Layer& layer, int32_t format, int32_t w, int32_t h) {
  const int32_t pitch = w * (format == 3 ? 3 : 1);
  const Bytes p0 = randomBytes(size_t(pitch) * h, 1), p1 = randomBytes(size_t(pitch) * h / 2, 2);
  Ref<Tensor> out = layer.uploadRun(p0.data(), p1.data(), nullptr, w, h, pitch);
  Bytes all = bytesOf(*out);
  // The cast is unchecked, so frameRun may be called only with a layer from createInputTransform,
  // as the two input transform rows do.
  auto* transform = static_cast<tessel::ocl::OpenCLInputTransform*>(&layer);
  if (transform->chromaOutput()) {
    const Bytes chroma = bytesOf(*transform->chromaOutput());
    all.insert(all.end(), chroma.begin(), chroma.end());
  }
  return all;
}

const MemoryCase kCases[] = {
    {"input transform, two-plane frame into RGB",
     [](tessel::ocl::OpenCLContext& c) { return c.createInputTransform(2, 24, 16, 3, true, false, 1); },
     [](tessel::Layer& l) { return frameRun(l, 2, 50, 30); }},
    {"input transform, RGB frame into a luma plane and chroma pairs",
     [](tessel::ocl::OpenCLContext& c) { return c.createInputTransform(3, 24, 16, 2, true, false, 0); },
     [](tessel::Layer& l) { return frameRun(l, 3, 50, 30); }},
    {"change detector with a mask",
     [](tessel::ocl::OpenCLContext& c) { return c.createChangeDetector(); },
     [](tessel::Layer& l) {
       l.runUpdate(byteTensor(Shape{21, 37, 3}, randomBytes(21 * 37 * 3, 3)),
                   byteTensor(Shape{21, 37}, randomBytes(21 * 37, 4)),
                   byteTensor(Shape{21, 37, 3}, randomBytes(21 * 37 * 3, 5)));
       // The tensor runUpdate returns is dropped; what this row compares is the level the run
       // leaves in the layer.
       return levelBytes(l.getLevel());
     },
     true},
    {"packed compositor",
     [](tessel::ocl::OpenCLContext& c) { return c.createCompositor(20, 12, 2, 1, 30, 3, true); },
     [](tessel::Layer& l) {
       // Shapes put the height first: the 20 x 12 canvas is {12, 20, 3}, and the mask of 30 bytes
       // is {6, 5}.
       return bytesOf(*l.runComposite3(byteTensor(Shape{12, 20, 3}, randomBytes(12 * 20 * 3, 6)),
                                           byteTensor(Shape{7, 10, 3}, randomBytes(7 * 10 * 3, 7)), nullptr,
                                           byteTensor(Shape{6, 5}, randomBytes(30, 8))));
     }},
    {"horizontal blur",
     [](tessel::ocl::OpenCLContext& c) { return c.createBlur(20, 12, 20, 3); },
     [](tessel::Layer& l) {
       return bytesOf(*l.runPair(byteTensor(Shape{12, 20, 3}, randomBytes(12 * 20 * 3, 9)), nullptr,
                                     byteTensor(Shape{6, 5}, randomBytes(30, 10))));
     }},
    {"output filter",
     [](tessel::ocl::OpenCLContext& c) { return c.createOutputFilter(1, 20, 12); },
     [](tessel::Layer& l) {
       return bytesOf(*l.runUpdate(byteTensor(Shape{12, 20, 3}, randomBytes(12 * 20 * 3, 11)),
                                       byteTensor(Shape{12, 20, 3}, randomBytes(12 * 20 * 3, 12)),
                                       byteTensor(Shape{12, 20, 1}, randomBytes(12 * 20, 13))));
     }},
};

// For a row of the table, a run without refusals gives the expected bytes and the number of blocks
// asked for. The test then goes through those blocks, refusing one at a time on a new layer, so a
// failure is tried at each allocation of the run.
TEST(OpenCLImageLayers, ADeviceOutOfMemoryFailsTheRunAndTheLayerRunsAgain) {
  ASSERT_TRUE(ocltest::pocl());
  ocltest::ScarceDeviceMemory scarce;
  for (const MemoryCase& c : kCases) {
    SCOPED_TRACE(c.name);
    scarce.refuse(-1);
    Ref<tessel::Layer> clean(c.make(*ocltest::pocl()));
    const Bytes expected = c.run(*clean);
    const int64_t blocks = scarce.asked();
    // With no block counted the loop below would not execute and the case would pass untested;
    // with a single one there would be no failure after a successful allocation.
    ASSERT_GE(blocks, 2);
    for (int64_t refused = 0; refused < blocks; ++refused) {
      SCOPED_TRACE(testing::Message() << "block " << refused << " of " << blocks << " refused");
      Ref<tessel::Layer> layer(c.make(*ocltest::pocl()));
      // Set after the layer is made, so the refusal strikes in the run and not in the creation.
      scarce.refuse(refused);
      // failureOf gives an empty string when nothing is thrown, so a run that went on despite the
      // refusal fails here too.
      EXPECT_EQ(ocltest::failureOf([&] { c.run(*layer); }), "oclAlloc - could not create buffer");
      if (c.measures) { EXPECT_EQ(layer->getLevel(), 100.0); }
      scarce.refuse(-1);
      // The same layer object runs again on purpose: a buffer or size it recorded before the
      // failure is now used, and a wrong one would show in the bytes.
      EXPECT_EQ(c.run(*layer), expected);
    }
  }
}

}  // namespace
