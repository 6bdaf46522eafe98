// A bound primitive: a direct call through the library's typed entry with
// native argument types.
//
//   static inline Primitive<"oddbo"> tdClip{"tdClip"};
//   tdClip.bind();                      // once, at start-up
//   Dyn out = tdClip(handle, 0.0, 1.0, false);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "hostrt/Value.h"
#include "tessel/host/Error.h"
#include "tessel/host/Loader.h"

namespace tessel {

// Lets a string literal serve as a template argument by copying it into a public array. N counts
// the terminating zero, so "oio" has N = 4 and arity 2.
template <size_t N>
struct Signature {
  constexpr Signature(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  static constexpr size_t arity = N - 2;  // letters minus the result letter
  char chars[N]{};
};

namespace binding {

// The primary template has no definition, so a letter without a specialisation fails to compile.
// `type` crosses the native call; `result` is what the caller receives.
template <char C>
struct LetterType;
template <> struct LetterType<'o'> { using type = hvalue; using result = hostrt::Dyn; };
template <> struct LetterType<'i'> { using type = int32_t; using result = int32_t; };
template <> struct LetterType<'d'> { using type = double; using result = double; };
template <> struct LetterType<'b'> { using type = bool; using result = bool; };
template <> struct LetterType<'s'> { using type = HostString; using result = std::string; };
template <> struct LetterType<'v'> { using type = void; using result = void; };

template <Signature S, class Seq = std::make_index_sequence<S.arity>>
struct Entry;
// The letter at index arity gives the return type and those before it the parameters: "obo"
// becomes a function from hvalue and bool to hvalue.
template <Signature S, size_t... I>
struct Entry<S, std::index_sequence<I...>> {
  using Result = typename LetterType<S.chars[S.arity]>::type;
  using Fn = Result (*)(typename LetterType<S.chars[I]>::type...);
  using HostResult = typename LetterType<S.chars[S.arity]>::result;
};

// The letter's tag selects the overload, so an int passed for a 'd' converts to double. A Dyn is
// passed as its raw handle and must stay alive during the call.
inline hvalue arg(hvalue v, std::integral_constant<char, 'o'>) { return v; }
inline hvalue arg(const hostrt::Dyn& v, std::integral_constant<char, 'o'>) { return v.get(); }
inline hvalue arg(std::nullptr_t, std::integral_constant<char, 'o'>) { return nullptr; }
inline int32_t arg(int32_t v, std::integral_constant<char, 'i'>) { return v; }
inline double arg(double v, std::integral_constant<char, 'd'>) { return v; }
inline bool arg(bool v, std::integral_constant<char, 'b'>) { return v; }
// Passes pointer and length without copying, so the text has to outlive the call and need not end
// in a zero.
inline HostString arg(std::string_view v, std::integral_constant<char, 's'>) {
  return {static_cast<int32_t>(v.size()), v.data()};
}

inline hostrt::Dyn result(hvalue v) { return hostrt::Dyn(v); }
// Copies the characters out; a null pointer or a length of 0 or less gives an empty string.
inline std::string result(HostString s) { return s.chars && s.length > 0 ? std::string(s.chars, s.length) : std::string(); }
template <class T>
T result(T v) {
  return v;
}

}  // namespace binding

template <Signature S>
class Primitive {
 public:
  using Entry = binding::Entry<S>;
  using Fn = typename Entry::Fn;
  using Result = typename Entry::HostResult;

  explicit constexpr Primitive(const char* name) : name_(name) {}

  // Binds through the program's loader; absent when the library lacks it.
  void bind(const char* lib = "tessel") { fn_ = reinterpret_cast<Fn>(Loader::bind(lib, name_, S.chars)); }
  // The same letters go to the loader and shape Fn. The compiler cannot check the cast, so they
  // must match the library's entry exactly.
  void bindWith(LibraryLoader& loader, const char* lib) {
    fn_ = reinterpret_cast<Fn>(loader.bind(lib, name_, S.chars));
  }
  bool bound() const { return fn_ != nullptr; }
  const char* name() const { return name_; }
  Fn entry() const { return fn_; }
  // Replaces the entry and answers the previous one: tests put a fake in the
  // library's place and restore the binding afterwards.
  Fn setEntry(Fn fn) { return std::exchange(fn_, fn); }

  template <class... A>
  Result operator()(A&&... a) const {
    static_assert(sizeof...(A) == S.arity, "wrong number of arguments for this primitive");
    // A missing entry fails here, at the first call, not while binding.
    if (!fn_) throw Error(std::string(name_) + " - not available in the native library");
    return call(std::make_index_sequence<S.arity>{}, std::forward<A>(a)...);
  }

 private:
  template <size_t... I, class... A>
  Result call(std::index_sequence<I...>, A&&... a) const {
    // Opened before the arguments are converted and closed only after the return value is built,
    // so handles and strings from the library are wrapped or copied while the scope is still open.
    hostrt::CallScope scope;
    try {
      if constexpr (std::is_void_v<Result>) {
        fn_(binding::arg(std::forward<A>(a), std::integral_constant<char, S.chars[I]>{})...);
      } else {
        return binding::result(fn_(binding::arg(std::forward<A>(a), std::integral_constant<char, S.chars[I]>{})...));
      }
    } catch (const hostrt::HostException& e) {
      // Only the runtime's HostException is translated; other exceptions pass through unchanged.
      throw Error(e.message());
    }
  }

  const char* name_;
  Fn fn_ = nullptr;
};

}  // namespace tessel
