// The export pair of a primitive, generated from one line of a table:
//
//   TESSEL_PRIMITIVE(tdGetType, 1, "oi", prims::getType)
//
// gives "tdGetType__prime" (the signature query answering the typed entry)
// and "tdGetType__1" (the boxed entry, for hosts that bind by arity; more
// than five arguments use "__MULT").  The signature is checked against the
// C++ type of the entry at compile time.  Every native exception that would
// leave an entry is raised to the host with its message.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "tessel/native/boundary/Host.h"
#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel::boundary {

// ---- signature letters ------------------------------------------------

template <class T>
struct Letter;
template <> struct Letter<hvalue> { static constexpr char value = 'o'; };
template <> struct Letter<int32_t> { static constexpr char value = 'i'; };
template <> struct Letter<double> { static constexpr char value = 'd'; };
template <> struct Letter<bool> { static constexpr char value = 'b'; };
template <> struct Letter<HostString> { static constexpr char value = 's'; };
template <> struct Letter<void> { static constexpr char value = 'v'; };

template <class F>
struct EntryType;
template <class R, class... A>
struct EntryType<R (*)(A...)> {
  using Result = R;
  static constexpr size_t arity = sizeof...(A);
  static constexpr std::array<char, sizeof...(A) + 2> signature{Letter<A>::value..., Letter<R>::value, '\0'};
};

template <class F>
constexpr bool signatureIs(const char* sig) {
  const auto& mine = EntryType<F>::signature;
  for (size_t i = 0; i < mine.size(); ++i)
    if (sig[i] != mine[i]) return false;
  return true;
}

// "MULT" for more than five arguments, otherwise the argument count.
template <class F>
constexpr bool exportSuffixIs(const char* suffix) {
  constexpr size_t n = EntryType<F>::arity;
  if (n > 5) return suffix[0] == 'M' && suffix[1] == 'U' && suffix[2] == 'L' && suffix[3] == 'T' && !suffix[4];
  return suffix[0] == static_cast<char>('0' + n) && !suffix[1];
}

// ---- conversions of the boxed entry -------------------------------------

template <class T>
T fromHost(hvalue v);
template <> inline hvalue fromHost<hvalue>(hvalue v) { return v; }
template <> inline int32_t fromHost<int32_t>(hvalue v) { return host::get_int(v); }
template <> inline double fromHost<double>(hvalue v) { return host::get_number(v); }
template <> inline bool fromHost<bool>(hvalue v) { return host::get_bool(v); }
template <> inline HostString fromHost<HostString>(hvalue v) {
  if (host::type_of(v) == htNull) return {0, nullptr};
  const char* chars = host::string_chars(v);
  int32_t n = host::string_length(v);
  if (n < 0) n = chars ? static_cast<int32_t>(std::strlen(chars)) : 0;
  return {n, chars};
}

inline hvalue toHost(hvalue v) { return v; }
inline hvalue toHost(int32_t i) { return host::make_int(i); }
inline hvalue toHost(double d) { return host::make_float(d); }
inline hvalue toHost(bool b) { return host::make_bool(b); }
inline hvalue toHost(HostString s) {
  if (!s.chars || s.length <= 0) return host::make_null();
  return host::make_string(s.chars, s.length);
}

// ---- entries -----------------------------------------------------------

template <auto F>
struct Guard;
template <class R, class... A, R (*F)(A...)>
struct Guard<F> {
  // The typed entry: native arguments, native exceptions raised to the host.
  static R call(A... a) {
    try {
      return F(a...);
    } catch (const std::exception& e) {
      throwToHost(e.what());
    }
  }

  template <size_t... I>
  static hvalue boxed(const hvalue* args, std::index_sequence<I...>) {
    try {
      if constexpr (std::is_void_v<R>) {
        F(fromHost<A>(args[I])...);
        return host::make_null();
      } else {
        return toHost(F(fromHost<A>(args[I])...));
      }
    } catch (const std::exception& e) {
      throwToHost(e.what());
    }
  }
  static hvalue boxedArray(const hvalue* args) { return boxed(args, std::index_sequence_for<A...>{}); }

  template <class Seq>
  struct Numbered;
  template <size_t... I>
  struct Numbered<std::index_sequence<I...>> {
    template <size_t>
    using Arg = hvalue;
    static hvalue call(Arg<I>... args) {
      const hvalue all[sizeof...(I) + 1] = {args..., nullptr};
      return boxedArray(all);
    }
  };
  // "__MULT": an array of host values and a count, which is not examined.
  static hvalue callMult(hvalue* args, int /*count*/) { return boxedArray(args); }

  static void* boxedEntry() {
    if constexpr (sizeof...(A) > 5) {
      return reinterpret_cast<void*>(&callMult);
    } else if constexpr (((std::is_same_v<A, hvalue>) && ...) && std::is_same_v<R, hvalue>) {
      return reinterpret_cast<void*>(&call);  // nothing to convert
    } else {
      return reinterpret_cast<void*>(&Numbered<std::index_sequence_for<A...>>::call);
    }
  }
};

// The "__prime" answer: the typed entry as a function value when the
// signatures match letter for letter, including the terminating zero.
hvalue answerPrime(const char* asked, const char* own, void* typedEntry);

}  // namespace tessel::boundary

// The export pair with `TYPED` as the typed entry that the signature query
// answers.
#define TESSEL_PRIMITIVE_ENTRIES(NAME, SUFFIX, SIG, FN, TYPED)                                       \
  static_assert(::tessel::boundary::signatureIs<decltype(&FN)>(SIG),                                 \
                #NAME ": the signature does not match the entry's type");                            \
  static_assert(::tessel::boundary::exportSuffixIs<decltype(&FN)>(#SUFFIX),                          \
                #NAME ": the boxed export's suffix does not match the argument count");              \
  extern "C" TESSEL_EXPORT hvalue NAME##__prime(const char* sig) {                                   \
    return ::tessel::boundary::answerPrime(sig, SIG, reinterpret_cast<void*>(TYPED));                \
  }                                                                                                  \
  extern "C" TESSEL_EXPORT void* NAME##__##SUFFIX() { return ::tessel::boundary::Guard<&FN>::boxedEntry(); }

#define TESSEL_PRIMITIVE(NAME, SUFFIX, SIG, FN) \
  TESSEL_PRIMITIVE_ENTRIES(NAME, SUFFIX, SIG, FN, &::tessel::boundary::Guard<&FN>::call)

// A primitive whose typed entry is a plain export of the library itself (a
// function that raises nothing): the signature query answers that very
// function, so the host reaches the same address either way.
#define TESSEL_PRIMITIVE_EXPORTED(NAME, SUFFIX, SIG, FN) TESSEL_PRIMITIVE_ENTRIES(NAME, SUFFIX, SIG, FN, &FN)
