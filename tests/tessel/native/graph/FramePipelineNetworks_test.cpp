// The frame pipeline on the small networks of
// tools/tsxfixtures/make_frame_fixtures.py (one 1x1 convolution each).
#include <gtest/gtest.h>

#include <vector>

#include "TsxTestSupport.h"
#include "tessel/native/layers/LogitToByte.h"

using namespace tessel;

namespace {

// An RGB frame of w x h filled with (r, g, b).
std::vector<uint8_t> filled(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> f(static_cast<size_t>(w * h * 3));
  for (size_t i = 0; i < f.size(); i += 3) f[i] = r, f[i + 1] = g, f[i + 2] = b;
  return f;
}

// Format 3 is a single packed plane of three bytes a pixel, so the other two plane pointers are
// null and a row takes w * 3 bytes.
Ref<Tensor> run(TsxModel& m, const std::vector<uint8_t>& f, int32_t w, int32_t h,
                std::vector<FrameDetection>* list = nullptr) {
  return m.runFrame(f.data(), nullptr, nullptr, 3, w, h, w * 3, list);
}

}  // namespace

TEST(FramePipelineNetworks, SegmentationMaskIsTheLogitBytesAtNetworkSize) {
  Ref<TsxModel> m = graphtest::loadModel(graphtest::fixture("frame_segment256x144.tsx"));
  EXPECT_FALSE(m->isDetector());
  EXPECT_EQ(m->extraInputChannels, 0);
  // The frame is twice the network's size each way, 512 x 288 against 256 x 144. Being uniform, it
  // keeps its red of 192 when scaled down.
  Ref<Tensor> mask = run(*m, filled(512, 288, 192, 0, 0), 512, 288);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->shape(), (Shape{144, 256, 1}));
  EXPECT_EQ(mask->cpuRead<uint8_t>()[0], logitToByte(2.0f));  // 192 / 32 - 4
  EXPECT_EQ(mask->cpuRead<uint8_t>()[144 * 256 - 1], logitToByte(2.0f));
}

TEST(FramePipelineNetworks, OutputSizeOfTheModesOnARealMask) {
  struct Case {
    int32_t mode, c, d;
    Shape want;
  };
  // 1280 x 720 comes down to 640 x 360. The frame of 352 rows is below 360, so its output stays at
  // the mask's 256 x 144.
  const Case cases[] = {{1, 1280, 720, {360, 640, 1}}, {2, 1280, 720, {360, 640, 1}}, {1, 640, 352, {144, 256, 1}}};
  for (const Case& c : cases) {
    // Each case gets a new model, because a model keeps frames and masks between calls.
    Ref<TsxModel> m = graphtest::loadModel(graphtest::fixture("frame_segment256x144.tsx"));
    m->setOutputMode(c.mode, true);
    Ref<Tensor> out = run(*m, filled(c.c, c.d, 200, 0, 0), c.c, c.d);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->shape(), c.want) << c.mode << " " << c.c << "x" << c.d;
    EXPECT_EQ(out, m->finalOutput);
    // A uniform frame and mask stay uniform through the refinement.
    EXPECT_EQ(out->cpuRead<uint8_t>()[0], out->cpuRead<uint8_t>()[out->elementCount() - 1]);
  }
}

TEST(FramePipelineNetworks, BackgroundNetworksTakeTheDifferenceOrTheEstimate) {
  for (const char* name : {"frame_background4.tsx", "frame_background6.tsx"}) {
    Ref<TsxModel> m = graphtest::loadModel(graphtest::fixture(name));
    const bool estimate = std::string(name) == "frame_background6.tsx";
    // The difference image takes one extra channel, the colour estimate three.
    EXPECT_EQ(m->extraInputChannels, estimate ? 3 : 1) << name;
    const std::vector<uint8_t> f = filled(256, 144, 160, 40, 0);
    Ref<Tensor> first = run(*m, f, 256, 144);
    // Asked after the run, since the first frame makes this layer.
    ASSERT_TRUE(m->hasBackgroundLayer());
    // First run: the appended channels are all zero.
    EXPECT_EQ(first->cpuRead<uint8_t>()[0], logitToByte(estimate ? 5.0f : 1.0f)) << name;
    Ref<Tensor> bg = m->backgroundTensor();
    // Three channels for both networks, also where the network itself is given the one-channel
    // difference.
    EXPECT_EQ(bg->shape(), (Shape{144, 256, 3}));
  }
}

TEST(FramePipelineNetworks, DetectorsListTheirObjectsInFramePixels) {
  {
    Ref<TsxModel> m = graphtest::loadModel(graphtest::fixture("frame_detector5.tsx"));
    ASSERT_TRUE(m->isDetector());
    // Open input size: 360 rows, the width from the frame's aspect.
    std::vector<uint8_t> f = filled(640, 360, 0, 0, 0);
    // One red pixel at column 300, row 100. The 64 x 36 box expected below is centred on it: 268 +
    // 32 = 300 and 82 + 18 = 100.
    f[static_cast<size_t>((100 * 640 + 300) * 3)] = 255;
    std::vector<FrameDetection> list;
    // A detector returns no mask; its results come through the list.
    EXPECT_EQ(run(*m, f, 640, 360, &list), nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ((std::vector<int32_t>{list[0].x, list[0].y, list[0].width, list[0].height}),
              (std::vector<int32_t>{268, 82, 64, 36}));
    EXPECT_EQ(m->lastBoxes.size(), 1u);
  }
  {
    Ref<TsxModel> m = graphtest::loadModel(graphtest::fixture("frame_detector12.tsx"));
    std::vector<uint8_t> f = filled(640, 360, 0, 0, 0);
    f[static_cast<size_t>((10 * 640 + 10) * 3)] = 255;     // anchor 0
    // The + 1 selects the green byte, so this pixel lights another channel than the first one.
    f[static_cast<size_t>((300 * 640 + 600) * 3 + 1)] = 255;  // anchor 1
    std::vector<FrameDetection> list;
    run(*m, f, 640, 360, &list);
    ASSERT_EQ(list.size(), 2u);
    // The sum holds in whichever order the two objects are listed.
    EXPECT_NEAR(list[0].extra + list[1].extra, 3.0f, 1e-5);
  }
}
