// Library settings and detection primitives.
#include <cwchar>
#include <string>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/ModelWrapper.h"
#include "tessel/native/layers/YoloSuppress.h"
#include "tessel/native/prims/LayerSupport.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

// The folder up to its first zero character; null gives the empty folder,
// which turns the program cache off.
void setCacheFolder(hvalue folder) {
  const wchar_t* chars = isHostNull(folder) ? nullptr : host::string_wide(folder);
  setCacheDir(chars ? std::wstring(chars) : std::wstring());
}

void yoloNms(hvalue tensor, double score, double overlap, hvalue out, hvalue factory) {
  const Ref<Tensor> detections(&tensorArg(tensor));
  std::vector<CornerBox> boxes;
  suppressYoloBoxes(*detections, score, overlap, boxes);
  for (const CornerBox& b : boxes) {
    hvalue object = host::call0(factory);
    host::set_field_number(object, fieldId(Field::x), b.x0);
    host::set_field_number(object, fieldId(Field::y), b.y0);
    host::set_field_number(object, fieldId(Field::w), static_cast<double>(int64_t{b.x1} - b.x0));
    host::set_field_number(object, fieldId(Field::h), static_cast<double>(int64_t{b.y1} - b.y0));
    host::set_field_number(object, fieldId(Field::prob), b.score);
    host::set_field_number(object, fieldId(Field::classId), b.classId);
    host::array_push(out, object);
  }
}

}  // namespace tessel::prims

namespace p = tessel::prims;

// The worker count; the typed entry is the plain export itself.
TESSEL_PRIMITIVE_EXPORTED(tqxNativeThreadCount, 0, "i", tsxGetWorkerCount)
TESSEL_PRIMITIVE(tqxSetCacheDir, 1, "ov", p::setCacheFolder)
TESSEL_PRIMITIVE(yoloNms, 5, "oddoov", p::yoloNms)
