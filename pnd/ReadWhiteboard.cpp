// The recogniser runner: one crop through a character network at several
// heights, the outputs merged into one class map and one size map.
#include "pnd/ReadWhiteboard.h"

#include <cmath>

#include "pnd/NNUtils.h"
#include "tessel/host/BilinearResize.h"
#include "tessel/host/DataType.h"
#include "tessel/host/GaussianFilter.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/Transform.h"

namespace pnd {

namespace {

using tessel::intList;
using tessel::Tensor;

// Copies the values out, so the vector stays usable after the tensor it came from is released.
std::vector<float> runnerFloats(const Tensor& t) { return hostrt::as<hostrt::FloatArray>(t.getFloat32s())->items; }

Tensor runnerTensor(std::vector<float> values, std::vector<int32_t> shape) {
  return Tensor::create(hostrt::makeTyped<hostrt::FloatArray>(std::move(values)), tessel::DataType::Float32,
                        intList(shape));
}

// The per-pixel maximum over the channels (all but the last `drop`) saved
// as an image.
void saveChannelMaximum(const Tensor& map, int drop, const std::string& name) {
  OwnedTensor kept(drop > 0 ? map.getSlice(nullptr, intList({0, 0, -drop})) : map.clone());
  OwnedTensor peaks(kept->maxOverAxis(2));
  tessel::NmeTools::saveImageF32(peaks.get(), name, tessel::NmeTools::TRANS_UNIT_SCALE);
}

}  // namespace

// Bilinear sampling is kept for shrinks below three times on both axes; from three times on either
// axis the Gaussian filter takes over. Going to 96 rows, a crop 287 high can still be bilinear,
// one 288 high cannot.
Tensor ReadWhiteboard::downsize(const Tensor& image, int width, int height) {
  if (image.width() < 3 * width && image.height() < 3 * height) return tessel::BilinearResize::run(image, width, height);
  return tessel::GaussianFilter::extractOnce(image, width, height);
}

// Every height is pasted into the same 96 x W input, and its outputs are stretched back to 96 x W.
// The maps therefore line up pixel for pixel and can be merged by plain index before getTextBoxes
// decodes them.
std::string ReadWhiteboard::runModel(tessel::Model& model, const Tensor& image, bool useFullHeights,
                                     nme::Rectangle& bounds, int outputShift, bool multiLine) {
  const int iw = image.width(), ih = image.height();
  // Width at 96 rows, made a multiple of 8; a remainder of 3 or more rounds up. A 103 x 50 crop
  // gives 197, then 202 & ~7 = 200. A scaled width below 3 gives 0 and is refused.
  const int W = (static_cast<int>(static_cast<double>(iw) * HEIGHT / ih) + 5) & ~7;
  if (W <= 0) throw std::invalid_argument("ReadWhiteboard.runModel - a crop too narrow to read");
  OwnedTensor input(Tensor::zeros(tessel::DataType::Float32, intList({HEIGHT, W, 3})));
  const std::vector<int>& heights = useFullHeights ? fullSubHeights : subHeights;
  const size_t n = heights.size();
  const size_t pixels = static_cast<size_t>(HEIGHT) * W;
  const double shift = std::ldexp(1.0, outputShift);
  const double fact = outputShift == 0 ? SIZE_FACT_BIG : SIZE_FACT_SML;

  std::vector<std::vector<float>> classMaps;
  std::vector<std::vector<float>> sizeMaps;
  int classes = 0;
  for (int h : heights) {
    // Rounding W up can ask for more columns than the scaled crop has, so tw takes the smaller
    // count. For the 103 x 50 crop at h = 48, w is 98 while 48 * 200 / 96 is 100, so 98 columns
    // are copied.
    const int w = static_cast<int>(static_cast<double>(iw) * h / ih);
    OwnedTensor scaled(downsize(image, w, h));
    const int tw = std::min(static_cast<int>(static_cast<double>(h) * W / HEIGHT), w);
    // The input is not cleared between heights. Both height lists ascend, so each paste covers the
    // previous one completely; an unsorted list would leave rows of a larger copy below a smaller
    // one.
    input->setSlice(intList({0, 0, 0}), intList({h, tw, scaled->channels()}), scaled.get(), intList({0, 0, 0}));
    const std::vector<Tensor>& outputs = model.runAll(input.get());
    if (outputs.size() < 2) throw std::runtime_error("ReadWhiteboard.runModel - the network gives fewer than 2 outputs");
    // Maps the full 96 x W grid onto the filled corner of the network's output. With tw = 98, W =
    // 200, h = 48 and outputShift 0 the factors are 0.49 and 0.5.
    const tessel::TransformRef valid = tessel::Transform::scaled(tw / (W * shift), h / (HEIGHT * shift));
    OwnedTensor classMap(tessel::BilinearResize::run(outputs[0], W, HEIGHT, valid.get()));
    OwnedTensor sizeMap(tessel::BilinearResize::run(outputs[1], W, HEIGHT, valid.get()));
    if (show) {
      tessel::NmeTools::saveImageF32(input.get(), "img" + std::to_string(h) + ".png",
                                     tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE);
      saveChannelMaximum(outputs[0], 0, "raw" + std::to_string(h) + ".png");
      saveChannelMaximum(classMap.get(), 1, "scaled" + std::to_string(h) + ".png");
    }
    classes = classMap->channels();
    std::vector<float> sizes = runnerFloats(sizeMap.get());
    if (sizes.size() != pixels * 2) throw std::runtime_error("ReadWhiteboard.runModel - the size output needs 2 channels");
    const double scale = static_cast<double>(HEIGHT) / h;
    // Decodes to v / fact + 20, then rescales from h rows to 96. At h = 48 with fact 0.1, an
    // output of 1 becomes (1 + 2) * 2 / 0.1 = 60.
    for (float& v : sizes) v = static_cast<float>((v + SIZE0 * fact) * scale / fact);
    sizeMaps.push_back(std::move(sizes));
    classMaps.push_back(runnerFloats(classMap.get()));
  }

  // Each height's scores smoothed with its neighbours', then weighted by
  // their share of that height's evidence.
  std::vector<float> merged(pixels * classes, 0.f);
  std::vector<double> sizeSum(pixels * 2, 0.0), evidenceSum(pixels, 0.0);
  std::vector<float> smooth(pixels * classes);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<float>& here = classMaps[i];
    // The weights add up to 1 in each branch, so smoothing keeps the score range. The end branches
    // read index 1 and n - 2, so a height list needs at least two entries.
    for (size_t e = 0; e < smooth.size(); ++e) {
      if (i == 0)
        smooth[e] = 0.7f * here[e] + 0.3f * classMaps[1][e];
      else if (i == n - 1)
        smooth[e] = 0.7f * here[e] + 0.3f * classMaps[n - 2][e];
      else
        smooth[e] = 0.5f * here[e] + 0.5f * (0.5f * classMaps[i + 1][e] + 0.5f * classMaps[i - 1][e]);
    }
    for (size_t p = 0; p < pixels; ++p) {
      const float* c = &smooth[p * classes];
      // The small start value keeps both this division and the later one by evidenceSum defined
      // where all scores are zero.
      double total = 0.00001;
      for (int k = 0; k < classes; ++k) total += c[k];
      // Squaring over the total favours a clear winner: scores 0.8 and 0.2 add about 0.64 and
      // 0.04. The heights are summed, not averaged, so the decoder's threshold applies to
      // accumulated evidence.
      for (int k = 0; k < classes; ++k) merged[p * classes + k] += static_cast<float>(c[k] * c[k] / total);
      evidenceSum[p] += total;
      sizeSum[p * 2] += sizeMaps[i][p * 2] * total;
      sizeSum[p * 2 + 1] += sizeMaps[i][p * 2 + 1] * total;
    }
  }
  std::vector<float> sizes(pixels * 2);
  // Weighted mean of the sizes, so heights that saw little at a pixel barely influence its size.
  for (size_t p = 0; p < pixels; ++p)
    for (int k = 0; k < 2; ++k) sizes[p * 2 + k] = static_cast<float>(sizeSum[p * 2 + k] / evidenceSum[p]);

  OwnedTensor mergedMap(runnerTensor(std::move(merged), {HEIGHT, W, classes}));
  OwnedTensor smoothed(tessel::GaussianFilter::runOnce(mergedMap.get(), 2, 2));
  std::vector<float> chars = runnerFloats(smoothed.get());
  // Doubling after the blur lets a decimal point pass the 0.7 threshold from 0.35 upwards and
  // compete better with digits at the same pixel. The test skips networks without that channel.
  if (POINT < classes)
    for (size_t p = 0; p < pixels; ++p) chars[p * classes + POINT] *= 2;
  OwnedTensor charMap(runnerTensor(std::move(chars), {HEIGHT, W, classes}));
  OwnedTensor sizeMap(runnerTensor(std::move(sizes), {HEIGHT, W, 2}));
  return getTextBoxes(charMap.get(), sizeMap.get(), 0.7, bounds, multiLine);
}

}  // namespace pnd
