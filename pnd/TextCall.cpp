/*
 * Starts a call's state from the options and turns each text found into a result. Core placement
 * needs setCores first: emitText moves a read text onto a core only when cores exist, and
 * otherwise keeps the position given.
 */
#include "pnd/TextCall.h"

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "pnd/NNCores.h"

namespace pnd {

TextCall::TextCall(const TextOptions& opts, int bitmapHeight)
    : options(opts),
      coreId(opts.coreId.value_or(opts.polyId)),
      height(bitmapHeight),
      rangeGiven(opts.depth1 > opts.depth0),
      readingWanted(opts.textId >= 0 || opts.depthId >= 0),
      depth0(opts.depth0),
      depth1(opts.depth1),
      maxSpan(NNText::LONG_MAX_CORE) {}

void TextCall::setCores(std::vector<Core> found) {
  cores = std::move(found);
  // Fewer than four cores keep the long limit the constructor set; from four on MAX_CORE applies.
  maxSpan = cores.size() < 4 ? NNText::LONG_MAX_CORE : NNText::MAX_CORE;
}

void TextCall::emitText(int kind, const std::string& text, double x, double y, bool synthesised) {
  texts.push_back(text);
  if (options.depthId >= 0 && !synthesised && !cores.empty()) {
    nme::Point at;
    if (kind == 0 || kind == 5) {
      at = cores.front().p0;
      corvane::io::trace(" FORCE first " + at.toString());
    } else if (kind == 1 || kind == 6) {
      at = cores.back().p1;
      corvane::io::trace(" FORCE last " + at.toString());
    } else {
      const double v = nme::parseFloat(text);
      // Share of the range: 11 in a range of 10 to 14 gives 0.25. Without a range it is -1.
      const double f = depth1 > depth0 ? (v - depth0) / (depth1 - depth0) : -1.0;
      at = *NNCores::snap(cores, x, y, f);
    }
    results.emplace_back(DetectedText{options.depthId, text, at.x, resultY(at.y)});
  } else if (options.textId >= 0) {
    results.emplace_back(DetectedText{options.textId, text, x, resultY(y)});
  }
}

}  // namespace pnd
