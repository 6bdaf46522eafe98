#pragma once
// The working state of one NNText::detect call, shared by its stages: the
// results and texts produced so far, the tray's cores and depth range, and
// the steps that work on them (the text output, the depth range calibration
// from read marks and the correction of the marks).  Made afresh per call.

#include <string>
#include <vector>

#include "pnd/Detection.h"
#include "pnd/NNText.h"
#include "pnd/TextDet.h"
#include "pnd/geom/Core.h"

namespace pnd {

class TextCall {
 public:
  TextCall(const TextOptions& options, int bitmapHeight);

  TextOptions options;
  int coreId;
  int height;
  bool rangeGiven;
  bool readingWanted;
  double depth0;
  double depth1;
  int dps = 0;
  std::vector<Core> cores;
  double maxSpan;  // the greatest depth span per core
  bool matched = false;

  std::vector<Detection> results;
  std::vector<std::string> texts;

  // The cores are known: sets the greatest span per core.
  void setCores(std::vector<Core> found);
  // y as the results carry it.
  double resultY(double y) const { return options.invertY ? height - y : y; }

  // One text: kind is a text-finding channel, or 0 (first) and 1 (last) for
  // range texts; x, y bitmap pixels, y downward.  Placed on the cores under
  // depthId when read (not synthesised) and cores exist, else a free text
  // under textId, else only listed.
  void emitText(int kind, const std::string& text, double x, double y, bool synthesised);

  // The range label's readings (the texts so far, from and to) set depth0,
  // depth1 and one decimal place when there are exactly two of them and
  // both are numbers; otherwise the range stays unknown.
  void rangeFromLabel();
  // Works out depth0, depth1 and dps from the marks while depth1 <= 0: a
  // plausible pair of end marks, the same with a misread leading
  // character, then the linear fit most marks agree with (sets matched).
  void calibrateRange(const std::vector<TextDet>& marks);
  // Corrects every mark against the range, makes up a text for a large
  // unread mark, and emits the outline and text of every mark with a text.
  void correctMarks(std::vector<TextDet>& marks);

 private:
  int coreCount() const { return static_cast<int>(cores.size()); }
  bool rangeFromEndMarks(const std::vector<const TextDet*>& slots);
  void rangeFromShiftedReadings(const std::vector<const TextDet*>& slots);
  void rangeFromBestFit(const std::vector<TextDet>& marks, bool alternatives);
  // Correction and synthesis of one mark; false when the mark is dropped.
  bool correctMark(TextDet& mark);
  bool synthesiseText(TextDet& mark);
  void outputMark(const TextDet& mark, bool synthesised);
};

}  // namespace pnd
