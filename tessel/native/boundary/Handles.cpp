/*
 * Translates native kinds and record fields into the numbers the host assigns, and turns native
 * pointers into host values and back. registerWithHost has to run first, because wrapping and
 * checking both use the numbers it stores. A counted object goes out through wrapHandle with a
 * reference of its own, is read back through checkKind, and gives that reference up through either
 * releaseHandle or finaliseHandle. answerPrime stands apart and answers signature queries.
 */
#include "tessel/native/boundary/Handles.h"

#include <atomic>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"

#include <cstring>

namespace tessel {

namespace {

constexpr const char* kKindNames[] = {"data", "Tensor", "Layer", "Model", "oclDevice", "oclPlatform", "Accelerator"};
constexpr const char* kKindMessages[] = {nullptr,
                                         "object not a tensor",
                                         "object not a layer",
                                         "object not a model",
                                         "object not a device",
                                         "object not a ocl platform",
                                         "object not an accelerator"};
constexpr const char* kFieldNames[] = {
    "name", "type", "length", HOSTRT_FIELD_STORAGE_KIND, HOSTRT_FIELD_ELEMENT_SIZE, HOSTRT_FIELD_STORAGE,
    "resultBuffer", "x", "y", "w", "h", "classId", "prob", "id", "count", "x0", "y0", "x1", "y1", "angle",
    "corners", "cx", "cy", "major", "minor", "m00", "m01", "m10", "m11", "tx", "ty", "value"};
// Kind and Field values index these tables directly, so a new enumerator needs its entry at the
// same position. The asserts compare counts only and would not notice two swapped entries.
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::Count));
static_assert(std::size(kFieldNames) == static_cast<size_t>(Field::Count));

std::atomic<int> gKinds[static_cast<int>(Kind::Count)];
std::atomic<int> gRegistrations{0};
std::atomic<int> gFields[static_cast<int>(Field::Count)];

// A finaliser receives only the value, so each counted kind gets its own instance with the kind
// fixed at compile time.
template <Kind K>
void finaliser(hvalue v) {
  finaliseHandle(v, K);
}
constexpr HostFinaliser kFinalisers[] = {nullptr,
                                         &finaliser<Kind::Tensor>,
                                         &finaliser<Kind::Layer>,
                                         &finaliser<Kind::Model>,
                                         nullptr,
                                         nullptr,
                                         &finaliser<Kind::Accelerator>};

}  // namespace

const char* kindName(Kind k) { return kKindNames[static_cast<int>(k)]; }
const char* fieldName(Field f) { return kFieldNames[static_cast<int>(f)]; }
const char* kindMessage(Kind k) { return kKindMessages[static_cast<int>(k)]; }
int kindId(Kind k) { return gKinds[static_cast<int>(k)].load(std::memory_order_acquire); }
int fieldId(Field f) { return gFields[static_cast<int>(f)].load(std::memory_order_acquire); }

int registrationCount() { return gRegistrations.load(); }

void registerWithHost() {
  gRegistrations.fetch_add(1);
  for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
    gKinds[k].store(host::share_kind(kKindNames[k]), std::memory_order_release);
  for (int f = 0; f < static_cast<int>(Field::Count); ++f)
    gFields[f].store(host::field_id(kFieldNames[f]), std::memory_order_release);
}

void* checkKind(hvalue v, Kind k) {
  const char* message = kindMessage(k);
  if (host::kind_of(v) != kindId(k)) throwToHost(message ? message : "object not data");
  void* address = host::data_of(v);
  // Only a counted kind must carry an address; for data, oclDevice and oclPlatform a null address
  // is returned to the caller.
  if (!address && kFinalisers[static_cast<int>(k)]) throwToHost(message);
  return address;
}

hvalue wrapHandle(Kind k, RefCountBase* object) {
  if (!object) return host::make_null();
  Ref<RefCountBase> held(object);  // the operation's temporary reference
  object->addRef();                // the handle's own reference
  hvalue v = host::make_opaque(kindId(k), object);
  host::set_finaliser(v, kFinalisers[static_cast<int>(k)]);
  return v;
}

hvalue wrapAddress(Kind k, void* address) {
  if (!address) return host::make_null();
  return host::make_opaque(kindId(k), address);
}

void releaseHandle(hvalue v) {
  // The kind is not checked here, so the caller must pass a handle made by wrapHandle, whose
  // address was stored as a RefCountBase pointer.
  auto* object = static_cast<RefCountBase*>(host::data_of(v));
  if (!object) return;
  // Cleared before the release, so a repeated call or a later finaliser finds null and cannot drop
  // the reference twice.
  host::set_data(v, nullptr);
  host::set_finaliser(v, nullptr);
  object->release();
}

void finaliseHandle(hvalue v, Kind k) {
  if (!v) return;
  if (host::kind_of(v) != kindId(k)) throwToHost(kindMessage(k));
  auto* object = static_cast<RefCountBase*>(host::data_of(v));
  if (!object) return;
  host::set_data(v, nullptr);
  object->release();
}

}  // namespace tessel

namespace tessel::boundary {

// An entry whose own signature is "oi" is handed out only when asked for "oi"; "oo" or a null
// query gives host null.
hvalue answerPrime(const char* asked, const char* own, void* typedEntry) {
  if (!asked || std::strcmp(asked, own) != 0) return host::make_null();
  return host::make_opaque(HOSTRT_FUNCTION_KIND, typedEntry);
}

}  // namespace tessel::boundary
