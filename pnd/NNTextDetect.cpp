// The depth-mark reading task from one photograph to its results: cores,
// text areas, the range label, the marks, the depth range and the corrected
// marks placed along the cores.
#include <exception>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "pnd/MetaText.h"
#include "pnd/NNCores.h"
#include "pnd/NNText.h"
#include "pnd/NNUtils.h"
#include "pnd/TextCall.h"
#include "tessel/host/NmeTools.h"

namespace pnd {

namespace {

constexpr double kTextMaskThreshold = 0.7;
constexpr int kImageFlags = tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE;

// The tensors of one call: given back when the call ends, failed or not.
struct DetectTensors {
  OwnedTensor image, working, mask;
  std::vector<tessel::Tensor> outputs;
  // The plain handles in `outputs` need releasing by hand; the OwnedTensor members release
  // themselves afterwards.
  ~DetectTensors() {
    for (const tessel::Tensor& t : outputs) t.release();
  }
};

// The call's network stages; failures reach detect, which keeps what was
// produced so far.
void runStages(TextCall& call, const nme::BitmapData& bitmap, DetectTensors& t) {
  const TextOptions& options = call.options;
  t.image.reset(tessel::NmeTools::toTensor(bitmap, kImageFlags, false));
  t.working.reset(NNText::makeSmall(t.image.get()));
  if (!t.working.get()) throw std::runtime_error("NNText.detect - no working image");

  std::optional<std::vector<Core>> found = NNCores::run(t.working.get(), &t.outputs);
  if (!found) throw std::runtime_error("NNText.detect - no core list");
  if (t.outputs.empty()) throw std::runtime_error("NNText.detect - the core network gave no output");
  // One factor per axis, because makeSmall rounds width and height separately. A 4000 pixel wide
  // photograph on a 1000 pixel working image gives sx = 4.
  const double sx = static_cast<double>(bitmap.width()) / t.working->width();
  const double sy = static_cast<double>(bitmap.height()) / t.working->height();
  for (Core& core : *found) core.scale(sx, sy);
  call.setCores(std::move(*found));

  // A negative id turns the core outlines off. A core without points still adds an empty polygon.
  if (call.coreId >= 0)
    for (const Core& core : call.cores) {
      std::vector<nme::Point> points;
      if (core.points)
        for (const nme::PointRef& p : *core.points) points.emplace_back(p->x, call.resultY(p->y));
      call.results.emplace_back(DetectedPoly{call.coreId, std::move(points)});
    }

  t.mask.reset(t.outputs.front().threshold(kTextMaskThreshold));
  // Comes before the reading check, so crops are delivered even when no reading is wanted.
  // getTextRects and readText each find the areas anew.
  if (options.wantSubs)
    NNText::getTextRects(t.working.get(), t.image.get(), t.mask.get(), options.invertY, call.height, call.results);
  if (!call.readingWanted) return;

  // With a given range the two depths are emitted as texts 0 and 1 in place of label readings, and
  // the label network is not run.
  if (call.rangeGiven) {
    const std::string first = nme::formatNumber(call.depth0), last = nme::formatNumber(call.depth1);
    call.dps = NNText::getDps2(first, last);
    call.emitText(0, first, 0, 0, false);
    call.emitText(1, last, 0, 0, false);
  } else {
    // Loaded on first use and kept for later calls; detect holds runLock around this.
    if (!NNText::metaTextModel) NNText::metaTextModel = NNText::loadNetwork("readmeta.tsx");
    MetaText::readMeta(*NNText::metaTextModel, t.image.get(),
                       [&call](int kind, const std::string& text, double x, int y, bool flag) {
                         call.emitText(kind, text, x, y, flag);
                       });
    call.rangeFromLabel();
  }

  std::vector<TextDet> marks =
      NNText::readText(t.working.get(), t.image.get(), t.mask.get(), call.cores, call.rangeGiven);
  call.matched = false;
  if (call.depth1 <= 0) call.calibrateRange(marks);
  call.correctMarks(marks);
}

}  // namespace

std::vector<Detection> NNText::run(const nme::BitmapData& bitmap, int textId, int polyId, bool wantSubs) {
  TextOptions options;
  options.textId = textId;
  options.polyId = polyId;
  options.invertY = true;
  options.wantSubs = wantSubs;
  return detect(bitmap, options);
}

// Does not pass on a std::exception from the stages: it is traced and the results gathered up to
// then are returned, possibly none.
std::vector<Detection> NNText::detect(const nme::BitmapData& bitmap, const TextOptions& options) {
  TextCall call(options, bitmap.height());
  corvane::io::trace("Spec " + nme::formatNumber(call.depth0) + "..." + nme::formatNumber(call.depth1));
  try {
    // Taken before the tensors are declared, so they are released while the lock is still held,
    // also when a stage throws.
    std::lock_guard<std::recursive_mutex> lock(runLock);
    DetectTensors tensors;
    runStages(call, bitmap, tensors);
  } catch (const std::exception& e) {
    corvane::io::trace(std::string("Error running :") + e.what());
  }
  // A member is not moved implicitly on return, so without std::move the list would be copied.
  return std::move(call.results);
}

}  // namespace pnd
