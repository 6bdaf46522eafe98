/*
 * Reads the offered tensor out of the options at construction and settles the field once the run
 * has its result, so `answer` always compares with the state before the run.
 */
#include "tessel/native/prims/ResultBuffer.h"

#include "tessel/native/prims/LayerSupport.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

namespace {
bool isRecord(hvalue v) { return !isHostNull(v) && host::type_of(v) == htObject; }
}  // namespace

ResultBuffer::ResultBuffer(hvalue options)
    : options_(options),
      handle_(isRecord(options) ? host::get_field(options, fieldId(Field::resultBuffer)) : nullptr),
      current_(optionalTensor(handle_)) {}

hvalue ResultBuffer::answer(const Ref<Tensor>& result) const {
  // Without this early return, the handle being answered would itself be released below.
  if (current_ && result.get() == current_.get()) return handle_;
  if (current_) releaseHandle(handle_);
  hvalue answer = result ? wrapTensor(result) : host::make_null();
  if (isRecord(options_)) host::set_field(options_, fieldId(Field::resultBuffer), answer);
  return answer;
}

}  // namespace tessel::prims
