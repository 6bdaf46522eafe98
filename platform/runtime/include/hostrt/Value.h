// The program's value model at the native boundary.
//
// Values are reference counted: a value lives while someone holds it, and an
// opaque value's finaliser runs when its last reference goes (that is our
// "collector").  Program code holds values through `Dyn`; across the C
// boundary they travel as raw `hvalue` pointers (see HostApi.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostrt/HostApi.h"

// The base of every host value.  Declared incomplete in HostApi.h.
struct HostValueObject {
  explicit HostValueObject(int tag) : tag(tag) {}
  virtual ~HostValueObject() = default;
  HostValueObject(const HostValueObject&) = delete;
  HostValueObject& operator=(const HostValueObject&) = delete;

  std::atomic<int32_t> refs{0};
  const int tag;  // a HostTypeTag
};

namespace hostrt {

void retain(hvalue v);
void release(hvalue v);

// An owning reference to a host value (null allowed).
class Dyn {
 public:
  Dyn() = default;
  Dyn(std::nullptr_t) {}
  explicit Dyn(hvalue v) : v_(v) { retain(v_); }
  Dyn(const Dyn& o) : v_(o.v_) { retain(v_); }
  Dyn(Dyn&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  ~Dyn() { release(v_); }
  Dyn& operator=(const Dyn& o) {
    retain(o.v_);
    release(std::exchange(v_, o.v_));
    return *this;
  }
  Dyn& operator=(Dyn&& o) noexcept {
    if (this != &o) release(std::exchange(v_, std::exchange(o.v_, nullptr)));
    return *this;
  }
  // Takes over a reference the caller already holds.
  static Dyn adopt(hvalue v) {
    Dyn d;
    d.v_ = v;
    return d;
  }

  hvalue get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }
  bool isNull() const { return v_ == nullptr; }
  int type() const { return v_ ? v_->tag : htNull; }
  friend bool operator==(const Dyn& a, const Dyn& b) { return a.v_ == b.v_; }

 private:
  hvalue v_ = nullptr;
};

// Raised host value.  Deliberately not a std::exception: the library converts
// native exceptions into host raises, and must let host raises pass.
class HostException {
 public:
  explicit HostException(Dyn value) : value_(std::move(value)) {}
  const Dyn& value() const { return value_; }
  // The text form of the raised value.
  std::string message() const;

 private:
  Dyn value_;
};

// ---- values -------------------------------------------------------------

struct IntValue : HostValueObject {
  explicit IntValue(int v) : HostValueObject(htInt), value(v) {}
  int value;
};
struct FloatValue : HostValueObject {
  explicit FloatValue(double v) : HostValueObject(htFloat), value(v) {}
  double value;
};
struct BoolValue : HostValueObject {
  explicit BoolValue(bool v) : HostValueObject(htBool), value(v) {}
  bool value;
};
struct StringValue : HostValueObject {
  explicit StringValue(std::string s) : HostValueObject(htString), text(std::move(s)) {}
  const std::wstring& wide();
  std::string text;

 private:
  std::wstring wide_;
  std::atomic<bool> wideReady_{false};
};

struct ObjectValue : HostValueObject {
  ObjectValue() : HostValueObject(htObject) {}
  Dyn get(int id) const;
  void set(int id, Dyn v);
  bool has(int id) const;
  std::vector<std::pair<int, Dyn>> fields;
};

// Element types of arrays.  `Values` holds host values; the others hold their
// elements directly (typed arrays), `Bytes` being the host's byte buffer.
enum class ArrayType { Values, Bools, Bytes, Int16s, Ints, Int64s, Floats, Doubles };

struct ArrayValue : HostValueObject {
  explicit ArrayValue(ArrayType t) : HostValueObject(htArray), type(t) {}
  const ArrayType type;
  virtual int length() const = 0;
  virtual void* storage() = 0;
  virtual Dyn at(int i) const = 0;
  virtual void set(int i, const Dyn& v) = 0;  // grows the array as needed
  virtual void push(const Dyn& v) { set(length(), v); }
  int storageKind() const;
  int elementSize() const;
};

struct ValueArray : ArrayValue {
  ValueArray() : ArrayValue(ArrayType::Values) {}
  int length() const override { return static_cast<int>(items.size()); }
  void* storage() override { return items.data(); }
  Dyn at(int i) const override;
  void set(int i, const Dyn& v) override;
  std::vector<Dyn> items;
};

template <class T, ArrayType A>
struct TypedArray : ArrayValue {
  using Element = T;
  TypedArray() : ArrayValue(A) {}
  explicit TypedArray(std::vector<T> v) : ArrayValue(A), items(std::move(v)) {}
  int length() const override { return static_cast<int>(items.size()); }
  void* storage() override { return items.data(); }
  Dyn at(int i) const override;
  void set(int i, const Dyn& v) override;
  std::vector<T> items;
};

// A bool with addressable storage (std::vector<bool> has none).
struct Bool {
  Bool(bool b = false) : value(b) {}
  operator bool() const { return value; }
  bool value;
};
static_assert(sizeof(Bool) == sizeof(bool));

using BoolArray = TypedArray<Bool, ArrayType::Bools>;
using ByteArrayValue = TypedArray<uint8_t, ArrayType::Bytes>;
using Int16Array = TypedArray<int16_t, ArrayType::Int16s>;
using IntArray = TypedArray<int32_t, ArrayType::Ints>;
using Int64Array = TypedArray<int64_t, ArrayType::Int64s>;
using FloatArray = TypedArray<float, ArrayType::Floats>;
using DoubleArray = TypedArray<double, ArrayType::Doubles>;

struct FunctionValue : HostValueObject {
  using Fn = std::function<Dyn(const Dyn&, const Dyn&)>;
  FunctionValue(int arity, Fn fn) : HostValueObject(htFunction), arity(arity), fn(std::move(fn)) {}
  int arity;
  Fn fn;
};

// The text form of an opaque value, when its owner gives it one; it must not
// throw.
using TextForm = std::string (*)(hvalue);

struct OpaqueValue : HostValueObject {
  OpaqueValue(int kind, void* data) : HostValueObject(htOpaque), kind(kind), data(data) {}
  ~OpaqueValue() override;
  const int kind;
  std::atomic<void*> data;
  std::atomic<HostFinaliser> finaliser{nullptr};
  // Used by toText instead of the generic "[opaque <kind>]" when set.
  std::atomic<TextForm> textForm{nullptr};
};

// ---- making and reading values -----------------------------------------

Dyn makeInt(int v);
Dyn makeFloat(double v);
Dyn makeBool(bool v);
Dyn makeString(std::string_view s);
Dyn makeObject();
Dyn makeArray();  // of host values
Dyn makeFunction(int arity, FunctionValue::Fn fn);
Dyn makeOpaque(int kind, void* data, HostFinaliser finaliser = nullptr);
template <class Arr>
Dyn makeTyped(std::vector<typename Arr::Element> items = {}) {
  return Dyn(new Arr(std::move(items)));
}
// A byte record as the library reads it: an object with a buffer "b" and a
// "length".
Dyn makeBytes(std::vector<uint8_t> bytes);

// Installs the text form of an opaque value; other values are left alone.
void setTextForm(const Dyn& v, TextForm form);

// The error of an operation that needs a value and was given null.
class NullReferenceError : public std::runtime_error {
 public:
  NullReferenceError() : std::runtime_error("Null reference") {}
};

int toInt(const Dyn& v);
double toNumber(const Dyn& v);
bool toBool(const Dyn& v);
std::string toText(const Dyn& v);  // text form of any value ("null" for null)
template <class T>
T* as(const Dyn& v) {
  return dynamic_cast<T*>(v.get());
}

// Record fields by name.
int fieldId(std::string_view name);
std::string fieldName(int id);
Dyn getField(const Dyn& obj, std::string_view name);
void setField(const Dyn& obj, std::string_view name, const Dyn& v);
double getFieldNumber(const Dyn& obj, std::string_view name);

// Kinds shared by name.
int shareKind(std::string_view name);
std::string kindName(int kind);

// ---- the boundary ------------------------------------------------------

// The resolver handed to the native library.  Answers every operation of
// HostApi.h by its prefixed name, null for anything else.
void* resolve(const char* name);

// Keeps the values that the operations make for the library alive until the
// scope closes: every call into the library runs inside one.
class CallScope {
 public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  size_t mark_;
};

// The message of the failure `f` raises inside a call scope: raised host
// values and standard exceptions alike; "" when it raises nothing.
template <class F>
std::string failureOf(F&& f) {
  CallScope scope;
  try {
    f();
  } catch (const HostException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}
// Hands a fresh value to the innermost open scope of this thread.
hvalue keepForCall(Dyn v);

// The collector's blocking region of the calling thread.
bool inBlockingRegion();

// What the library registered through the resolver, in order: "kind:<name>"
// and "field:<name>" entries.  For tests.
std::vector<std::string> registrationLog();
void clearRegistrationLog();

}  // namespace hostrt
