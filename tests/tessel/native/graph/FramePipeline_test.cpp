/*
 * Drives the model's runFrame with small synthetic frames, a fake one-layer network and a clock
 * set by hand, and checks when the network runs and what comes back. The fake network turns red
 * into a known logit and records its input, so a test can follow a frame through conversion,
 * network, smoothing, refinement and scaling to the output. The model carries the previous frame,
 * mask, background estimate and timers from call to call, so the order of calls matters and the
 * clock has to be set before the call it applies to. Further tests compare worker counts,
 * declining back ends and reused pipelines with a plain or new pipeline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FakeAccelerator.h"
#include "GraphTestSupport.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/layers/BackgroundFill.h"
#include "tessel/native/layers/ChangeDetector.h"
#include "tessel/native/layers/InputTransform.h"
#include "tessel/native/layers/LogitToByte.h"

using namespace tessel;
using graphtest::failureOf;

namespace {

// A segmentation network stand-in: one logit a pixel from channel 0 of its
// input, (v - 128) / 32 + bias, where the bias can change between runs.  It
// records what it was given.  As a detector it answers `detectorChannels`
// channels with one strong anchor at cell (0, 0).
class MaskNet : public Layer {
 public:
  float bias = 0;
  int32_t runs = 0;
  // The answers to supportsUInt8Input and to setMode(2); together they decide in which form the
  // pipeline hands over a frame.
  bool takesBytes = false, takesMode2 = false;
  // The last mode asked for; -1 means that setMode was not called.
  int32_t modeSet = -1;
  // Zero makes this a segmentation network; another value is the channel count of the detector
  // output.
  int64_t detectorChannels = 0;
  // Shares the pipeline's tensor, whose contents a later frame may replace. lastValues is a copy
  // and keeps the values of the last run.
  Ref<Tensor> lastInput;
  std::vector<float> lastValues;

  std::string getName() const override { return "masknet"; }
  void getGraphInfo(GraphInfo& info) override {
    const Shape& in = info.inputShapes.at(0);
    info.outputShape = detectorChannels ? Shape{1, 1, detectorChannels} : Shape{in[0], in[1], 1};
    info.outputType = TensorType::f32;
  }
  bool supportsUInt8Input() const override { return takesBytes; }
  // Records the mode even when it refuses it. Mode 2 is refused unless takesMode2 is set; the
  // others are accepted.
  bool setMode(int32_t mode) override {
    modeSet = mode;
    return mode != 2 || takesMode2;
  }
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override {
    ++runs;
    lastInput = input;
    const int64_t h = input->shape()[0], w = input->shape()[1], c = input->shape()[2];
    lastValues.assign(static_cast<size_t>(h * w * c), 0);
    // Converts bytes to floats where needed, so the tests compare the same values for both input
    // types.
    input->readFloat32s(lastValues.data(), h * w * c);
    if (detectorChannels) {
      Ref<Tensor> out(new Tensor(TensorType::f32, Shape{1, 1, detectorChannels}));
      // One cell with raw values of zero. The sigmoid of 0 is 0.5, which gives the anchor its
      // score.
      std::vector<float> v(static_cast<size_t>(detectorChannels), 0.0f);
      v[0] = 0.0f;  // score 0.5
      out->writeFloat32s(v.data(), detectorChannels);
      return out;
    }
    // The offered buffer is used when its shape fits, otherwise a new one is made; after a change
    // of input size the old buffer would be too small or too large.
    Ref<Tensor> out = output && output->shape() == Shape{h, w, 1} ? output : Ref<Tensor>(new Tensor(TensorType::f32, Shape{h, w, 1}));
    float* o = out->cpuWrite<float>();
    // The input is interleaved, so pixel i has its channel 0 at i * c. A level of 160 gives (160 -
    // 128) / 32 = 1, and 20 gives -3.375, before the bias.
    for (int64_t i = 0; i < h * w; ++i) o[i] = (lastValues[static_cast<size_t>(i * c)] - 128.0f) / 32.0f + bias;
    return out;
  }
};

struct Pipeline {
  Ref<TsxModel> model{TsxModel::create(nullptr, nullptr)};
  // A plain pointer for looking into the layer. The Ref made in the constructor hands it to the
  // model, so it is valid while the model lives and must not be deleted here.
  MaskNet* net = new MaskNet;
  double clock = 0;
  // With build = false the outputs stay unset, which leaves the model in the state where runFrame
  // fails.
  explicit Pipeline(int32_t w = 16, int32_t h = 12, bool build = true) {
    model->addInputNode("input");
    model->addLayer(Ref<Layer>(net), "net", 0, -1);
    model->setInputSize(w, h);
    // Node 0 is the input and node 1 the fake network.
    if (build) model->setOutputLayers({1});
    // Time in seconds, read from the member at each call. The lambda holds this, so a Pipeline
    // must not be copied or moved.
    model->timeSource = [this] { return clock; };
  }
  Ref<Tensor> rgb(const std::vector<uint8_t>& frame, int32_t w, int32_t h, std::vector<FrameDetection>* list = nullptr) {
    return model->runFrame(frame.data(), nullptr, nullptr, 3, w, h, w * 3, list);
  }
};

// An RGB frame of w x h whose red and green channels are `level` (the
// network reads red, the change detector green) and blue a ramp.
std::vector<uint8_t> rgbFrame(int32_t w, int32_t h, uint8_t level) {
  std::vector<uint8_t> f(static_cast<size_t>(w * h * 3));
  // The ramp wraps after 256 pixels. It gives the frame some structure while red and green stay
  // uniform.
  for (size_t i = 0; i < f.size(); i += 3) f[i] = level, f[i + 1] = level, f[i + 2] = static_cast<uint8_t>(i / 3);
  return f;
}

// A copy, so it can be compared after a later call has written to the tensor's buffer.
std::vector<uint8_t> bytesOf(const Tensor& t) {
  const uint8_t* b = t.cpuRead<uint8_t>();
  return std::vector<uint8_t>(b, b + t.byteSize());
}

}  // namespace

TEST(FramePipeline, UnbuiltModelFailsAndChangesNothing) {
  Pipeline p(16, 12, false);
  const std::vector<uint8_t> f = rgbFrame(16, 12, 100);
  // The failure has to come before the model stores anything about the frame, or the next call
  // would compare with a frame that was not processed.
  EXPECT_EQ(failureOf([&] { p.rgb(f, 16, 12); }), "Model output is not built");
  EXPECT_EQ(p.model->lastWidth, 0);
  EXPECT_FALSE(p.model->frameTransform);
  EXPECT_EQ(p.net->runs, 0);
}

TEST(FramePipeline, FirstCallRunsAndResetsAnExistingDetector) {
  Pipeline p;
  ChangeDetector* d = ChangeDetector::create();
  p.model->changeDetector = d;
  // A value other than the 10 expected after the call, so that the reset by the first frame can be
  // seen.
  d->setThreshold(20);
  Ref<Tensor> mask = p.rgb(rgbFrame(16, 12, 160), 16, 12);
  EXPECT_EQ(p.net->runs, 1);
  EXPECT_EQ(d->threshold(), 10);
  EXPECT_FALSE(p.model->isFrameReused());
  EXPECT_EQ(p.model->getChangeLevel(), 0);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->type(), TensorType::u8);
  EXPECT_EQ(mask->shape(), (Shape{12, 16, 1}));
  // 16 x 12 = 192 pixels, each with the logit (160 - 128) / 32 = 1.
  EXPECT_EQ(bytesOf(*mask), std::vector<uint8_t>(192, logitToByte(1.0f)));
  // The returned tensor is the stored one itself, not a copy.
  EXPECT_EQ(mask, p.model->lastOutput);
}

TEST(FramePipeline, IdenticalFramesBothRunAndTheSecondMaskIsSmoothed) {
  Pipeline p;
  const std::vector<uint8_t> f = rgbFrame(16, 12, 160);
  Ref<Tensor> first = p.rgb(f, 16, 12);
  const uint8_t m1 = bytesOf(*first)[0];
  p.net->bias = -2;  // the network answers otherwise on the same frame
  p.clock = 0.04;
  Ref<Tensor> second = p.rgb(f, 16, 12);
  EXPECT_EQ(p.net->runs, 2);
  const uint8_t m2 = logitToByte(-1.0f);
  // The new mask moves just one hundredth of the way from m1 to m2, because the frame did not
  // change. The bias makes the network's second answer (160 - 128) / 32 - 2 = -1; without it both
  // masks would be equal and the smoothing could not be seen.
  const uint8_t smoothed = convertValue<uint8_t>(0.99f * static_cast<float>(m1 - m2) + m2);
  EXPECT_EQ(bytesOf(*second), std::vector<uint8_t>(192, smoothed));
  EXPECT_EQ(p.model->getChangeLevel(), 0);
}

TEST(FramePipeline, SkipIntervalsAndRefreshLimitDecideWhenTheNetworkRuns) {
  const std::vector<uint8_t> still = rgbFrame(16, 12, 160), moved = rgbFrame(16, 12, 20);
  {  // an unchanged scene below the skip threshold reuses the last mask
    Pipeline p;
    p.model->setSkipThreshold(5);
    Ref<Tensor> first = p.rgb(still, 16, 12);
    for (int i = 1; i <= 3; ++i) {
      p.clock = 0.1 * i;
      // Compares the references: a skipped call returns the very tensor of the first run.
      EXPECT_EQ(p.rgb(still, 16, 12), first);
      EXPECT_EQ(p.model->getSkippedFrames(), i);
      EXPECT_FALSE(p.model->isFrameReused());  // the last call that did not return early ran
    }
    EXPECT_EQ(p.net->runs, 1);
    p.clock = 0.5;
    p.rgb(moved, 16, 12);  // a big change runs it
    EXPECT_EQ(p.net->runs, 2);
    EXPECT_EQ(p.model->getSkippedFrames(), 0);
    EXPECT_GT(p.model->getChangeLevel(), 900);
  }
  {  // a minimum interval holds a big change back
    Pipeline p;
    // Set in milliseconds while the clock counts seconds. The calls at 0.2 to 0.8 s come too
    // early, and the one at exactly 1.0 s is allowed to run.
    p.model->setMinInterval(1000);
    p.rgb(still, 16, 12);
    for (int i = 1; i <= 4; ++i) {
      p.clock = 0.2 * i;
      p.rgb(moved, 16, 12);
      EXPECT_EQ(p.net->runs, 1) << i;
      // Unlike a frame skipped for lack of change, a frame held back by the interval is marked as
      // reused.
      EXPECT_TRUE(p.model->isFrameReused());
    }
    p.clock = 1.0;
    p.rgb(moved, 16, 12);
    EXPECT_EQ(p.net->runs, 2);
  }
  {  // a maximum interval runs it whatever the thresholds say
    Pipeline p;
    // With this threshold the unchanged scene would be skipped for good, so the later runs come
    // from the maximum interval alone.
    p.model->setSkipThreshold(5);
    p.model->setMaxInterval(2000);
    std::vector<int> runs;
    for (int i = 0; i <= 8; ++i) {
      p.clock = 0.5 * i;
      p.rgb(still, 16, 12);
      runs.push_back(p.net->runs);
    }
    // The calls are 0.5 s apart, so two seconds have passed at call 4 and again at call 8, counted
    // from the last run.
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3}));
  }
  {  // refreshes between runs, at most ten in a row
    Pipeline p;
    p.model->setRerunThreshold(2000);  // level + background level never above
    p.model->setRefreshThreshold(1);
    p.model->setOutputMode(1, false);
    p.rgb(still, 16, 12);
    int refreshes = 0;
    // Ends as soon as the network has run again, so partialCount is read right after that run. The
    // bound of 12 stops the loop if it does not run.
    for (int i = 1; i <= 12 && p.net->runs == 1; ++i) {
      p.clock = 0.1 * i;
      p.rgb(moved, 16, 12);  // changed against the frame of the last run
      if (p.net->runs == 1) ++refreshes;
    }
    // Calls 1 to 11 leave the network alone; call 12 runs it and sets the count back to zero.
    EXPECT_EQ(refreshes, 11);
    EXPECT_EQ(p.net->runs, 2);
    EXPECT_EQ(p.model->partialCount, 0);
  }
}

TEST(FramePipeline, AnotherFrameSizeOrFormatRebuildsAndRuns) {
  Pipeline p;
  p.model->setSkipThreshold(5);
  p.rgb(rgbFrame(16, 12, 160), 16, 12);
  // Holding the old layer keeps its address taken, so the comparison below cannot be equal by
  // chance.
  Ref<Layer> transform = p.model->frameTransform;
  p.clock = 0.1;
  // The level is the same 160, so with the skip threshold set it is the new size that brings about
  // the run.
  p.rgb(rgbFrame(20, 10, 160), 20, 10);
  EXPECT_EQ(p.net->runs, 2);
  EXPECT_NE(p.model->frameTransform, transform);
  EXPECT_EQ(p.model->lastWidth, 20);
  const std::vector<uint8_t> bgr = rgbFrame(20, 10, 160);
  // The same bytes, size and time with format 1 in place of 3: the format alone must lead to a
  // run. The stride is 20 * 3 = 60.
  p.model->runFrame(bgr.data(), nullptr, nullptr, 1, 20, 10, 60, nullptr);
  EXPECT_EQ(p.net->runs, 3);
  EXPECT_EQ(p.model->lastFormat, 1);
  EXPECT_EQ(failureOf([&] { p.model->runFrame(bgr.data(), nullptr, nullptr, 1, 0, 10, 60, nullptr); }),
            "runFrame - bad frame size");
}

TEST(FramePipeline, OutputSizeFollowsTheModeTheFrameAndTheLimits) {
  Pipeline p;
  // Stands in for the mask of a run, since outputSize compares the frame with the last output's
  // 256 x 144.
  p.model->lastOutput = new Tensor(TensorType::u8, Shape{144, 256, 1});
  struct Case {
    int32_t mode, c, d, maxW, maxH, W, H;
  };
  // Mode 1 brings 1920 x 1080 to 360 rows, 1920 * 360 / 1080 = 640 columns, which the width limit
  // of 960 leaves alone. Mode 2 halves, 600 x 400 to 300 x 200. Mode 3 keeps the frame's size up
  // to the limits: a width of 960 would give 540 rows, the height limit of 400 is tighter, and
  // 1920 * 400 / 1080 = 711. A limit of 0 is no limit.
  const Case cases[] = {
      {1, 1280, 720, 0, 0, 640, 360}, {2, 1280, 720, 0, 0, 640, 360}, {1, 640, 352, 0, 0, 256, 144},
      {3, 1280, 720, 0, 0, 1280, 720}, {1, 1920, 1080, 960, 0, 640, 360}, {3, 1920, 1080, 960, 400, 711, 400},
      {2, 600, 400, 0, 0, 300, 200}, {2, 400, 360, 0, 0, 256, 144},  // halves below the mask: mask size
  };
  for (const Case& c : cases) {
    p.model->outputMode = c.mode;
    p.model->setMaxOutputSize(c.maxW, c.maxH);
    int32_t W = 0, H = 0;
    p.model->outputSize(c.c, c.d, W, H);
    EXPECT_EQ((std::vector<int32_t>{W, H}), (std::vector<int32_t>{c.W, c.H})) << c.mode << " " << c.c << "x" << c.d;
  }
}

TEST(FramePipeline, SettingsAndQueries) {
  Pipeline p;
  EXPECT_EQ(p.model->detectionThreshold, std::pow(0.895, 0.25));
  // Zero and negative values select the default, the fourth root of 0.895; 50 gives the fourth
  // root of 0.495.
  EXPECT_EQ(p.model->setDetectionThreshold(0), std::pow(0.895, 0.25));
  EXPECT_EQ(p.model->setDetectionThreshold(-3), std::pow(0.895, 0.25));
  EXPECT_EQ(p.model->setDetectionThreshold(50), std::pow(0.495, 0.25));
  // The low byte counts: 0x102 gives 2 and 0x100 gives 0.
  EXPECT_EQ(p.model->setAlwaysDetect(0x102), 2);
  EXPECT_TRUE(p.model->alwaysDetect);
  EXPECT_EQ(p.model->setAlwaysDetect(0x100), 0);
  EXPECT_EQ(p.model->getChangeCountdown(), 0);
  p.model->setMinInterval(250);
  EXPECT_EQ(p.model->minInterval, 0.25);
  p.model->setFlags(0x120);
  EXPECT_EQ(p.model->getFlags(), 0x120);
  // The transform exists only once a frame has been through, and the next lines need one.
  p.rgb(rgbFrame(16, 12, 1), 16, 12);
  p.model->setImageFormat(2);
  EXPECT_EQ(static_cast<InputTransform*>(p.model->frameTransform.get())->colourMatrix(), 2);
  // The transform refuses the value before the model stores it, so imageFormat is still 2
  // afterwards.
  EXPECT_EQ(failureOf([&] { p.model->setImageFormat(5); }), "InputTransform - bad colour matrix 5");
  EXPECT_EQ(p.model->imageFormat, 2);
  // Off is already the setting, so this call changes nothing and must not raise the flag.
  p.model->setUpsampleToFrame(false);
  EXPECT_FALSE(p.model->settingsChanged);
  p.model->setOutputMode(0, true);
  EXPECT_TRUE(p.model->settingsChanged);
  EXPECT_EQ(p.model->hardness, 4.0);
  EXPECT_TRUE(p.model->previousFrame);  // same mode: nothing dropped
  // Another mode drops the previous frame, while the call above with the unchanged mode 0 kept it.
  p.model->setOutputMode(2, false);
  EXPECT_FALSE(p.model->previousFrame);
}

TEST(FramePipeline, PlanarAndPackedLumaChromaFramesReachTheNetworkAsRgb) {
  // Grey Y 100 with neutral chroma in NV12, I420 and YUY2.
  const int32_t w = 16, h = 12;
  // Room for 192 luma bytes and 192 more, of which the chroma of both planar formats uses 96. With
  // chroma at 128 the colours cancel, so R, G and B all equal Y = 100.
  std::vector<uint8_t> planes(static_cast<size_t>(w * h * 2), 128);
  std::fill(planes.begin(), planes.begin() + w * h, 100);
  std::vector<uint8_t> yuy2(static_cast<size_t>(w * h * 2));
  // Luma and chroma alternate in YUY2, two bytes a pixel, hence the stride of 2 * w below.
  for (size_t i = 0; i < yuy2.size(); i += 2) yuy2[i] = 100, yuy2[i + 1] = 128;
  struct Case {
    int32_t format, stride;
    const uint8_t *p0, *p1, *p2;
  };
  // NV12 has one interleaved chroma plane after the luma; I420 has two of w * h / 4 = 48 bytes
  // each, the second right behind the first.
  const Case cases[] = {{2, w, planes.data(), planes.data() + w * h, nullptr},
                        {5, w, planes.data(), planes.data() + w * h, planes.data() + w * h + w * h / 4},
                        {4, 2 * w, yuy2.data(), nullptr, nullptr}};
  for (const Case& c : cases) {
    Pipeline p;
    p.net->takesBytes = true;
    p.model->runFrame(c.p0, c.p1, c.p2, c.format, w, h, c.stride, nullptr);
    EXPECT_EQ(p.net->lastInput->shape(), (Shape{12, 16, 3})) << c.format;
    EXPECT_EQ(p.net->lastValues, std::vector<float>(16 * 12 * 3, 100.0f)) << c.format;
  }
}

TEST(FramePipeline, LumaChromaFramesReachTheNetworkAsRgbUnlessItTakesPackedBytes) {
  const int32_t w = 16, h = 12;
  std::vector<uint8_t> nv12(static_cast<size_t>(w * h * 3 / 2), 128);
  for (int32_t i = 0; i < w * h; ++i) nv12[static_cast<size_t>(i)] = 100;
  // Captures nv12 by reference, so the chroma byte changed in the second block is seen by the
  // later ones too.
  const auto run = [&](Pipeline& p) {
    p.model->runFrame(nv12.data(), nv12.data() + w * h, nullptr, 2, w, h, w, nullptr);
  };
  {
    Pipeline p;
    run(p);
    // A network that takes no bytes gets floats, and without flags they keep the range of 0 to
    // 255.
    EXPECT_EQ(p.net->lastInput->type(), TensorType::f32);
    EXPECT_EQ(p.net->lastValues[0], 100.0f);  // R of grey Y 100
    EXPECT_EQ(p.net->modeSet, 0);
  }
  {
    Pipeline p;
    p.net->takesBytes = p.net->takesMode2 = true;
    nv12[w * h] = 140;  // U of the first pixel pair
    run(p);
    // With bytes and mode 2 both accepted, the frame is not converted to RGB: the three channels
    // are Y, U and V.
    EXPECT_EQ(p.net->modeSet, 2);
    EXPECT_EQ(p.net->lastInput->type(), TensorType::u8);
    EXPECT_EQ((std::vector<float>(p.net->lastValues.begin(), p.net->lastValues.begin() + 3)),
              (std::vector<float>{100, 140, 128}));
  }
  {
    Pipeline p;
    p.net->takesBytes = p.net->takesMode2 = true;
    // This flag keeps mode 2 from being used although the network would accept it; the input is
    // still bytes, but RGB.
    p.model->setFlags(0x20);
    run(p);
    EXPECT_EQ(p.net->modeSet, 0);
    EXPECT_EQ(p.net->lastInput->type(), TensorType::u8);
    EXPECT_NE(p.net->lastValues[1], 140.0f);  // RGB, not packed Y, U, V
  }
  {
    Pipeline p;
    p.net->takesBytes = true;
    // The flag asks for scaled floats and prevails over the network's support for bytes. Red
    // depends on Y and V, not on the changed U, so it is still 100 before the division.
    p.model->setFlags(0x80);
    p.model->unitRangeInput = true;
    run(p);
    EXPECT_EQ(p.net->lastInput->type(), TensorType::f32);
    EXPECT_EQ(p.net->lastValues[0], 100.0f / 255.0f);
  }
  {
    Pipeline p;
    p.model->setFlags(0x80);
    run(p);
    // Without unitRangeInput the flag maps 0 to 255 onto -1 to 1, so 100 becomes about -0.216.
    EXPECT_EQ(p.net->lastValues[0], (100.0f - 127.5f) / 127.5f);
  }
}

TEST(FramePipeline, BackgroundInputIsAppendedAndUpdatedAfterTheRun) {
  const std::vector<uint8_t> f = rgbFrame(16, 12, 160);
  // One extra channel is the difference image, three are the estimate itself.
  for (int32_t extra : {1, 3}) {
    Pipeline p;
    p.model->extraInputChannels = extra;
    // Makes the fill take over the frame whatever the mask says, which gives the estimate a known
    // value after one run.
    p.model->setFlags(0x100);
    EXPECT_FALSE(p.model->hasBackgroundLayer());
    EXPECT_EQ(p.model->backgroundTensor(), nullptr);
    p.rgb(f, 16, 12);
    ASSERT_TRUE(p.model->hasBackgroundLayer());
    // The estimate as it stood before this run: all zero.
    EXPECT_EQ(p.net->lastInput->shape(), (Shape{12, 16, 3 + extra}));
    // Channels 0 to 2 are the colours, so value 3 is the first appended channel of the first
    // pixel.
    EXPECT_EQ(p.net->lastValues[3], 0.0f);
    auto* fill = static_cast<BackgroundFill*>(p.model->backgroundFill.get());
    // Held, so a new layer cannot take the old one's address.
    const auto oldFill = p.model->backgroundFill;
    EXPECT_TRUE(fill->forceBackground());
    // Forced, the fill run copied the whole frame: the estimate is the frame
    // and the difference image 0.
    Ref<Tensor> bg = p.model->backgroundTensor();
    ASSERT_TRUE(bg);
    EXPECT_EQ(bg->type(), TensorType::u8);
    EXPECT_EQ(bg->shape(), (Shape{12, 16, 3}));
    const std::vector<uint8_t> bytes = bytesOf(*bg);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3)),
              extra == 3 ? (std::vector<uint8_t>{160, 160, 0}) : (std::vector<uint8_t>{0, 0, 0}));
    // The next network input carries the estimate of the previous run.
    p.clock = 0.1;
    p.rgb(f, 16, 12);
    // The estimate's red is 160 after the first run; the difference image is 0, as frame and
    // estimate were equal.
    EXPECT_EQ(p.net->lastValues[3], extra == 3 ? 160.0f : 0.0f);
    // A new epoch restarts the estimate.
    p.model->setBackgroundEpoch(1);
    p.clock = 0.2;
    p.rgb(f, 16, 12);
    // The layer is replaced rather than cleared, and the network sees zeros again as on the first
    // frame.
    EXPECT_NE(p.model->backgroundFill.get(), fill);
    EXPECT_EQ(p.net->lastValues[3], 0.0f);
    EXPECT_EQ(p.net->runs, 3);
  }
}

TEST(FramePipeline, DetectorDecodesAfterRunsAndCopiesTheListOnReuse) {
  Pipeline p(64, 64);
  p.net->detectorChannels = 5;
  // The network is added by hand here, so the model has to be told that its output is a
  // detector's.
  p.model->multiChannelOutput = true;
  p.model->setSkipThreshold(5);
  p.model->setDetectionThreshold(1);  // |0.5 x 0.01|^0.25, about 0.27
  std::vector<FrameDetection> list;
  const std::vector<uint8_t> f = rgbFrame(64, 64, 10);
  EXPECT_EQ(p.rgb(f, 64, 64, &list), nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(p.model->lastBoxes.size(), 1u);
  // Emptied, so that the entry found below must come from the second call.
  list.clear();
  p.clock = 0.1;
  // The unchanged frame is skipped and the network does not run, yet the caller still gets the
  // stored box.
  p.model->setAlwaysDetect(1);
  p.rgb(f, 64, 64, &list);
  EXPECT_EQ(p.net->runs, 1);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(p.model->getSkippedFrames(), 1);
}

TEST(FramePipeline, DetectorWorkWidthFollowsTheFrameWhenTheInputSizeIsOpen) {
  // A width of 0 leaves the width open; the height stays fixed at 96.
  Pipeline p(0, 96);
  p.net->detectorChannels = 5;
  p.model->multiChannelOutput = true;
  std::vector<FrameDetection> list;
  const std::vector<uint8_t> f = rgbFrame(160, 90, 10);
  p.rgb(f, 160, 90, &list);
  // (96 x 160 / 90 + 3) rounded down to a multiple of 4.
  EXPECT_EQ(p.net->lastInput->shape(), (Shape{96, 172, 3}));
}

TEST(FramePipeline, OutputSizePathRefinesAtOutputSizeAndUpsamplesToTheFrame) {
  Pipeline p;
  p.net->takesBytes = true;  // the network's frame serves as the output frame
  p.model->setOutputMode(1, true);
  const std::vector<uint8_t> f = rgbFrame(32, 24, 160);
  Ref<Tensor> out = p.rgb(f, 32, 24);
  // Frame below 360 rows: the output stays at mask size, from the frame
  // at network size.
  EXPECT_EQ(out, p.model->finalOutput);
  EXPECT_EQ(out->shape(), (Shape{12, 16, 1}));
  // Both names refer to one tensor: at mask size the bytes made for the network are used again and
  // no second conversion is needed.
  EXPECT_EQ(p.model->outputFrame, p.model->previousFrame);
  EXPECT_EQ(static_cast<const Layer*>(p.model->alphaRefine.get())->getName(), "OutputUpdate");

  Pipeline up;
  up.model->setUpsampleToFrame(true);
  // The frame is smaller than 360 rows, so the mask stays 16 x 12 until this last step brings it
  // to 32 x 24.
  Ref<Tensor> full = up.rgb(f, 32, 24);
  EXPECT_EQ(full->shape(), (Shape{24, 32, 1}));
  EXPECT_EQ(full, up.model->finalOutput);
}

TEST(FramePipeline, ThePreviousFrameIsNeverOverwrittenByTheNextConversion) {
  Pipeline p;
  p.model->setMinInterval(10000);  // the network runs on the first call only
  p.rgb(rgbFrame(16, 12, 160), 16, 12);
  // Copied before the next calls, as the kept frame is what the change detector compares with. If
  // a conversion wrote into it, a moving scene would be compared with itself.
  const std::vector<uint8_t> kept = bytesOf(*p.model->previousFrame);
  for (int i = 1; i <= 4; ++i) {
    // The times stay far below the 10 s interval, so the kept frame remains that of the first
    // call.
    p.clock = 0.1 * i;
    p.rgb(rgbFrame(16, 12, static_cast<uint8_t>(10 * i)), 16, 12);
    EXPECT_EQ(bytesOf(*p.model->previousFrame), kept) << i;
  }
  EXPECT_EQ(p.net->runs, 1);
  // A spare buffer that is the kept frame itself is reported and not used:
  // the transform makes a fresh buffer.
  Ref<Tensor> previous = p.model->previousFrame;
  // Puts the kept frame into both places a conversion could take its buffer from: the transform's
  // cached output and the spare frame.
  p.model->frameTransform->exchangeOutput(previous);
  p.model->spareFrame = previous;
  // Capturing starts just before the one call that is expected to print.
  testing::internal::CaptureStdout();
  p.clock = 1;
  p.rgb(rgbFrame(16, 12, 200), 16, 12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Input overwrite error\n");
  EXPECT_EQ(bytesOf(*previous), kept);
  EXPECT_NE(p.model->frameTransform->getCachedOutput(), previous);
}

namespace {
// A back end that declines every layer and counts what it is asked.
class CountingBackEnd : public graphtest::FakeAccelerator {
 public:
  // The counts tell how often a layer was offered. Returning null from the create calls declines
  // it and leaves the work to the processor layer.
  int32_t makeCurrentCalls = 0, transformOffers = 0, filterOffers = 0, updateOffers = 0;
  void makeCurrent() override { ++makeCurrentCalls; }
  Layer* createInputTransform(int32_t, int32_t, int32_t, int32_t, bool, bool, int32_t) override {
    ++transformOffers;
    return nullptr;
  }
  Layer* createOutputFilter(int32_t, int32_t, int32_t) override {
    ++filterOffers;
    return nullptr;
  }
  Layer* createOutputUpdate(int32_t, int32_t, bool) override {
    ++updateOffers;
    return nullptr;
  }
};
}  // namespace

TEST(FramePipeline, BackEndsAreAskedFirstAndTheirRefusalsLeaveProcessorLayers) {
  Pipeline p;
  auto* image = new CountingBackEnd;
  // One back end for images and another for the network, so the counts show which of them was
  // asked for which layer.
  p.model->imageAccelerator = image;
  // The network back end names the image back end.
  struct Named : CountingBackEnd {
    Accelerator* images = nullptr;
    Accelerator* getImageAccelerator() override { return images; }
  };
  auto* named = new Named;
  named->images = image;
  p.model->accelerator = named;
  p.model->setOutputMode(1, false);
  // Two frames, as the smoothing needs a previous mask. The counts below cover both calls.
  p.rgb(rgbFrame(16, 12, 160), 16, 12);
  p.clock = 0.1;
  Ref<Tensor> second = p.rgb(rgbFrame(16, 12, 160), 16, 12);
  // Once for each frame, while the offers are not repeated on the second: the layers made for the
  // first frame are kept.
  EXPECT_EQ(named->makeCurrentCalls, 2);
  EXPECT_EQ(image->transformOffers, 2);  // the frame and the output-size transform
  EXPECT_EQ(named->transformOffers, 1);  // the network's own transform: the back ends differ
  EXPECT_EQ(named->filterOffers, 1);
  // One offer for the smoothing and one for the refinement.
  EXPECT_EQ(named->updateOffers, 2);
  EXPECT_EQ(p.model->alphaUpdate->getName(), "OutputUpdate");
  EXPECT_EQ(p.model->alphaRefine->getName(), "OutputUpdate");
  EXPECT_EQ(p.model->outputFilter->getName(), "OutputFilter");
  EXPECT_EQ(p.model->networkTransform->getName(), "InputTransform");
  // The same results as without back ends.
  Pipeline plain;
  plain.model->setOutputMode(1, false);
  plain.rgb(rgbFrame(16, 12, 160), 16, 12);
  plain.clock = 0.1;
  // Declining must not change the result, so the second masks of both pipelines have to agree byte
  // for byte.
  EXPECT_EQ(bytesOf(*plain.rgb(rgbFrame(16, 12, 160), 16, 12)), bytesOf(*second));
}

TEST(FramePipeline, BackEndsThatDeclineLeaveTheProcessorLayers) {
  Pipeline p;
  auto* acc = new graphtest::FakeAccelerator;
  // The same back end in both roles. Unlike in the test above, the frame's transform then serves
  // the network too and no separate one is made.
  p.model->accelerator = acc;
  p.model->imageAccelerator = acc;
  p.model->setOutputMode(1, false);
  p.rgb(rgbFrame(16, 12, 160), 16, 12);
  p.clock = 0.1;
  p.rgb(rgbFrame(16, 12, 160), 16, 12);
  EXPECT_EQ(p.model->alphaUpdate->getName(), "OutputUpdate");
  EXPECT_EQ(p.model->outputFilter->getName(), "OutputFilter");
  EXPECT_EQ(p.model->frameTransform->getName(), "InputTransform");
  EXPECT_FALSE(p.model->networkTransform);
}

TEST(FramePipeline, WorkerCountsGiveIdenticalResultsOverASequence) {
  const int32_t w = 24, h = 18;
  // A lit wall with a moving bright block, a lasting change on the left from
  // frame 15 and blue-first frames from frame 30.
  const auto frameAt = [&](int n) {
    std::vector<uint8_t> f(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The wall lies between 70 and 82, so adding 60 stays at or below 142 and does not
        // overflow.
        uint8_t v = static_cast<uint8_t>(70 + 3 * ((x * 7 + y * 3 + n) % 5));
        if (n >= 15 && x < 6) v = static_cast<uint8_t>(v + 60);
        // The block is five columns wide and starts again on the left after 24 frames; near the
        // right edge it is cut off, at n = 22 to columns 22 and 23.
        if (x >= n % w && x < n % w + 5 && y >= 5 && y < 12) v = 230;
        const size_t i = static_cast<size_t>((y * w + x) * 3);
        f[i] = v, f[i + 1] = v, f[i + 2] = static_cast<uint8_t>(v / 2);
      }
    return f;
  };
  std::vector<std::vector<std::vector<uint8_t>>> results;
  for (int32_t workers : {1, 2, 4}) {
    Pipeline p;
    p.model->frameWorkerPool = WorkerPool::create(workers);
    p.model->extraInputChannels = 1;
    p.model->setOutputMode(1, true);
    // The three thresholds are chosen so that the sequence holds both runs and frames without a
    // run; the checks after the loop make sure of it.
    p.model->setSkipThreshold(20);
    p.model->setRefreshThreshold(5);
    p.model->setRerunThreshold(300);
    std::vector<std::vector<uint8_t>> seen;
    for (int n = 0; n < 40; ++n) {
      p.clock = 0.04 * n;
      const std::vector<uint8_t> f = frameAt(n);
      // From frame 30 the format changes to 1 while the size stays, so the sequence also covers
      // the rebuild in the middle of a run.
      Ref<Tensor> out = p.model->runFrame(f.data(), nullptr, nullptr, n < 30 ? 3 : 1, w, h, w * 3, nullptr);
      seen.push_back(bytesOf(*out));
      seen.push_back(bytesOf(*p.model->backgroundTensor()));
      // The run count, at most 40, and the low byte of the change level. They show a different
      // decision even where the masks happen to be equal.
      seen.push_back({static_cast<uint8_t>(p.net->runs), static_cast<uint8_t>(p.model->getChangeLevel() & 0xff)});
    }
    EXPECT_GT(p.net->runs, 3);
    EXPECT_LT(p.net->runs, 40);
    results.push_back(std::move(seen));
  }
  // One worker is the reference for two and four.
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

TEST(FramePipeline, BackgroundTensorIsInterleavedBytesForEveryKindOfEstimate) {
  // Two pixels; the first run copies frame 1 (mask clear), the second keeps
  // it under a full mask, so the difference image holds |frame 1 - frame 2|.
  const std::vector<float> frame1{10.7f, 20, 300.5f, 1, 2, 3}, frame2{0, 20, 30, 1, 9, 3};
  struct Case {
    bool planar, isFloat;
    int32_t mode;
    std::vector<uint8_t> want;
  };
  // With one channel the largest difference of a pixel shows. For bytes that is the largest of |10
  // - 0|, |20 - 20| and |44 - 30|, so 14, and |2 - 9| = 7 for the second pixel. For floats |300.5
  // - 30| = 270.5 is clamped to 255.
  const Case cases[] = {
      {true, true, 3, {10, 20, 44, 1, 2, 3}},           // planes truncated, low byte
      {true, false, 3, {10, 20, 44, 1, 2, 3}},          // byte planes reordered
      {false, true, 1, {255, 255, 255, 7, 7, 7}},       // one channel: clamped, repeated
      {false, false, 1, {14, 14, 14, 7, 7, 7}},         // one byte channel repeated
  };
  for (const Case& c : cases) {
    Pipeline p;
    // The third argument follows the layout: a row of two pixels has 2 values in a plane and 6
    // when interleaved.
    Ref<BackgroundFill> fill(BackgroundFill::create(2, 1, c.planar ? 2 : 6, 3, c.planar, c.isFloat, c.mode));
    const auto frame = [&](const std::vector<float>& v) {
      std::vector<float> ordered = v;
      // Two pixels R G B, R G B become the planes R R, G G, B B.
      if (c.planar) ordered = {v[0], v[3], v[1], v[4], v[2], v[5]};
      Ref<Tensor> t(new Tensor(c.isFloat ? TensorType::f32 : TensorType::u8, Shape{1, 2, 3}));
      const uint8_t layout = c.planar ? LayoutNchw : LayoutNhwc;
      if (c.isFloat) {
        std::memcpy(t->cpuWrite(layout), ordered.data(), 6 * sizeof(float));
      } else {
        uint8_t* b = t->cpuWrite<uint8_t>(layout);
        for (size_t i = 0; i < 6; ++i) b[i] = convertValue<uint8_t>(ordered[i]);
      }
      return t;
    };
    Ref<Tensor> clear(new Tensor(TensorType::u8, Shape{1, 2}));
    clear->zero();
    Ref<Tensor> full(new Tensor(TensorType::u8, Shape{1, 2}));
    full->fillRange(255, 0, 2);
    fill->runPair(frame(frame1), nullptr, clear);
    fill->runPair(frame(frame2), nullptr, full);
    // Put in directly, as backgroundTensor needs the layer and not a frame run.
    p.model->backgroundFill = fill;
    Ref<Tensor> bg = p.model->backgroundTensor();
    ASSERT_TRUE(bg);
    EXPECT_EQ(bg->shape(), (Shape{1, 2, 3}));
    EXPECT_EQ(bytesOf(*bg), c.want) << c.planar << c.isFloat;
  }
}

TEST(FramePipeline, AnOutputSizeLimitChangedBetweenRunsTakesEffectAtTheNextRun) {
  // 64 x 360 frames into a 16 x 12 network: mode 3 keeps the frame's size,
  // a height limit of 12 brings the output down to the mask's (the network
  // frame then serves as the output frame), 180 to 32 x 180.  Brought to
  // the frame, every result is 64 x 360 again.
  struct Step {
    int32_t maxHeight;
    Shape output;
  };
  // A limit of 0 is none. For 180 the width follows the aspect, 64 * 180 / 360 = 32. For 12 it
  // would be 2, below the mask's 16, so the mask's size is taken. The last step goes back to the
  // first size, which buffers kept from the smaller ones would not fit.
  const Step steps[] = {{0, Shape{360, 64, 1}}, {12, Shape{12, 16, 1}}, {180, Shape{180, 32, 1}}, {0, Shape{360, 64, 1}}};
  const std::vector<uint8_t> f = rgbFrame(64, 360, 160);
  for (bool toFrame : {false, true}) {
    Pipeline p;
    p.net->takesBytes = true;
    p.model->setOutputMode(3, false);
    p.model->setUpsampleToFrame(toFrame);
    for (size_t i = 0; i < std::size(steps); ++i) {
      p.model->setMaxOutputSize(0, steps[i].maxHeight);
      p.clock = 0.1 * static_cast<double>(i);
      Ref<Tensor> out;
      // Catches a failure and gives its text, so the message and the step are reported; an empty
      // string means none.
      EXPECT_EQ(failureOf([&] { out = p.rgb(f, 64, 360); }), "") << toFrame << " " << i;
      ASSERT_TRUE(out) << i;
      EXPECT_EQ(out->shape(), toFrame ? (Shape{360, 64, 1}) : steps[i].output) << toFrame << " " << i;
      // The output frame has the size before the result is brought to the frame, so it is the same
      // in both passes.
      EXPECT_EQ(p.model->outputFrame->shape(), (Shape{steps[i].output[0], steps[i].output[1], 3})) << i;
    }
    // No skip threshold is set, so each of the four steps runs the network.
    EXPECT_EQ(p.net->runs, 4);
  }
}

TEST(FramePipeline, SkippedFramesAnswerTheResultOfTheLastRun) {
  // An unchanged 32 x 24 scene into a 16 x 12 network: the frames after the
  // first are skipped and answer what the run answered, brought to the
  // frame or not.
  struct Case {
    int32_t outputMode;
    bool toFrame;
    Shape result;
  };
  // The frame has 24 rows, fewer than 360, so even mode 3 stays at the mask's size unless the
  // result is brought to the frame.
  const Case cases[] = {{0, false, Shape{12, 16, 1}},
                        {0, true, Shape{24, 32, 1}},
                        {3, false, Shape{12, 16, 1}},
                        {3, true, Shape{24, 32, 1}}};
  const std::vector<uint8_t> f = rgbFrame(32, 24, 160);
  for (const Case& c : cases) {
    Pipeline p;
    p.net->takesBytes = true;
    p.model->setSkipThreshold(5);
    p.model->setOutputMode(c.outputMode, false);
    p.model->setUpsampleToFrame(c.toFrame);
    Ref<Tensor> first = p.rgb(f, 32, 24);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->shape(), c.result) << c.outputMode << " " << c.toFrame;
    // Copied now, since the skipped calls may answer with the same tensor.
    const std::vector<uint8_t> bytes = bytesOf(*first);
    for (int i = 1; i <= 2; ++i) {
      p.clock = 0.1 * i;
      Ref<Tensor> again = p.rgb(f, 32, 24);
      EXPECT_EQ(p.model->getSkippedFrames(), i);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->shape(), c.result) << c.outputMode << " " << c.toFrame << " " << i;
      EXPECT_EQ(bytesOf(*again), bytes) << c.outputMode << " " << c.toFrame << " " << i;
    }
    EXPECT_EQ(p.net->runs, 1);
  }
}

TEST(FramePipeline, AFrameOfAnotherSizeGivesWhatANewPipelineGives) {
  // After a frame of another size the pipeline keeps nothing that shapes
  // the result: each call answers what a pipeline made for it answers.
  struct Size {
    int32_t w, h;
  };
  // Sizes on both sides of 360 rows, one smaller than the others in both directions, and 64 x 360
  // a second time, so that something kept from its first use would show.
  const Size sizes[] = {{64, 360}, {48, 400}, {30, 20}, {64, 360}, {96, 362}};
  struct Mode {
    int32_t outputMode;
    bool toFrame;
    int32_t background;  // extra input channels
  };
  const Mode modes[] = {{0, false, 0}, {0, true, 0}, {1, false, 0}, {2, true, 0},
                        {3, false, 0}, {3, true, 0}, {0, false, 1}, {3, true, 3}};
  const auto frameOf = [](const Size& s) {
    std::vector<uint8_t> f(static_cast<size_t>(s.w * s.h * 3));
    // An uneven pattern, as on a uniform frame a wrong scale or position would give the same mask.
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 37 + i / 7) % 251);
    return f;
  };
  for (const Mode& m : modes) {
    // Lives through all the sizes of a mode, while fresh below is made anew for each one.
    Pipeline p;
    p.model->extraInputChannels = m.background;
    p.model->setOutputMode(m.outputMode, true);
    p.model->setUpsampleToFrame(m.toFrame);
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const std::vector<uint8_t> f = frameOf(sizes[i]);
      // The time moves on for the reused pipeline and stays 0 for the new one, so neither the
      // intervals nor the smoothing may depend on what came before the change of size.
      p.clock = 0.1 * static_cast<double>(i);
      Ref<Tensor> got = p.rgb(f, sizes[i].w, sizes[i].h);
      Pipeline fresh;
      fresh.model->extraInputChannels = m.background;
      fresh.model->setOutputMode(m.outputMode, true);
      fresh.model->setUpsampleToFrame(m.toFrame);
      Ref<Tensor> want = fresh.rgb(f, sizes[i].w, sizes[i].h);
      ASSERT_TRUE(got && want) << i;
      EXPECT_EQ(got->shape(), want->shape()) << m.outputMode << " " << m.toFrame << " " << i;
      EXPECT_EQ(bytesOf(*got), bytesOf(*want)) << m.outputMode << " " << m.toFrame << " " << i;
      if (m.background) {
        // Includes the appended channels, so an estimate left over from the previous size would
        // show here even if the mask did not change.
        EXPECT_EQ(p.net->lastValues, fresh.net->lastValues) << m.background << " " << i;
        EXPECT_EQ(bytesOf(*p.model->backgroundTensor()), bytesOf(*fresh.model->backgroundTensor())) << i;
      }
    }
  }
}
