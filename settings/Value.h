// The settings store's dynamic value.
//
// A `Value` is null, a scalar (Int32, Float64, Bool, String), a composite held
// by reference (object, array, list, date, the three maps, bytes, class
// instance, enum value, function) or a reference to a registered class or
// enum.  Copying a Value copies scalars and shares composites: two Values of
// one composite are the same object (identity), as the serialization text's
// references and the object map's keys expect.
//
// Composites are reference counted, so a value graph must not be cyclic: the
// writer and the reader refuse cycles (a cyclic graph would never be freed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace settings {

struct ClassType;
struct EnumType;
struct Object;
struct Array;
struct List;
struct Date;
struct StringMap;
struct IntMap;
struct ObjectMap;
struct Bytes;
struct Instance;
struct EnumValue;
struct Function;

// In the order of the alternatives of Value's payload.
enum class Kind {
  Null, Int, Float, Bool, String,
  Object, Array, List, Date, StringMap, IntMap, ObjectMap, Bytes,
  Instance, EnumValue, ClassRef, EnumRef, Function,
};
const char* kindName(Kind k);

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : p_(static_cast<int32_t>(v)) {}
  Value(double v) : p_(v) {}
  Value(bool v) : p_(v) {}
  Value(std::string s) : p_(std::move(s)) {}
  Value(std::string_view s) : p_(std::string(s)) {}
  Value(const char* s) : p_(std::string(s)) {}

  // New composites.
  static Value object();
  static Value array(std::vector<Value> items = {});
  static Value list(std::vector<Value> items = {});
  static Value date(double msSinceEpoch);
  static Value stringMap();
  static Value intMap();
  static Value objectMap();
  static Value bytes(std::vector<uint8_t> data = {});
  // An instance with every field (its own and its base classes') null; no
  // constructor runs.
  static Value instance(const ClassType& type);
  static Value function(std::function<Value(const std::vector<Value>&)> fn);
  static Value classRef(const ClassType& type);
  static Value enumRef(const EnumType& type);
  static Value enumValue(std::shared_ptr<EnumValue> e);

  Kind kind() const { return static_cast<Kind>(p_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool is(Kind k) const { return kind() == k; }
  bool isNumber() const { return kind() == Kind::Int || kind() == Kind::Float; }

  // Checked access: a wrong kind throws settings::Error.
  int32_t asInt() const;
  double asFloat() const;
  double toNumber() const;  // Int or Float
  bool asBool() const;
  const std::string& asString() const;
  Object& asObject() const;
  Array& asArray() const;
  List& asList() const;
  Date& asDate() const;
  StringMap& asStringMap() const;
  IntMap& asIntMap() const;
  ObjectMap& asObjectMap() const;
  Bytes& asBytes() const;
  Instance& asInstance() const;
  EnumValue& asEnumValue() const;
  Function& asFunction() const;
  const ClassType& asClassRef() const;
  const EnumType& asEnumRef() const;

  // Fields of an object or class instance: null when this is neither or the
  // field is missing.  Setting a field of anything else throws.
  Value field(std::string_view name) const;
  void setField(std::string_view name, Value v) const;

  // The composite's address (its identity), or null for scalars and type
  // references.
  const void* identity() const;

 private:
  using Payload = std::variant<
      std::monostate, int32_t, double, bool, std::string,
      std::shared_ptr<Object>, std::shared_ptr<Array>, std::shared_ptr<List>, std::shared_ptr<Date>,
      std::shared_ptr<StringMap>, std::shared_ptr<IntMap>, std::shared_ptr<ObjectMap>,
      std::shared_ptr<Bytes>, std::shared_ptr<Instance>, std::shared_ptr<EnumValue>,
      const ClassType*, const EnumType*, std::shared_ptr<Function>>;
  template <class T>
  explicit Value(std::in_place_t, T v) : p_(std::move(v)) {}
  template <Kind K, class T>
  T& composite() const;

  Payload p_;
};

// Identity: the same composite, the same type, or equal scalars.
bool sameValue(const Value& a, const Value& b);
struct IdentityHash {
  size_t operator()(const Value& v) const;
};
struct IdentityEqual {
  bool operator()(const Value& a, const Value& b) const { return sameValue(a, b); }
};

// Equal contents, with Int and Float compared by value and NaN equal to NaN.
bool deepEquals(const Value& a, const Value& b);

// The value's text: strings as they are, numbers in short form, composites
// spelled out (depth limited).
std::string toText(const Value& v);

// ---- composites -------------------------------------------------------------

// Named values in insertion order, each name once.
class FieldTable {
 public:
  const Value* find(std::string_view name) const;
  Value get(std::string_view name) const;  // null when missing
  bool has(std::string_view name) const { return find(name) != nullptr; }
  void set(std::string_view name, Value v);
  bool remove(std::string_view name);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

struct Object {
  FieldTable fields;
};
struct Array {
  std::vector<Value> items;
};
struct List {
  std::vector<Value> items;
};
struct Date {
  double ms = 0;  // milliseconds since 1970-01-01 00:00:00 UTC
};
struct StringMap {
  FieldTable entries;
};
struct IntMap {
  std::map<int32_t, Value> entries;
};
// Keys compared by identity, entries in insertion order.
struct ObjectMap {
  const Value* find(const Value& key) const;
  Value get(const Value& key) const;
  void set(const Value& key, Value v);
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<Value, Value>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<Value, Value>> entries_;
  std::unordered_map<Value, size_t, IdentityHash, IdentityEqual> index_;
};
struct Bytes {
  std::vector<uint8_t> data;
};
struct Instance {
  const ClassType* type = nullptr;
  FieldTable fields;  // exactly the declared fields of the class and its bases
};
struct EnumValue {
  const EnumType* type = nullptr;
  int index = 0;
  std::vector<Value> args;
  const std::string& caseName() const;
};
struct Function {
  std::function<Value(const std::vector<Value>&)> fn;
};

}  // namespace settings
