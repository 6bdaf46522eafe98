// Primitives of a small test library, built from the same machinery as
// tessel itself, to exercise the boundary.
#include <atomic>
#include <cctype>
#include <new>
#include <stdexcept>
#include <string>

#include "tessel/native/boundary/Handles.h"
#include "tessel/native/boundary/Primitive.h"

namespace testprims {

using namespace tessel;

// Small functions are exported under a signature, each picked to make one rule of the boundary
// visible: converting numbers and texts, passing on failures, owning handles and releasing them.
// Probe is the native object behind the handles. It counts itself in this shared counter, so tests
// can see from outside when one is destroyed.
std::atomic<int> gLive{0};

// The count goes up in the constructor and down in the destructor, so it follows the object's life
// and not the number of references. The same type serves for tensor and layer handles; the kind is
// given when it is wrapped.
struct Probe : RefCountBase {
  Probe() : RefCountBase(RefTensor) { ++gLive; }
  ~Probe() override { --gLive; }
};

hvalue echo(hvalue v) { return v; }
int32_t add(int32_t a, int32_t b) { return a + b; }
double scale(double x, int32_t k) { return x * k; }
bool negate(bool b) { return !b; }
HostString upper(HostString s) {
  // Null and empty input both give a null pointer with length 0, which the host sees as null.
  if (!s.chars || s.length <= 0) return {0, nullptr};
  std::string t(s.chars, s.length);
  // toupper is undefined for negative values other than EOF, so a char above 127 must first become
  // unsigned.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // t is gone when the function returns, so its characters must be copied out first.
  return {static_cast<int32_t>(t.size()), host::copy_chars(t.data(), static_cast<int>(t.size()))};
}
// Tells a null text (-1) from an empty one that has a pointer (0).
int32_t textLength(HostString s) { return s.chars ? s.length : -1; }
void fail(HostString s) { throwToHost(std::string(s.chars ? s.chars : "", s.length)); }
// Covers a standard exception with its own text and two with a given text; a number other than 0
// or 1 gives the runtime error.
void failNative(int32_t which) {
  if (which == 0) throw std::bad_alloc();
  if (which == 1) throw std::logic_error("logic text");
  throw std::runtime_error("runtime text");
}
// Different weights make swapped or lost arguments change the result: 1 to 6 in order give 91.
int32_t sum6(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}
// Once the temporary Ref is gone only the handle's reference remains, which is why tests read a
// count of 1.
hvalue makeProbe() { return wrap(Kind::Tensor, Ref<Probe>(new Probe)); }
hvalue makeProbeLayer() { return wrap(Kind::Layer, Ref<Probe>(new Probe)); }
hvalue makeNone() { return wrapHandle(Kind::Tensor, nullptr); }
int32_t liveProbes() { return gLive.load(); }
int32_t probeRefs(hvalue v) { return checkHandle<Probe>(v, Kind::Tensor)->refCount(); }
// The release rules of the tensor and layer families.
void releaseTensor(hvalue v) {
  // Null is tested first, so kind_of is asked only about a real value. Another kind is ignored
  // without an error.
  if (!v || host::kind_of(v) != kindId(Kind::Tensor)) return;
  releaseHandle(v);
}
void releaseLayer(hvalue v) {
  if (host::type_of(v) == htNull) return;
  // Unlike the tensor rule, another kind raises here; only null is let through.
  checkKind(v, Kind::Layer);
  releaseHandle(v);
}
int32_t checkKindOf(hvalue v, int32_t kind) {
  checkKind(v, static_cast<Kind>(kind));
  // A fixed result, so a returned 1 means that the check did not raise.
  return 1;
}
// Holds a counted reference on the native stack and enters the blocking
// region, then fails: the reference must drop and the region be left.
void holdAndThrow(hvalue v) {
  // The handle is checked before the region is entered, so a wrong kind fails with nothing to undo
  // there.
  Ref<Probe> held(checkHandle<Probe>(v, Kind::Tensor));
  host::blocking_enter();
  throwToHost("held");
}
int32_t registrations() { return registrationCount(); }
int32_t kindNumber(int32_t k) { return kindId(static_cast<Kind>(k)); }
int32_t fieldNumber(int32_t f) { return fieldId(static_cast<Field>(f)); }
double half(double d) { return d / 2; }

}  // namespace testprims

// The second item counts the host arguments, one less than the letters of the signature, and
// becomes the suffix of the boxed export: tpEcho__1, tpAdd__2. MULT marks an entry that takes its
// arguments as an array, as tpSum6 does with six.
TESSEL_PRIMITIVE(tpEcho, 1, "oo", testprims::echo)
TESSEL_PRIMITIVE(tpAdd, 2, "iii", testprims::add)
TESSEL_PRIMITIVE(tpScale, 2, "did", testprims::scale)
TESSEL_PRIMITIVE(tpNegate, 1, "bb", testprims::negate)
TESSEL_PRIMITIVE(tpUpper, 1, "ss", testprims::upper)
TESSEL_PRIMITIVE(tpTextLength, 1, "si", testprims::textLength)
TESSEL_PRIMITIVE(tpFail, 1, "sv", testprims::fail)
TESSEL_PRIMITIVE(tpFailNative, 1, "iv", testprims::failNative)
TESSEL_PRIMITIVE(tpSum6, MULT, "iiiiiii", testprims::sum6)
TESSEL_PRIMITIVE(tpMakeProbe, 0, "o", testprims::makeProbe)
TESSEL_PRIMITIVE(tpMakeProbeLayer, 0, "o", testprims::makeProbeLayer)
TESSEL_PRIMITIVE(tpMakeNone, 0, "o", testprims::makeNone)
TESSEL_PRIMITIVE(tpLiveProbes, 0, "i", testprims::liveProbes)
TESSEL_PRIMITIVE(tpProbeRefs, 1, "oi", testprims::probeRefs)
TESSEL_PRIMITIVE(tpReleaseTensor, 1, "ov", testprims::releaseTensor)
TESSEL_PRIMITIVE(tpReleaseLayer, 1, "ov", testprims::releaseLayer)
TESSEL_PRIMITIVE(tpCheckKind, 2, "oii", testprims::checkKindOf)
TESSEL_PRIMITIVE(tpHoldAndThrow, 1, "ov", testprims::holdAndThrow)
TESSEL_PRIMITIVE(tpRegistrations, 0, "i", testprims::registrations)
TESSEL_PRIMITIVE(tpKindNumber, 1, "ii", testprims::kindNumber)
TESSEL_PRIMITIVE(tpFieldNumber, 1, "ii", testprims::fieldNumber)
TESSEL_PRIMITIVE(tpHalf, 1, "dd", testprims::half)
