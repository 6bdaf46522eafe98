/*
 * Implements the host's reference-counted values and the operations through which the native
 * library handles them. The library asks `resolve` for an operation by name and gets a function
 * pointer; the operation works on raw `hvalue` pointers, wrapping them in a `Dyn` where it needs a
 * reference for the duration of the call. A value made for the library goes through `keepForCall`
 * onto a per-thread list, and `CallScope` releases that share of the list when it closes, so a
 * scope must be open before such operations run. Field names, kind names and the registration log
 * are process-wide and guarded by mutexes, while the kept values and the blocking flag belong to
 * one thread.
 */
#include "hostrt/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace hostrt {

// Relaxed order is enough: the caller can already reach the value, so the increment publishes
// nothing.
void retain(hvalue v) {
  if (v) v->refs.fetch_add(1, std::memory_order_relaxed);
}

// `fetch_sub` returns the count before the decrement, so 1 means this was the last reference. The
// acquire-release order makes writes by other former holders visible before the destructor runs.
void release(hvalue v) {
  if (!v) return;
  if (v->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete v;
}

// Runs in this destructor, not the base's, because here the dynamic type is still `OpaqueValue`
// and the `dynamic_cast` in `op_kind_of` and `op_data_of` still succeeds. The exchange clears the
// slot, so the finaliser is called at most once. The count is already zero, so a finaliser must
// not wrap the value in a `Dyn`: dropping that reference would delete it a second time.
OpaqueValue::~OpaqueValue() {
  // The finaliser sees the value still whole: its kind and address.
  if (HostFinaliser f = finaliser.exchange(nullptr)) f(this);
}

// ---- text ---------------------------------------------------------------

const std::wstring& StringValue::wide() {
  // Decodes the UTF-8 text on first use and caches it. The acquire load pairs with the release
  // store below, so a thread that sees the flag also sees a complete `wide_`; the second test
  // under the lock stops two threads from both decoding. The cache is not refreshed, so `text`
  // must not change after the first call.
  if (!wideReady_.load(std::memory_order_acquire)) {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    if (!wideReady_.load(std::memory_order_relaxed)) {
      std::wstring w;
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      size_t n = text.size();
      for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        // The number of continuation bytes the lead byte announces, or -1 for a byte that cannot
        // start a sequence, such as a stray continuation byte.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence needs its last byte at `i + extra`, which must lie below `n`. For plain ASCII
        // the added 1 makes the test false for each valid index. This check has to come before the
        // loop below, which reads the continuation bytes without testing bounds.
        if (extra < 0 || i + extra >= n + (extra == 0 ? 1 : 0)) {
          w.push_back(0xFFFD);
          ++i;
          continue;
        }
        // Strips the length bits from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
        // or three continuation bytes. E2 82 AC thus starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        if (extra > 0) c &= (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
          if ((p[i + k] & 0xC0) != 0x80) ok = false;
          c = (c << 6) | (p[i + k] & 0x3F);
        }
        // The shortest form only, and no surrogate or value past U+10FFFF:
        // an overlong sequence must not read as a zero, a slash or a dot.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // For example C0 AF decodes to 0x2F, below the least value 0x80 for two bytes, and is
        // refused.
        if (ok && (c < kLeast[extra] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)) ok = false;
        if (!ok) {
          w.push_back(0xFFFD);
          // Advances by one byte, not by the whole sequence, so a valid character right after a
          // broken lead byte is still read. C0 AF therefore gives two replacement characters.
          ++i;
          continue;
        }
        w.push_back(static_cast<wchar_t>(c));
        i += extra + 1;
      }
      wide_ = std::move(w);
      wideReady_.store(true, std::memory_order_release);
    }
  }
  return wide_;
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as "0.3", and 3.0 as "3"
// without a point.
static std::string numberText(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// The tag alone picks the cast, so each value class must carry its own tag. Whatever is not listed
// is treated as opaque, so a new tag needs its own case here.
std::string toText(const Dyn& v) {
  switch (v.type()) {
    case htNull: return "null";
    case htInt: return std::to_string(static_cast<IntValue*>(v.get())->value);
    case htFloat: return numberText(static_cast<FloatValue*>(v.get())->value);
    case htBool: return static_cast<BoolValue*>(v.get())->value ? "true" : "false";
    case htString: return static_cast<StringValue*>(v.get())->text;
    case htObject: return "[object]";
    // Elements are converted recursively and joined without spaces: the integer 1, null and true
    // give "[1,null,true]".
    case htArray: {
      auto* a = static_cast<ArrayValue*>(v.get());
      std::string s = "[";
      for (int i = 0; i < a->length(); ++i) {
        if (i) s += ",";
        s += toText(a->at(i));
      }
      return s + "]";
    }
    case htFunction: return "[function]";
    default: {
      auto* o = static_cast<OpaqueValue*>(v.get());
      if (TextForm form = o->textForm.load(std::memory_order_acquire)) return form(o);
      // A kind that was not registered has an empty name and prints as "[opaque ]".
      return "[opaque " + kindName(o->kind) + "]";
    }
  }
}

std::string HostException::message() const { return toText(value_); }

// ---- objects --------------------------------------------------------------

Dyn ObjectValue::get(int id) const {
  // A linear search over the id and value pairs. A missing field and a field holding null both
  // read as null; `has` tells them apart.
  for (auto& [k, v] : fields)
    if (k == id) return v;
  return nullptr;
}
bool ObjectValue::has(int id) const {
  for (auto& f : fields)
    if (f.first == id) return true;
  return false;
}
// Replaces the value in place when the id exists, so an id appears at most once and fields keep
// the order in which they were first set.
void ObjectValue::set(int id, Dyn v) {
  for (auto& [k, old] : fields)
    if (k == id) {
      old = std::move(v);
      return;
    }
  fields.emplace_back(id, std::move(v));
}

// ---- arrays ---------------------------------------------------------------

int ArrayValue::storageKind() const {
  // The byte, 16-bit, 32-bit and 64-bit integer arrays all report `hsInt`; a reader needs
  // `elementSize` as well to tell them apart, and likewise for floats and doubles.
  switch (type) {
    case ArrayType::Values: return hsValues;
    case ArrayType::Bools: return hsBool;
    case ArrayType::Floats:
    case ArrayType::Doubles: return hsFloat;
    default: return hsInt;
  }
}

int ArrayValue::elementSize() const {
  switch (type) {
    case ArrayType::Values: return sizeof(hvalue);
    case ArrayType::Bools:
    case ArrayType::Bytes: return 1;
    case ArrayType::Int16s: return 2;
    case ArrayType::Ints:
    case ArrayType::Floats: return 4;
    default: return 8;
  }
}

Dyn ValueArray::at(int i) const {
  return i >= 0 && i < length() ? items[i] : Dyn();
}
void ValueArray::set(int i, const Dyn& v) {
  if (i < 0) return;
  // Growing fills the gap with nulls: setting index 5 of an array of length 2 makes the length 6,
  // with 2 to 4 null. A negative index is ignored. Growth may move the storage, so pointers taken
  // from `storage()` earlier become invalid.
  if (i >= length()) items.resize(i + 1);
  items[i] = v;
}

template <class T, ArrayType A>
Dyn TypedArray<T, A>::at(int i) const {
  // Reads are boxed into a new host value. Elements of 64-bit integers come back as floats because
  // a host integer is an `int`; beyond 2^53 a double no longer holds each integer exactly.
  if (i < 0 || i >= length()) return nullptr;
  if constexpr (A == ArrayType::Bools) return makeBool(items[i]);
  else if constexpr (std::is_floating_point_v<T>) return makeFloat(items[i]);
  else if constexpr (sizeof(T) == 8) return makeFloat(static_cast<double>(items[i]));
  else return makeInt(static_cast<int>(items[i]));
}

template <class T, ArrayType A>
void TypedArray<T, A>::set(int i, const Dyn& v) {
  if (i < 0) return;
  // New elements are value-initialised, so a gap reads as zero or false. Narrow integers keep the
  // low bits of the converted value: storing 300 in a byte array leaves 44.
  if (i >= length()) items.resize(i + 1);
  if constexpr (A == ArrayType::Bools) items[i] = toBool(v);
  else if constexpr (std::is_floating_point_v<T>) items[i] = static_cast<T>(toNumber(v));
  else if constexpr (sizeof(T) == 8) items[i] = static_cast<T>(toNumber(v));
  else items[i] = static_cast<T>(toInt(v));
}

// `at` and `set` are defined in this source file, so each array alias of the header needs an
// instantiation here, or code using it fails to link.
template struct TypedArray<Bool, ArrayType::Bools>;
template struct TypedArray<uint8_t, ArrayType::Bytes>;
template struct TypedArray<int16_t, ArrayType::Int16s>;
template struct TypedArray<int32_t, ArrayType::Ints>;
template struct TypedArray<int64_t, ArrayType::Int64s>;
template struct TypedArray<float, ArrayType::Floats>;
template struct TypedArray<double, ArrayType::Doubles>;

// ---- construction and reading -------------------------------------------

Dyn makeInt(int v) { return Dyn(new IntValue(v)); }
Dyn makeFloat(double v) { return Dyn(new FloatValue(v)); }
Dyn makeBool(bool v) { return Dyn(new BoolValue(v)); }
Dyn makeString(std::string_view s) { return Dyn(new StringValue(std::string(s))); }
Dyn makeObject() { return Dyn(new ObjectValue()); }
Dyn makeArray() { return Dyn(new ValueArray()); }
Dyn makeFunction(int arity, FunctionValue::Fn fn) { return Dyn(new FunctionValue(arity, std::move(fn))); }
Dyn makeOpaque(int kind, void* data, HostFinaliser finaliser) {
  auto* o = new OpaqueValue(kind, data);
  o->finaliser.store(finaliser);
  return Dyn(o);
}
Dyn makeBytes(std::vector<uint8_t> bytes) {
  Dyn obj = makeObject();
  // The count must be taken before the vector is moved into the buffer on the next line.
  int n = static_cast<int>(bytes.size());
  setField(obj, "b", makeTyped<ByteArrayValue>(std::move(bytes)));
  setField(obj, "length", makeInt(n));
  return obj;
}

void setTextForm(const Dyn& v, TextForm form) {
  if (auto* o = as<OpaqueValue>(v)) o->textForm.store(form, std::memory_order_release);
}

int toInt(const Dyn& v) {
  switch (v.type()) {
    case htInt: return static_cast<IntValue*>(v.get())->value;
    case htFloat: {
      double d = static_cast<FloatValue*>(v.get())->value;
      // The bounds are open so that each double that truncates to a valid `int` passes:
      // -2147483648.5 becomes -2147483648. Written as a negated conjunction, the test also catches
      // NaN, which fails both comparisons. The cast would be undefined for the values turned into
      // 0 here.
      if (!(d > -2147483649.0 && d < 2147483648.0)) return 0;
      return static_cast<int>(d);
    }
    case htBool: return static_cast<BoolValue*>(v.get())->value ? 1 : 0;
    default: return 0;
  }
}

// Strings are not parsed: "12" reads as 0, as do null, objects and arrays.
double toNumber(const Dyn& v) {
  switch (v.type()) {
    case htInt: return static_cast<IntValue*>(v.get())->value;
    case htFloat: return static_cast<FloatValue*>(v.get())->value;
    case htBool: return static_cast<BoolValue*>(v.get())->value ? 1 : 0;
    default: return 0;
  }
}

// Truth is defined for booleans and numbers alone; a string, object or array is false even when
// not empty.
bool toBool(const Dyn& v) {
  switch (v.type()) {
    case htBool: return static_cast<BoolValue*>(v.get())->value;
    case htInt: return static_cast<IntValue*>(v.get())->value != 0;
    case htFloat: return static_cast<FloatValue*>(v.get())->value != 0;
    default: return false;
  }
}

// ---- names: fields and kinds ---------------------------------------------

namespace {
// Gives each distinct name a stable number: an id is `base` plus the name's index in `names`,
// which only grows. `lookup` and `nameOf` must be called with the same base for one table. With
// base 0x200 the first name gets 0x200, the second 0x201.
struct NameTable {
  std::mutex lock;
  std::unordered_map<std::string, int> ids;
  std::vector<std::string> names;
  int lookup(std::string_view name, int base) {
    // Held across search and insertion, so two threads asking for the same new name get the same
    // id.
    std::lock_guard<std::mutex> g(lock);
    auto it = ids.find(std::string(name));
    if (it != ids.end()) return it->second;
    int id = base + static_cast<int>(names.size());
    ids.emplace(std::string(name), id);
    names.emplace_back(name);
    return id;
  }
  std::string nameOf(int id, int base) {
    std::lock_guard<std::mutex> g(lock);
    int i = id - base;
    return i >= 0 && i < static_cast<int>(names.size()) ? names[i] : std::string();
  }
};
NameTable& fieldTable() {
  static auto* t = new NameTable;  // outlives every static destructor
  return *t;
}
NameTable& kindTable() {
  static auto* t = new NameTable;
  return *t;
}
constexpr int kFirstKind = 0x200;

struct RegistrationLog {
  std::mutex lock;
  std::vector<std::string> entries;
};
RegistrationLog& regLog() {
  static auto* l = new RegistrationLog;
  return *l;
}
void logRegistration(std::string entry) {
  auto& l = regLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.entries.push_back(std::move(entry));
}
}  // namespace

// Field ids start at 1, so 0 is not handed out. Asking for an unknown name registers it, even when
// the caller only wants to read a field.
int fieldId(std::string_view name) { return fieldTable().lookup(name, 1); }
std::string fieldName(int id) { return fieldTable().nameOf(id, 1); }
int shareKind(std::string_view name) { return kindTable().lookup(name, kFirstKind); }
std::string kindName(int kind) {
  // This kind is answered before the table because it is a constant of the interface, not one
  // given out by `shareKind`.
  if (kind == HOSTRT_FUNCTION_KIND) return "function";
  return kindTable().nameOf(kind, kFirstKind);
}

std::vector<std::string> registrationLog() {
  auto& l = regLog();
  std::lock_guard<std::mutex> g(l.lock);
  return l.entries;
}
void clearRegistrationLog() {
  auto& l = regLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.entries.clear();
}

// Lets arrays be read like records by computing a few pseudo-fields. The ids are looked up once,
// on the first call.
static Dyn arrayField(ArrayValue* a, int id) {
  static const int length = fieldId("length");
  static const int kind = fieldId(HOSTRT_FIELD_STORAGE_KIND);
  static const int size = fieldId(HOSTRT_FIELD_ELEMENT_SIZE);
  static const int storage = fieldId(HOSTRT_FIELD_STORAGE);
  if (id == length) return makeInt(a->length());
  if (id == kind) return makeInt(a->storageKind());
  if (id == size) return makeInt(a->elementSize());
  // A bare address with no reference to the array: it is good only while the array lives and does
  // not grow.
  if (id == storage) return makeOpaque(0, a->storage());
  return nullptr;
}

static Dyn fieldOf(const Dyn& obj, int id) {
  if (auto* o = as<ObjectValue>(obj)) return o->get(id);
  if (auto* a = as<ArrayValue>(obj)) return arrayField(a, id);
  return nullptr;
}

// Null and values without fields read as null, and `setField` ignores them. Arrays can be read
// this way but not written.
Dyn getField(const Dyn& obj, std::string_view name) { return fieldOf(obj, fieldId(name)); }
void setField(const Dyn& obj, std::string_view name, const Dyn& v) {
  if (auto* o = as<ObjectValue>(obj)) o->set(fieldId(name), v);
}
double getFieldNumber(const Dyn& obj, std::string_view name) { return toNumber(getField(obj, name)); }

// ---- call scopes and the blocking region ------------------------------------

namespace {
struct ThreadState {
  std::vector<hvalue> kept;
  bool blocking = false;
  ~ThreadState() {
    for (hvalue v : kept) release(v);
  }
};
thread_local ThreadState tState;
}  // namespace

// Remembers how long the list was, so nested scopes release only their own part: opened at 3 kept
// values, an inner scope that adds 2 drains back to 3.
CallScope::CallScope() : mark_(tState.kept.size()) {}
CallScope::~CallScope() {
  auto& kept = tState.kept;
  // Values released here may run finalisers that keep more values; drain
  // until this scope's share is gone.
  while (kept.size() > mark_) {
    hvalue v = kept.back();
    // The entry must leave the list before the release, since a finaliser may append to the same
    // list.
    kept.pop_back();
    release(v);
  }
}

// The list takes its own reference, because the one in `v` ends with this function. The returned
// pointer is borrowed: it holds until the innermost scope closes. With no scope open, the value
// stays until the thread ends. Null is passed through and not recorded.
hvalue keepForCall(Dyn v) {
  hvalue raw = v.get();
  if (raw) {
    retain(raw);
    tState.kept.push_back(raw);
  }
  return raw;
}

bool inBlockingRegion() { return tState.blocking; }

}  // namespace hostrt

// ---- the operations the library resolves ----------------------------------

using namespace hostrt;

namespace {

Dyn borrow(hvalue v) { return Dyn(v); }

// The exception holds its own reference, so the raised value survives the scopes that close while
// the stack unwinds.
[[noreturn]] void op_raise(hvalue v) { throw HostException(borrow(v)); }
int op_type_of(hvalue v) { return v ? v->tag : htNull; }
int op_kind_of(hvalue v) {
  auto* o = dynamic_cast<OpaqueValue*>(v);
  return o ? o->kind : -1;
}
void* op_data_of(hvalue v) {
  auto* o = dynamic_cast<OpaqueValue*>(v);
  return o ? o->data.load() : nullptr;
}
void op_set_data(hvalue v, void* data) {
  if (auto* o = dynamic_cast<OpaqueValue*>(v)) o->data.store(data);
}
bool op_get_bool(hvalue v) { return toBool(borrow(v)); }
int op_get_int(hvalue v) { return toInt(borrow(v)); }
double op_get_float(hvalue v) { return toNumber(borrow(v)); }
double op_get_number(hvalue v) { return toNumber(borrow(v)); }
// Counts bytes of the UTF-8 text, not characters.
int op_string_length(hvalue v) {
  auto* s = dynamic_cast<StringValue*>(v);
  return s ? static_cast<int>(s->text.size()) : 0;
}
const char* op_string_chars(hvalue v) {
  auto* s = dynamic_cast<StringValue*>(v);
  return s ? s->text.c_str() : nullptr;
}
const wchar_t* op_string_wide(hvalue v) {
  auto* s = dynamic_cast<StringValue*>(v);
  return s ? s->wide().c_str() : nullptr;
}
hvalue op_make_null() { return nullptr; }
hvalue op_make_bool(bool b) { return keepForCall(makeBool(b)); }
hvalue op_make_int(int i) { return keepForCall(makeInt(i)); }
hvalue op_make_float(double d) { return keepForCall(makeFloat(d)); }
hvalue op_make_object() { return keepForCall(makeObject()); }
hvalue op_make_string(const char* chars, int length) {
  if (!chars) return nullptr;
  // A negative length means the text is zero-terminated; otherwise the length is taken as given
  // and the text may contain zeros.
  if (length < 0) length = static_cast<int>(std::strlen(chars));
  return keepForCall(makeString(std::string_view(chars, length)));
}
const char* op_copy_chars(const char* chars, int length) {
  if (!chars) return nullptr;
  if (length < 0) length = static_cast<int>(std::strlen(chars));
  hvalue s = keepForCall(makeString(std::string_view(chars, length)));
  // The copy lives inside a kept string value, so the caller does not free it and must not use it
  // after the scope closes.
  return static_cast<StringValue*>(s)->text.c_str();
}
hvalue op_make_array(int length) {
  Dyn a = makeArray();
  if (length > 0) static_cast<ValueArray*>(a.get())->items.resize(length);
  return keepForCall(std::move(a));
}
hvalue op_make_opaque(int kind, void* data) { return keepForCall(makeOpaque(kind, data)); }
void op_set_finaliser(hvalue v, HostFinaliser f) {
  if (auto* o = dynamic_cast<OpaqueValue*>(v)) o->finaliser.store(f);
}
int op_array_length(hvalue a) {
  auto* arr = dynamic_cast<ArrayValue*>(a);
  return arr ? arr->length() : 0;
}
hvalue op_array_at(hvalue a, int i) {
  auto* arr = dynamic_cast<ArrayValue*>(a);
  return arr ? keepForCall(arr->at(i)) : nullptr;
}
void op_array_set(hvalue a, int i, hvalue v) {
  if (auto* arr = dynamic_cast<ArrayValue*>(a)) arr->set(i, borrow(v));
}
void op_array_push(hvalue a, hvalue v) {
  if (auto* arr = dynamic_cast<ArrayValue*>(a)) arr->push(borrow(v));
}
// Gives direct access only when the array has exactly this element type; otherwise the result is
// null. The pointer is lost when the array grows or dies.
template <class Arr>
typename Arr::Element* typedStorage(hvalue a) {
  auto* arr = dynamic_cast<Arr*>(a);
  return arr ? arr->items.data() : nullptr;
}
// The cast relies on `Bool` having the size of `bool`, which the header asserts.
bool* op_array_bools(hvalue a) { return reinterpret_cast<bool*>(typedStorage<BoolArray>(a)); }
int* op_array_ints(hvalue a) { return typedStorage<IntArray>(a); }
float* op_array_floats(hvalue a) { return typedStorage<FloatArray>(a); }
double* op_array_doubles(hvalue a) { return typedStorage<DoubleArray>(a); }
hbuffer op_make_buffer(int length) {
  return keepForCall(makeTyped<ByteArrayValue>(std::vector<uint8_t>(length > 0 ? length : 0)));
}
bool op_is_buffer(hvalue v) { return dynamic_cast<ByteArrayValue*>(v) != nullptr; }
// A buffer handle is the byte array's own pointer, so converting either way makes no copy and adds
// no reference.
hbuffer op_to_buffer(hvalue v) { return dynamic_cast<ByteArrayValue*>(v) ? v : nullptr; }
char* op_buffer_data(hbuffer b) {
  auto* arr = dynamic_cast<ByteArrayValue*>(b);
  return arr ? reinterpret_cast<char*>(arr->items.data()) : nullptr;
}
hvalue op_buffer_value(hbuffer b) { return b; }
// Functions always take two arguments inside; the unused ones are null, and `n` must equal the
// declared arity. The temporaries made by `borrow` hold the arguments for the whole call, and the
// result is kept for the caller's scope.
hvalue callWith(hvalue f, int n, hvalue a, hvalue b) {
  auto* fn = dynamic_cast<FunctionValue*>(f);
  if (!fn) throw HostException(makeString("Null function call"));
  if (fn->arity != n) throw HostException(makeString("Invalid argument count"));
  return keepForCall(fn->fn(borrow(a), borrow(b)));
}
hvalue op_call0(hvalue f) { return callWith(f, 0, nullptr, nullptr); }
hvalue op_call1(hvalue f, hvalue a) { return callWith(f, 1, a, nullptr); }
hvalue op_call2(hvalue f, hvalue a, hvalue b) { return callWith(f, 2, a, b); }
int op_field_id(const char* name) {
  // Logged on each call, so a name asked for twice appears twice although its id is the same.
  logRegistration(std::string("field:") + name);
  return fieldId(name);
}
void op_set_field(hvalue o, int id, hvalue v) {
  if (auto* obj = dynamic_cast<ObjectValue*>(o)) obj->set(id, borrow(v));
}
void op_set_field_number(hvalue o, int id, double d) {
  if (auto* obj = dynamic_cast<ObjectValue*>(o)) obj->set(id, makeFloat(d));
}
hvalue op_get_field(hvalue o, int id) { return keepForCall(fieldOf(borrow(o), id)); }
double op_get_field_number(hvalue o, int id) { return toNumber(fieldOf(borrow(o), id)); }
int op_share_kind(const char* name) {
  logRegistration(std::string("kind:") + name);
  return shareKind(name);
}
// Returns whether this call entered the region, and the caller hands that to `op_blocking_end`. A
// nested enter returns false, so its end leaves the flag set and only the outer one clears it.
// `op_blocking_leave` clears it regardless of nesting.
bool op_blocking_enter() {
  if (tState.blocking) return false;
  tState.blocking = true;
  return true;
}
void op_blocking_leave() { tState.blocking = false; }
void op_blocking_end(bool entered) {
  if (entered) tState.blocking = false;
}

// Checks at compile time that every operation has the contract's signature.
#define HOSTRT_CHECK(ret, name, params, args) \
  static_assert(std::is_same_v<decltype(&op_##name), ret(*) params>, #name);
// The table below casts each function to `void*` and so loses its type, which makes this the place
// where a wrong signature is caught. An operation added to the list without an `op_` function here
// does not compile.
HOSTRT_OPERATIONS(HOSTRT_CHECK)
#undef HOSTRT_CHECK

struct Entry {
  const char* name;
  void* fn;
};
#define HOSTRT_ENTRY(ret, name, params, args) {HOSTRT_OPERATION_PREFIX #name, reinterpret_cast<void*>(&op_##name)},
const Entry kOperations[] = {HOSTRT_OPERATIONS(HOSTRT_ENTRY)};
#undef HOSTRT_ENTRY

}  // namespace

namespace hostrt {
void* resolve(const char* name) {
  if (!name) return nullptr;
  for (const Entry& e : kOperations)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}
}  // namespace hostrt
