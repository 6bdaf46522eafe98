// ReadAllAs and WriteAllFrom: four host kinds by eleven element types.
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/kernels/WholeTensor.h"

namespace tessel {

namespace {
template <class H, class E>
HostElem<H> readOne(E v) {
  if constexpr (std::is_same_v<H, bool>) {
    return isNonZero(v) ? 1 : 0;
  } else {
    return convertValue<HostElem<H>>(v);
  }
}
}  // namespace

template <class H>
void ReadAllAs<H>::run(const Tensor& t, HostElem<H>*& cursor) {
  const int64_t count = t.elementCount();
  if (count == 0) return;
  withElementType(t.type(), [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    const E* p = t.cpuRead<E>();
    HostElem<H>* out = cursor;
    for (int64_t i = 0; i < count; ++i) out[i] = readOne<H>(p[i]);
    // Moved inside the visitor, so the cursor stays put when no element type matches.
    cursor += count;
  });
}

// The mirror of ReadAllAs, except that bool gets no special case: a host byte of 2 written to an
// f32 tensor becomes 2.0, not 1.0.
template <class H>
void WriteAllFrom<H>::run(const Tensor& t, const HostElem<H>*& cursor) {
  const int64_t count = t.elementCount();
  if (count == 0) return;
  withElementType(t.type(), [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    E* p = t.cpuUpdate<E>();
    const HostElem<H>* in = cursor;
    for (int64_t i = 0; i < count; ++i) p[i] = convertValue<E>(in[i]);
    cursor += count;
  });
}

// The member bodies live here, so a further host kind needs its own instance line.
template struct ReadAllAs<s32>;
template struct ReadAllAs<f32>;
template struct ReadAllAs<f64>;
template struct ReadAllAs<bool>;
template struct WriteAllFrom<s32>;
template struct WriteAllFrom<f32>;
template struct WriteAllFrom<f64>;
template struct WriteAllFrom<bool>;

}  // namespace tessel
