// Handles: the opaque host values through which native objects cross the
// boundary, their kinds and the record field identifiers.
#pragma once

#include "tessel/native/boundary/Host.h"
#include "tessel/native/core/Ref.h"

namespace tessel {

// The kinds, in their registration order.
enum class Kind : int { Data, Tensor, Layer, Model, OclDevice, OclPlatform, Accelerator, Count };

// Record field identifiers, in their registration order.
enum class Field : int {
  name, type, length,
  storageKind, elementSize, storage,  // the three fields of a host typed array
  resultBuffer, x, y, w, h, classId, prob, id, count, x0, y0, x1, y1, angle, corners,
  cx, cy, major, minor, m00, m01, m10, m11, tx, ty, value,
  Count
};

const char* kindName(Kind k);
const char* fieldName(Field f);
// The kind check's message ("object not a tensor", ...); null for "data".
const char* kindMessage(Kind k);

// The host's number for a kind / field (valid once registered).
int kindId(Kind k);
int fieldId(Field f);

// The registration callback that tsxEntryPoint answers: shares the kinds by
// name, then looks up the field identifiers, each in the listed order.
void registerWithHost();
// How many times registerWithHost has run in this process.
int registrationCount();

// Raises the kind's message unless `v` is a live handle of kind `k`; answers
// the carried address.  A released handle (address cleared) fails the same
// way, so it can never reach freed memory.
void* checkKind(hvalue v, Kind k);

template <class T>
T* checkHandle(hvalue v, Kind k) {
  return static_cast<T*>(static_cast<RefCountBase*>(checkKind(v, k)));
}

// Turns a counted reference into a handle that owns exactly one reference and
// carries the kind's finaliser; null becomes host null.
hvalue wrapHandle(Kind k, RefCountBase* object);
template <class T>
hvalue wrap(Kind k, const Ref<T>& object) {
  return wrapHandle(k, object.get());
}

// A handle that owns no reference ("data", "oclDevice", "oclPlatform").
hvalue wrapAddress(Kind k, void* address);

// Detaches the handle's reference: clears the carried address, removes the
// finaliser, then releases the object.  Does nothing for a released handle.
void releaseHandle(hvalue v);

// The finaliser of a counted kind.
void finaliseHandle(hvalue v, Kind k);

}  // namespace tessel
