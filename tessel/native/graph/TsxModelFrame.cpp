// The frame pipeline of a model: input transform, the run-or-reuse
// decision, the background input, the mask's smoothing, output size,
// refinement and up-sampling, and the detector path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "tessel/native/graph/LogitsLayerFactory.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/layers/BackgroundFill.h"
#include "tessel/native/layers/ChangeDetector.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/FrameLayer.h"
#include "tessel/native/layers/ImageFormats.h"
#include "tessel/native/layers/InputTransform.h"
#include "tessel/native/layers/OutputFilter.h"
#include "tessel/native/layers/OutputUpdate.h"
#include "tessel/native/layers/UpSampling2D.h"

namespace tessel {

namespace {

bool isLumaChromaFrame(int32_t format) {
  return format == FormatNv12 || format == FormatYuy2 || format == FormatI420 || format == FormatNv21 ||
         format == FormatUyvy;
}

// Shapes are [height, width, ...], and a dimension the tensor lacks counts as 1.
int32_t widthOf(const Tensor& t) { return t.dims() > 1 ? static_cast<int32_t>(t.shape()[1]) : 1; }
int32_t heightOf(const Tensor& t) { return t.dims() > 0 ? static_cast<int32_t>(t.shape()[0]) : 1; }

// The back end's layer when it offers one, else the processor's.
template <class Offer, class Make>
Ref<Layer> offeredOr(Offer offer, Make make) {
  // The offer may be null because there is no back end or because it declined. The processor's
  // layer is built only then.
  Ref<Layer> layer(offer());
  if (!layer) layer = make();
  return layer;
}

}  // namespace

double TsxModel::detectionThresholdFor(int32_t a) {
  // Zero and negative settings stand for 90, which gives 0.895 ^ 0.25, about 0.973. A setting of
  // 50 gives about 0.839, so the fourth root keeps even middling settings high.
  const double used = a <= 0 ? 90 : a;
  return std::pow(std::fabs((used - 0.5) * 0.01), 0.25);
}

int32_t TsxModel::getChangeCountdown() const {
  return changeDetector ? truncToInt32(changeDetector->getCountdown()) : 0;
}

int32_t TsxModel::setAlwaysDetect(int32_t on) {
  // Only the low byte counts: 256 switches the option off and returns 0, -1 switches it on and
  // returns 255.
  const int32_t byte = on & 0xff;
  alwaysDetect = byte != 0;
  return byte;
}

// The hardness may change while the mode stays, which is why the rerun is requested either way but
// the buffers and layers go only when the mode differs. They were made for the old mode's output
// size.
void TsxModel::setOutputMode(int32_t mode, bool hard) {
  hardness = hard ? 4.0 : 1.0;
  if (mode != outputMode) {
    previousFrame = spareFrame = fullMask = nullptr;
    maskUpsample = frameUpsample = alphaUpdate = alphaRefine = outputTransform = nullptr;
  }
  outputMode = mode;
  settingsChanged = true;
}

void TsxModel::setUpsampleToFrame(bool on) {
  // Returning early keeps a repeated call from forcing a full run of the model.
  if (on == upsampleToFrame) return;
  upsampleToFrame = on;
  frameUpsample = nullptr;
  settingsChanged = true;
}

void TsxModel::setImageFormat(int32_t colourMatrix) {
  // Reaches the transforms that exist now; runFrame gives the kept value to those it makes later.
  for (Layer* t : {frameTransform.get(), outputTransform.get(), networkTransform.get()})
    if (t) t->setImageFormat(colourMatrix);
  imageFormat = colourMatrix;
}

Ref<Layer> TsxModel::pipelineLayer(Ref<Layer> layer) const {
  // A null layer or one that is no FrameLayer fails the cast and passes through unchanged. The
  // pool is handed over only here, so a layer made before the pool exists does not get it from
  // this method.
  if (auto* image = dynamic_cast<FrameLayer*>(layer.get()); image && frameWorkerPool)
    image->setWorkerPool(frameWorkerPool);
  return layer;
}

Ref<Tensor> TsxModel::getInputBuffer(int32_t index) {
  return frameTransform ? frameTransform->getInputBuffer(index) : nullptr;
}

// Needs lastOutput to be set. The frame size is first cut to the limits, then the mode chooses a
// size between the mask's and that one.
void TsxModel::outputSize(int32_t c, int32_t d, int32_t& W, int32_t& H) const {
  const int32_t w = widthOf(*lastOutput), h = heightOf(*lastOutput);
  W = c, H = d;
  // A limit of 0 or 1 means none. A 1920x1080 frame with a width limit of 1280 gives 1280 * 1080 /
  // 1920 + 0.5, cut to 720.
  if (maxOutputWidth > 1 && c > maxOutputWidth) {
    H = truncToInt32(static_cast<double>(maxOutputWidth) * d / c + 0.5);
    W = maxOutputWidth;
  }
  // Tests the height left by the width limit, so both limits hold together: 1280x720 under a
  // height limit of 360 becomes 640x360. The 64-bit product avoids overflow.
  if (maxOutputHeight > 1 && H > maxOutputHeight) {
    W = static_cast<int32_t>(static_cast<int64_t>(W) * maxOutputHeight / H);
    H = maxOutputHeight;
  }
  // Only a mask smaller both ways, on a frame at least 360 high, is worth enlarging; otherwise the
  // output keeps the mask's size.
  if (w < W && h < H && d >= 360) {
    if (outputMode == 1) {
      // Mode 1 fixes the height at 360 and takes the mask's aspect: 160x90 becomes 640x360. Mode 2
      // halves the limited frame size, and other modes use it whole.
      W = static_cast<int32_t>(static_cast<int64_t>(w) * 360 / h);
      H = 360;
    } else if (outputMode == 2) {
      W >>= 1, H >>= 1;
    }
    // The choice never falls below the mask in either direction: a 640x400 mask under mode 1 would
    // get 360 rows, so its own size is used.
    if (H < h || W < w) W = w, H = h;
  } else {
    W = w, H = h;
  }
}

// The reference is the frame the mask was computed from and current is the frame to answer for.
// The first update layer carries the enlarged mask over to the current frame, and the second
// refines that result. On a full run both frames are the same tensor.
Ref<Tensor> TsxModel::refineOutput(Ref<Tensor> reference, Ref<Tensor> current, Ref<Tensor> mask, bool fresh) {
  const int32_t W = widthOf(*reference), H = heightOf(*reference);
  // A partial refresh keeps the enlarged mask of the last full run, as the mask itself has not
  // changed.
  if (fresh || !fullMask) {
    if (widthOf(*mask) == W && heightOf(*mask) == H) {
      fullMask = mask;
    } else {
      const double sx = static_cast<double>(W) / widthOf(*mask), sy = static_cast<double>(H) / heightOf(*mask);
      // The layer keeps the scale it was made with, so it has to be dropped whenever the output
      // size changes, as runFrame and setOutputMode do.
      if (!maskUpsample)
        maskUpsample = offeredOr([&] { return imageAccelerator ? imageAccelerator->createUpSampling2D(sx, sy, 1) : nullptr; },
                                 [&] { return UpSampling2D::create(sx, sy, 1, false); });
      fullMask = maskUpsample->run(mask, fullMask);
    }
  }
  // A back end that declines leaves the processor's layer, not a null one.
  if (!alphaUpdate)
    alphaUpdate = pipelineLayer(offeredOr([&] { return accelerator ? accelerator->createOutputUpdate(W, H, true) : nullptr; },
                                          [&] { return OutputUpdate::create(W, H, true); }));
  if (!alphaRefine)
    alphaRefine = pipelineLayer(offeredOr([&] { return accelerator ? accelerator->createOutputUpdate(W, H, false) : nullptr; },
                                          [&] { return OutputUpdate::create(W, H, false); }));
  // Set before every run because setOutputMode can change the hardness without discarding this
  // layer.
  alphaRefine->setOption("hardness", hardness);
  Ref<Tensor> t = alphaUpdate->runUpdate(reference, current, fullMask);
  return alphaRefine->runUpdate(reference, current, t);
}

// Joins the frame and the background channels along the last axis, as the network input of models
// with extra channels.
Ref<Tensor> TsxModel::appendBackground(Ref<Tensor> frame) {
  if (!backgroundFill) {
    const TensorData& data = *frame->data();
    // The fill layer is built for the layout the frame has now: a 640 pixel row takes 640 elements
    // when planar and 1920 when interleaved.
    const bool planar = data.cpuCurrent() && data.cpuLayout() == LayoutNchw;
    const int32_t w = widthOf(*frame), h = heightOf(*frame);
    backgroundFill = pipelineLayer(BackgroundFill::create(w, h, planar ? w : 3 * w, 3, planar,
                                                          frame->type() == TensorType::f32, extraInputChannels));
    // The option is lost with the layer, so it is set again each time the layer is remade.
    if (flags & 0x100) backgroundFill->setOption("forceBg", 1.0);
  }
  // This background stems from earlier runs: runFrame feeds the fill layer only after the network
  // has answered.
  Ref<Tensor> extra = backgroundFill->getCachedOutput();
  if (!backgroundConcat) {
    backgroundConcat =
        offeredOr([&] { return accelerator && accelerator->prefersOwnConcat() ? accelerator->createConcat(-1) : nullptr; },
                  [] { return Concat::create(-1); });
    backgroundConcat->checkInputs({frame->shape(), extra->shape()}, {frame->type(), extra->type()});
  }
  backgroundInput = backgroundConcat->run2(frame, extra, backgroundInput);
  return backgroundInput;
}

// Gives three-channel and one-channel backgrounds back as interleaved bytes with three channels.
// The answer is null until the first run that needs a background, and again after the fill layer
// was dropped.
Ref<Tensor> TsxModel::backgroundTensor() {
  if (!backgroundFill) return nullptr;
  Ref<Tensor> t = backgroundFill->getCachedOutput();
  const int32_t w = widthOf(*t), h = heightOf(*t);
  const int64_t pixels = int64_t{w} * h;
  const int64_t channels = t->dims() < 3 ? 1 : t->shape()[2];
  const TensorData& data = *t->data();
  Ref<Tensor> result;
  if (data.cpuCurrent() && data.cpuLayout() == LayoutNchw && channels == 3) {
    result = new Tensor(TensorType::u8, Shape{h, w, 3});
    uint8_t* out = result->cpuWrite<uint8_t>();
    if (t->type() == TensorType::f32) {
      const float* planes = t->cpuRead<float>(LayoutNchw);
      // Gathers the three planes into pixels. With 8 pixels, channel 2 of pixel 1 moves from
      // element 2 * 8 + 1 = 17 to byte 5.
      for (int64_t i = 0; i < pixels; ++i)
        for (int64_t k = 0; k < 3; ++k) out[i * 3 + k] = convertValue<uint8_t>(planes[k * pixels + i]);
    } else {
      t->convertToNhwc(out, t->cpuRead(LayoutNchw));
    }
    return result;
  }
  // A byte background is not copied here, so with three channels the caller shares the fill
  // layer's own tensor.
  result = t->type() == TensorType::f32 ? t->toUInt8(1.0f) : t;
  if (channels == 1) {
    Ref<Tensor> three(new Tensor(TensorType::u8, Shape{h, w, 3}));
    const uint8_t* in = result->cpuRead<uint8_t>();
    uint8_t* out = three->cpuWrite<uint8_t>();
    for (int64_t i = 0; i < pixels; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = in[i];
    result = three;
  }
  return result;
}

// Transforms the frame, decides between a full run, a partial refresh and reuse, and answers with
// the mask or the detections. With a detector, list chooses between boxes and a map, and reused
// frames get the last boxes again.
Ref<Tensor> TsxModel::runFrame(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int32_t format,
                               int32_t c, int32_t d, int32_t stride, std::vector<FrameDetection>* list) {
  if (accelerator) accelerator->makeCurrent();
  if (!outputBuilt) throw std::runtime_error("Model output is not built");
  if (c < 1 || d < 1) throw std::runtime_error("runFrame - bad frame size");
  for (LayerInfo* out : outputNodes) out->clearEvaluated();

  // Everything here was sized for the old frame. Clearing previousFrame and lastOutput also makes
  // the reuse test fail, so the new size gets a full run. The stride needs no test because each
  // upload receives it.
  if (format != lastFormat || c != lastWidth || d != lastHeight) {
    frameTransform = nullptr;
    fullMask = nullptr;
    maskUpsample = frameUpsample = networkTransform = outputTransform = nullptr;
    lastOutput = outputFrame = previousFrame = spareFrame = nullptr;
    alphaUpdate = alphaRefine = backgroundConcat = nullptr;
    backgroundInput = nullptr;
    backgroundFill = nullptr;
    maskBytes = nullptr;
    lastFormat = format, lastWidth = c, lastHeight = d;
  }

  // Input path: packed luma-chroma bytes straight to a first layer that
  // takes them, else RGB.
  int32_t mode = 0, transformFormat = FormatRgb;
  const bool lumaChroma = isLumaChromaFrame(format);
  // setMode(2) stands last because it changes the layer: it is asked only when all else permits
  // the direct path. If it or an earlier condition fails, the layer is put back to mode 0.
  if (lumaChroma && !(flags & 0x80) && !(flags & 0x20) && extraInputChannels == 0 && inputSupportsUInt8() &&
      firstLayer && firstLayer->setMode(2)) {
    mode = 2, transformFormat = FormatYuv;
  } else if (firstLayer) {
    firstLayer->setMode(0);
  }
  // Flag 0x80 has the frame normalised in place further down, which needs floats rather than
  // bytes.
  const bool byteOutput = !(flags & 0x80) && inputSupportsUInt8();
  const int32_t workHeight = inputHeight ? inputHeight : 360;
  int32_t workWidth = inputWidth ? inputWidth : 640;
  // A detector with an open side follows the frame's aspect, with the width rounded up to a
  // multiple of 4: a 1000x700 frame at height 360 gives 514, then 516.
  if (multiChannelOutput && (inputWidth == 0 || inputHeight == 0))
    workWidth = static_cast<int32_t>((static_cast<int64_t>(workHeight) * c / d + 3) & ~int64_t{3});
  const bool planar = firstLayer ? firstLayer->wantsPlanarInput() : false;
  const auto makeTransform = [&](Accelerator* backEnd, int32_t w, int32_t h, int32_t outFormat, bool bytes,
                                 bool planes) {
    Ref<Layer> t = offeredOr(
        [&] { return backEnd ? backEnd->createInputTransform(format, w, h, outFormat, bytes, planes, 0) : nullptr; },
        [&] { return InputTransform::create(format, w, h, outFormat, bytes, planes, 0); });
    // setImageFormat reaches only existing transforms, so each new one is given the kept colour
    // matrix here.
    t->setImageFormat(imageFormat);
    return pipelineLayer(t);
  };
  Accelerator* imageBackEnd = accelerator ? accelerator->getImageAccelerator() : nullptr;
  if (!frameTransform)
    frameTransform = makeTransform(imageBackEnd, workWidth, workHeight, transformFormat, byteOutput, planar);

  // The kept previous frame must not be the buffer the transform fills.
  if (previousFrame && previousFrame == frameTransform->getCachedOutput()) {
    Ref<Tensor> spare = spareFrame;
    if (spare == previousFrame) {
      std::printf("Input overwrite error\n");
      spare = nullptr;  // the transform makes a fresh buffer
    }
    spareFrame = frameTransform->exchangeOutput(spare);
  }
  Ref<Tensor> frame = frameTransform->uploadRun(plane0, plane1, plane2, c, d, stride);
  if (flags & 0x80) normalizeInputInPlace(frame);

  const double now = timeSource();
  const double elapsed = now - lastUpdateTime;
  const bool epochChanged = backgroundEpoch != previousBackgroundEpoch;
  // A new epoch starts the background afresh, and the reuse test below also fails, so that the
  // model runs on it at once.
  if (epochChanged) backgroundFill = nullptr;
  previousBackgroundEpoch = backgroundEpoch;

  // True only when the last result can stand in for this frame: the settings, mode, epoch and
  // element type are unchanged, and there is an earlier frame and result to compare with.
  const bool same = !settingsChanged && !epochChanged && previousFrame && (multiChannelOutput || lastOutput) &&
                    frame->type() == previousFrame->type() && outputMode == previousOutputMode;
  // Cleared once it has been used, so one change of settings forces one run.
  settingsChanged = false;
  previousOutputMode = outputMode;
  const bool intervalPassed = minInterval == 0 || elapsed >= minInterval;
  bool update = !same || (rerunThreshold == 0 && skipThreshold == 0 && intervalPassed);
  // Past the longer of the two intervals a run is due however still the picture is. A maxInterval
  // of 0 turns this off.
  if (maxInterval > 0 && elapsed >= std::max(minInterval, maxInterval)) update = true;
  // From 100 upwards every comparable run is smoothed; 1 to 99 is decided by the measured level
  // below.
  bool smooth = stillThreshold >= 100 && same && !multiChannelOutput;
  const bool measure =
      same && ((!update && intervalPassed &&
                (rerunThreshold != 0 || skipThreshold != 0 || (!multiChannelOutput && refreshThreshold != 0))) ||
               alwaysDetect || (stillThreshold >= 1 && stillThreshold <= 99 && !multiChannelOutput));
  bool skip = false, refresh = false;
  changeLevel = 0;
  if (!measure) {
    // Without a measurement the detector is reset, so it does not carry its state across a gap.
    if (changeDetector) changeDetector->setOption("reset", 1.0);
  } else {
    if (!changeDetector) changeDetector = pipelineLayer(ChangeDetector::create());
    changeDetector->setMode(mode);
    changeDetector->runUpdate(previousFrame, lastOutput, frame);
    // Levels are compared in whole thousandths, cut down: 0.0125 becomes 12.
    const int32_t level = truncToInt32(changeDetector->getLevel() * 1000);
    const int32_t bgLevel =
        extraInputChannels != 0 && backgroundFill ? truncToInt32(backgroundFill->getLevel() * 1000) : 0;
    changeLevel = level;
    // With a skip threshold of 5 and a rerun threshold of 20, level 3 reuses the result, 12 does
    // neither and 25 reruns. The background level counts toward the rerun only.
    if (level < skipThreshold && !update) {
      skip = true;
    } else if (static_cast<int64_t>(level) + bgLevel > rerunThreshold) {
      // This cannot cancel a run already decided: on a comparable frame, each way update became
      // true also requires the interval to have passed.
      update = intervalPassed;
    }
    refresh = intervalPassed && !update && !skip && level > refreshThreshold;
    // Refreshes drift from the mask they started with, so after eleven in a row the next one
    // becomes a full run.
    if (refresh && partialCount > 10) update = true, refresh = false;
    if (level < stillThreshold && !multiChannelOutput) smooth = true;
  }
  if (!update) smooth = false;

  // Reuse of the last result.
  if (multiChannelOutput && (!update || skip)) {
    ++frameCounter;
    if (list) *list = lastBoxes;
    return detections;
  }
  if (!multiChannelOutput && skip) {
    ++frameCounter;
    // What the last run answered: the result at output size, or brought to
    // the frame (kept only while one of the two is asked for).
    return finalOutput ? finalOutput : lastOutput;
  }

  frameCounter = 0;
  Ref<Tensor> netFrame = frame, output;
  if (update) {
    // Only full runs move the clock; a refresh does not postpone the next one.
    lastUpdateTime = now;
    // When the network runs on another back end than the images, it needs its own upload of the
    // frame. The first one still serves the change detector and the output image.
    if (accelerator && accelerator != imageAccelerator) {
      if (!networkTransform)
        networkTransform = makeTransform(accelerator.get(), workWidth, workHeight, transformFormat, byteOutput, planar);
      netFrame = networkTransform->uploadRun(plane0, plane1, plane2, c, d, stride);
    }
    Ref<Tensor> netInput = extraInputChannels != 0 ? appendBackground(netFrame) : netFrame;
    if (usesGraphPlanning) prepare(netInput->shape(), netInput->type());
    inputNode->setInput(netInput);
    output = outputNodes.front()->evaluate();
  }

  if (multiChannelOutput) {
    previousFrame = frameTransform->getCachedOutput();
    // Candidates enter at half the threshold, so known objects can persist where new ones could
    // not appear. The default of about 0.973 gives about 0.486.
    decodeDetections(output, workWidth, workHeight, c, d, detectionThreshold, detectionThreshold / 2, list);
    if (list) lastBoxes = *list;
    return detections;
  }

  // Float results are logits and become mask bytes; byte results go on as they are.
  if (output && output->type() == TensorType::f32) {
    if (!logitsLayer) logitsLayer = pipelineLayer(createLogitsToUint8());
    maskBytes = logitsLayer->run(output, maskBytes);
    output = maskBytes;
  }
  processed = update;
  bool hiRes = false, changedOutput = false;
  if (update && output) {
    partialCount = 0;
    changedOutput = true;
    // The background learns from this frame and its new mask before smoothing, and the next full
    // run uses it.
    if (extraInputChannels != 0) backgroundFill->runPair(netFrame, nullptr, output);
    // Kept before the replacement because the smoothing filter compares both frames and both
    // masks.
    Ref<Tensor> old = previousFrame;
    previousFrame = frameTransform->getCachedOutput();
    if (smooth) {
      if (!outputFilter)
        outputFilter = pipelineLayer(
            offeredOr([&] { return accelerator ? accelerator->createOutputFilter(1, workWidth, workHeight) : nullptr; },
                      [&] { return OutputFilter::create(1, workWidth, workHeight); }));
      output = outputFilter->runFilter(previousFrame, old, lastOutput, output);
    }
    // The kept mask takes the contents over, so later runs of the layers
    // cannot overwrite it.
    lastOutput = output->swapContents(lastOutput, true);
    if (outputMode != 0) {
      int32_t W = 0, H = 0;
      outputSize(c, d, W, H);
      // A limit changed since the last run gives another size: the layers
      // made for the old one would refuse the new frames.
      if (W != madeOutputWidth || H != madeOutputHeight) {
        outputTransform = maskUpsample = frameUpsample = alphaUpdate = alphaRefine = nullptr;
        fullMask = nullptr;
        madeOutputWidth = W, madeOutputHeight = H;
      }
      const int32_t sizeFormat = lumaChroma ? FormatYuv : FormatRgb;
      // The network's frame doubles as the output image only when a separate transform would give
      // the same thing: format, interleaved bytes and size.
      if (sizeFormat == transformFormat && !planar && byteOutput && W == workWidth && H == workHeight) {
        outputFrame = previousFrame;
      } else {
        if (!outputTransform) outputTransform = makeTransform(imageBackEnd, W, H, sizeFormat, true, false);
        outputFrame = outputTransform->uploadRun(plane0, plane1, plane2, c, d, stride);
      }
      finalOutput = refineOutput(outputFrame, outputFrame, lastOutput, true);
      hiRes = true;
    } else if (!upsampleToFrame) {
      // With neither a mode nor up-sampling the return below falls back to lastOutput. With
      // up-sampling the old tensor stays as the destination buffer.
      finalOutput = nullptr;
    }
  } else if (!update && outputMode != 0 && outputFrame && lastOutput && refresh) {
    ++partialCount;
    Ref<Tensor> current = outputTransform ? outputTransform->uploadRun(plane0, plane1, plane2, c, d, stride) : frame;
    // The mask still belongs to the frame of the last full run, so that frame is the reference and
    // the new one is current.
    finalOutput = refineOutput(outputFrame, current, lastOutput, false);
    hiRes = true;
    changedOutput = true;
  }
  if (upsampleToFrame && changedOutput) {
    Ref<Tensor> source = hiRes ? finalOutput : lastOutput;
    // Mode 0 goes through the up-sampling even when the sizes agree, and so gets a result separate
    // from the kept mask.
    if (source && (widthOf(*source) != c || heightOf(*source) != d || outputMode == 0)) {
      if (!frameUpsample)
        frameUpsample = UpSampling2D::create(static_cast<double>(c) / widthOf(*source),
                                             static_cast<double>(d) / heightOf(*source), 1, true);
      finalOutput = frameUpsample->run(source, finalOutput);
    } else {
      finalOutput = source;  // already at the frame's size
    }
  }
  // Also reached when the change was too small for a run or a refresh; the caller then gets the
  // earlier result.
  return finalOutput ? finalOutput : lastOutput;
}

}  // namespace tessel
