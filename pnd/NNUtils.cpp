/*
 * Holds the services that network runs share: the timed model lock, the current back end,
 * averaging over shifted inputs and padding to a fixed input size. Loading code asks for the back
 * end when it creates a model, while runTta takes the model lock around each run. The back end has
 * a mutex of its own, so changing it need not wait for a running network.
 */
#include "pnd/NNUtils.h"

#include <chrono>

#include "platform/nme/Assets.h"
#include "tessel/host/Error.h"

namespace pnd {

using tessel::Tensor;
using tessel::intList;

nme::ByteArrayRef NNUtils::defaultByteLoader(const std::string& name) { return nme::Assets::getBytes(name); }

namespace {
// One total per thread, so it needs no lock.
thread_local double modelWaitSeconds = 0;
}  // namespace

NNUtils::Lock::Lock(std::recursive_mutex& m) : mutex_(m) {
  if (mutex_.try_lock()) return;  // free (or held by this thread): no wait
  const auto start = std::chrono::steady_clock::now();
  mutex_.lock();
  modelWaitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double NNUtils::waitedForModels() { return modelWaitSeconds; }

namespace {

std::mutex acceleratorLock;
std::shared_ptr<tessel::Accelerator> currentAccelerator;

}  // namespace

std::shared_ptr<tessel::Accelerator> NNUtils::getAccelerator() {
  std::lock_guard<std::mutex> lock(acceleratorLock);
  // Returns a shared pointer, so a caller's back end lives on even if another is set meanwhile.
  return currentAccelerator;
}

void NNUtils::setAccelerator(std::shared_ptr<tessel::Accelerator> accelerator) {
  std::lock_guard<std::mutex> lock(acceleratorLock);
  currentAccelerator = std::move(accelerator);
}

void NNUtils::init(std::vector<std::string>& args) { setAccelerator(tessel::Accelerator::fromArgs(args, true)); }

Tensor NNUtils::runTta(tessel::Model& model, const Tensor& tensor, int tta) {
  if (tta < 1) throw tessel::Error("runTta - tta must be 1 or more, not " + std::to_string(tta));
  const int h = tensor.height();
  const int w = tensor.width();
  // A slice end of 0 or below means "from the end of the axis": with tta at
  // h or w every pass would be cut to another size.
  if (tta >= h || tta >= w) throw tessel::Error("runTta - tta must be below the input's height and width");
  OwnedTensor copy(tensor.clone());
  OwnedTensor result;
  int channels = 0;
  for (int y = 0; y < tta; ++y) {
    for (int x = 0; x < tta; ++x) {
      if (!result.get()) {
        Lock lock(mutex);
        const Tensor out = model.run(tensor);
        channels = out.channels();
        // The end `channels - 1` drops the last channel: 3 channels keep 0 and 1. A single channel
        // gives end 0, which means the end of the axis, so it is kept.
        result.reset(out.getSlice(intList({0, 0, 0}), intList({h - tta, w - tta, channels - 1})));
        continue;
      }
      // Writes the input y rows down and x columns right; slicing the output from (y, x) undoes
      // that. At y = 1, x = 2 input pixel (10, 10) lands on (11, 12) and returns to (10, 10) in
      // the slice.
      copy->setSlice(intList({y, x, 0}), nullptr, tensor, nullptr);
      OwnedTensor slice;
      {
        Lock lock(mutex);
        const Tensor out = model.run(copy.get());
        slice.reset(out.getSlice(intList({y, x, 0}), intList({y + h - tta, x + w - tta, channels - 1})));
      }
      result->add(slice.get(), true, 1.0, 1.0);
    }
  }
  copy.reset();
  // Turns the sum into the mean: with tta 2, four passes are scaled by 0.25.
  result->transform(0.0, 1.0 / (double(tta) * tta), true);
  return result.keep();
}

nme::BitmapDataRef NNUtils::padToInput(const tessel::Model& model, const nme::BitmapData& bitmap, const char* what) {
  // Null tells the caller to use its own bitmap; one open dimension is enough for that.
  if (!model.width || !model.height) return nullptr;
  const int W = *model.width, H = *model.height;
  const int w = bitmap.width(), h = bitmap.height();
  if (w == W && h == H) return nullptr;
  if (w > W || h > H)
    throw tessel::Error(std::string(what) + " - image " + std::to_string(w) + "x" + std::to_string(h) +
                        " larger than the network's input " + std::to_string(W) + "x" + std::to_string(H));
  auto padded = nme::BitmapData::create(W, H, false, 0xFF000000, nme::pfRGB);
  padded->copyPixels(bitmap, bitmap.rect(), nme::Point(0, 0));
  return padded;
}

}  // namespace pnd
