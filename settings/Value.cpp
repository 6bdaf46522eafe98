/*
 * Builds, reads, compares, hashes and prints the dynamic values of the settings store. The
 * factories put a new shared composite, a scalar or a type pointer into the variant payload, and
 * the checked accessors take it out again or throw on a kind mismatch. Two notions of sameness
 * live side by side: sameValue with IdentityHash goes by address and serves as the key rule of
 * ObjectMap, while deepEquals walks the contents. toText walks the same graph to write it out.
 * Both walks are recursive and carry a depth that stops them. FieldTable and ObjectMap keep a
 * vector for order and a hash index into it, and the two must change together.
 */
#include "settings/Value.h"

#include <bit>
#include <cmath>

#include "settings/Error.h"
#include "settings/TextCodec.h"
#include "settings/Types.h"

namespace settings {

// The names stand in the order of the Kind enumerators, so a new kind needs its name at the same
// position here.
const char* kindName(Kind k) {
  static constexpr const char* kNames[] = {
      "Null", "Int", "Float", "Bool", "String", "Object", "Array", "List", "Date", "StringMap",
      "IntMap", "ObjectMap", "Bytes", "Instance", "EnumValue", "ClassRef", "EnumRef", "Function",
  };
  // The index is not range checked: k must be a declared enumerator.
  return kNames[static_cast<int>(k)];
}

// ---- making -----------------------------------------------------------------

Value Value::object() { return Value(std::in_place, std::make_shared<Object>()); }
// The items come in by value and are moved into the new array, so a caller that passes a temporary
// or a moved vector pays for no element copies.
Value Value::array(std::vector<Value> items) {
  auto a = std::make_shared<Array>();
  a->items = std::move(items);
  return Value(std::in_place, std::move(a));
}
Value Value::list(std::vector<Value> items) {
  auto l = std::make_shared<List>();
  l->items = std::move(items);
  return Value(std::in_place, std::move(l));
}
Value Value::date(double ms) { return Value(std::in_place, std::make_shared<Date>(Date{ms})); }
Value Value::stringMap() { return Value(std::in_place, std::make_shared<StringMap>()); }
Value Value::intMap() { return Value(std::in_place, std::make_shared<IntMap>()); }
Value Value::objectMap() { return Value(std::in_place, std::make_shared<ObjectMap>()); }
Value Value::bytes(std::vector<uint8_t> data) {
  return Value(std::in_place, std::make_shared<Bytes>(Bytes{std::move(data)}));
}
// The instance keeps a bare pointer to the type, so the ClassType must outlive it.
Value Value::instance(const ClassType& type) {
  auto inst = std::make_shared<Instance>();
  inst->type = &type;
  // Each declared field gets an entry up front, so the table's order follows allFields() and a
  // later set of such a name replaces a value instead of appending one.
  for (const auto& f : type.allFields()) inst->fields.set(f, Value());
  return Value(std::in_place, std::move(inst));
}
Value Value::function(std::function<Value(const std::vector<Value>&)> fn) {
  return Value(std::in_place, std::make_shared<Function>(Function{std::move(fn)}));
}
// Type references hold the address and do not own the type. Two references are the same value
// exactly when they point at the same ClassType object.
Value Value::classRef(const ClassType& type) { return Value(std::in_place, &type); }
Value Value::enumRef(const EnumType& type) { return Value(std::in_place, &type); }
// Takes over the caller's pointer instead of making a new object, so a caller that kept a copy of
// it shares the enum value with this Value.
Value Value::enumValue(std::shared_ptr<EnumValue> e) { return Value(std::in_place, std::move(e)); }

// ---- reading ----------------------------------------------------------------

namespace {
// Reading a String as an Int, for example, gives "Value - expected Int, found String".
[[noreturn]] void wrongKind(Kind want, Kind have) {
  throw Error(std::string("Value - expected ") + kindName(want) + ", found " + kindName(have));
}
}  // namespace

// Uses the Kind number as the variant index: Kind::Object is 5 and shared_ptr<Object> is
// alternative 5. This holds only while the enum and Payload list their entries in the same order.
template <Kind K, class T>
T& Value::composite() const {
  if (kind() != K) wrongKind(K, kind());
  return *std::get<static_cast<size_t>(K)>(p_);
}

// Strict about the kind: a Float throws here even when it holds a whole number.
int32_t Value::asInt() const {
  if (kind() != Kind::Int) wrongKind(Kind::Int, kind());
  return std::get<int32_t>(p_);
}
double Value::asFloat() const {
  if (kind() != Kind::Float) wrongKind(Kind::Float, kind());
  return std::get<double>(p_);
}
// Accepts both number kinds. An int32 fits a double exactly, so widening loses nothing; anything
// else throws from asFloat, with Float named as the expected kind.
double Value::toNumber() const {
  if (kind() == Kind::Int) return std::get<int32_t>(p_);
  return asFloat();
}
bool Value::asBool() const {
  if (kind() != Kind::Bool) wrongKind(Kind::Bool, kind());
  return std::get<bool>(p_);
}
const std::string& Value::asString() const {
  if (kind() != Kind::String) wrongKind(Kind::String, kind());
  return std::get<std::string>(p_);
}
// The accessors for composites are const yet return a mutable reference, because the composite is
// shared: a change made through one Value is seen by each other Value that holds it.
Object& Value::asObject() const { return composite<Kind::Object, Object>(); }
Array& Value::asArray() const { return composite<Kind::Array, Array>(); }
List& Value::asList() const { return composite<Kind::List, List>(); }
Date& Value::asDate() const { return composite<Kind::Date, Date>(); }
StringMap& Value::asStringMap() const { return composite<Kind::StringMap, StringMap>(); }
IntMap& Value::asIntMap() const { return composite<Kind::IntMap, IntMap>(); }
ObjectMap& Value::asObjectMap() const { return composite<Kind::ObjectMap, ObjectMap>(); }
Bytes& Value::asBytes() const { return composite<Kind::Bytes, Bytes>(); }
Instance& Value::asInstance() const { return composite<Kind::Instance, Instance>(); }
EnumValue& Value::asEnumValue() const { return composite<Kind::EnumValue, EnumValue>(); }
Function& Value::asFunction() const { return composite<Kind::Function, Function>(); }
const ClassType& Value::asClassRef() const {
  if (kind() != Kind::ClassRef) wrongKind(Kind::ClassRef, kind());
  return *std::get<const ClassType*>(p_);
}
const EnumType& Value::asEnumRef() const {
  if (kind() != Kind::EnumRef) wrongKind(Kind::EnumRef, kind());
  return *std::get<const EnumType*>(p_);
}

// A missing field and a field that holds null give the same answer here; FieldTable::find tells
// them apart.
Value Value::field(std::string_view name) const {
  if (kind() == Kind::Object) return asObject().fields.get(name);
  if (kind() == Kind::Instance) return asInstance().fields.get(name);
  return Value();
}

// Const because the payload pointer stays as it is and the change lands in the shared composite.
// Instances go through setInstanceField rather than straight into the table; for a kind other than
// these two, asObject throws.
void Value::setField(std::string_view name, Value v) const {
  if (kind() == Kind::Instance) {
    setInstanceField(asInstance(), name, std::move(v));
  } else {
    asObject().fields.set(name, std::move(v));
  }
}

const void* Value::identity() const {
  return std::visit(
      [](const auto& p) -> const void* {
        // Picks out the shared_ptr alternatives by their get() member. Scalars, strings and the
        // raw type pointers have none and fall to the null branch.
        if constexpr (requires { p.get(); }) {
          return static_cast<const void*>(p.get());
        } else {
          return nullptr;
        }
      },
      p_);
}

// ---- identity -----------------------------------------------------------------

bool sameValue(const Value& a, const Value& b) {
  // Kinds must match first, so Int 1 and Float 1.0 are different here, although deepEquals takes
  // them as equal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Int: return a.asInt() == b.asInt();
    case Kind::Float: {
      const double x = a.asFloat(), y = b.asFloat();
      // NaN counts as the same as NaN, against the usual floating-point rule; without this a NaN
      // key put into an ObjectMap could not be found again.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case Kind::Bool: return a.asBool() == b.asBool();
    case Kind::String: return a.asString() == b.asString();
    case Kind::ClassRef: return &a.asClassRef() == &b.asClassRef();
    case Kind::EnumRef: return &a.asEnumRef() == &b.asEnumRef();
    // Composites and functions are the same only at the same address; two arrays with equal items
    // are not.
    default: return a.identity() == b.identity();
  }
}

// Must agree with sameValue: whatever that calls the same has to hash alike, or the index of
// ObjectMap misses keys. Mixing in the kind spreads equal-looking values of different kinds, such
// as Int 0 and false.
size_t IdentityHash::operator()(const Value& v) const {
  const size_t k = static_cast<size_t>(v.kind()) * 0x9E3779B97F4A7C15ull;
  switch (v.kind()) {
    case Kind::Null: return k;
    case Kind::Int: return k ^ std::hash<int32_t>()(v.asInt());
    case Kind::Float: {
      const double d = v.asFloat();
      // 0.0 and -0.0 are one key, and so is every NaN.
      return k ^ (std::isnan(d) ? 1 : std::hash<double>()(d == 0 ? 0.0 : d));
    }
    case Kind::Bool: return k ^ static_cast<size_t>(v.asBool());
    case Kind::String: return k ^ std::hash<std::string>()(v.asString());
    case Kind::ClassRef: return k ^ std::hash<const void*>()(&v.asClassRef());
    case Kind::EnumRef: return k ^ std::hash<const void*>()(&v.asEnumRef());
    // Hashing the address and not the contents lets a composite be changed while it serves as a
    // key.
    default: return k ^ std::hash<const void*>()(v.identity());
  }
}

// ---- equality and text ----------------------------------------------------------

namespace {

// Nesting beyond this level compares as unequal, which bounds the recursion.
constexpr int kMaxCompareDepth = 1000;

bool fieldsEqual(const FieldTable& a, const FieldTable& b, int depth);

bool equalsAt(const Value& a, const Value& b, int depth) {
  if (depth > kMaxCompareDepth) return false;
  // Numbers are handled before the kind check so that Int 1 equals Float 1.0.
  if (a.isNumber() && b.isNumber()) {
    const double x = a.toNumber(), y = b.toNumber();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (a.kind() != b.kind()) return false;
  // One shared composite equals itself without a walk. The test for a non-null identity matters:
  // scalars all have a null identity, and without it any two strings would come out equal.
  if (a.identity() && a.identity() == b.identity()) return true;
  auto seq = [&](const std::vector<Value>& x, const std::vector<Value>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!equalsAt(x[i], y[i], depth + 1)) return false;
    return true;
  };
  switch (a.kind()) {
    case Kind::Object: return fieldsEqual(a.asObject().fields, b.asObject().fields, depth);
    case Kind::Array: return seq(a.asArray().items, b.asArray().items);
    case Kind::List: return seq(a.asList().items, b.asList().items);
    case Kind::Date: {
      const double x = a.asDate().ms, y = b.asDate().ms;
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case Kind::StringMap: return fieldsEqual(a.asStringMap().entries, b.asStringMap().entries, depth);
    case Kind::IntMap: {
      const auto& x = a.asIntMap().entries;
      const auto& y = b.asIntMap().entries;
      if (x.size() != y.size()) return false;
      // std::map iterates in key order, so both maps can be walked in step whatever order their
      // entries were added in. The equal sizes checked above keep j within y.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !equalsAt(i->second, j->second, depth + 1)) return false;
      return true;
    }
    case Kind::ObjectMap: {
      const auto& x = a.asObjectMap().entries();
      const auto& y = b.asObjectMap().entries();
      if (x.size() != y.size()) return false;
      // Entries are paired by position, so insertion order counts here. Keys are compared by
      // contents, unlike in a lookup, so maps keyed by separate but equal objects can be equal.
      for (size_t i = 0; i < x.size(); ++i)
        if (!equalsAt(x[i].first, y[i].first, depth + 1) || !equalsAt(x[i].second, y[i].second, depth + 1))
          return false;
      return true;
    }
    case Kind::Bytes: return a.asBytes().data == b.asBytes().data;
    case Kind::Instance:
      return a.asInstance().type == b.asInstance().type &&
             fieldsEqual(a.asInstance().fields, b.asInstance().fields, depth);
    case Kind::EnumValue: {
      const auto& x = a.asEnumValue();
      const auto& y = b.asEnumValue();
      return x.type == y.type && x.index == y.index && seq(x.args, y.args);
    }
    // Left for sameValue are null, Bool, String, the two type references and functions; functions
    // are equal only when they are one object.
    default: return sameValue(a, b);
  }
}

// Order does not matter: {x: 1, y: 2} equals {y: 2, x: 1}. Names are unique within a table, so
// equal sizes plus each name of a found in b mean the same set of names.
bool fieldsEqual(const FieldTable& a, const FieldTable& b, int depth) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, v] : a.entries()) {
    const Value* w = b.find(name);
    if (!w || !equalsAt(v, *w, depth + 1)) return false;
  }
  return true;
}

// The outermost value is at depth 0, so levels 0 to 32 are written and anything nested deeper
// becomes "...".
constexpr int kMaxTextDepth = 32;

void appendText(std::string& out, const Value& v, int depth);

void appendSeq(std::string& out, const std::vector<Value>& items, const char* open, const char* close, int depth) {
  out += open;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    appendText(out, items[i], depth + 1);
  }
  out += close;
}

// The separator tells the kinds apart in the text: an object gives {a: 1}, a string map {a => 1}.
void appendFields(std::string& out, const FieldTable& t, const char* sep, int depth) {
  out += "{";
  bool first = true;
  for (const auto& [name, v] : t.entries()) {
    out += first ? "" : ", ";
    first = false;
    out += name;
    out += sep;
    appendText(out, v, depth + 1);
  }
  out += "}";
}

// NaN and the infinities get fixed spellings first, so floatText sees finite numbers only.
std::string numberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  return codec::floatText(d);
}

// Appends to one shared string through the whole recursion instead of joining partial results.
void appendText(std::string& out, const Value& v, int depth) {
  if (depth > kMaxTextDepth) {
    out += "...";
    return;
  }
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Int: out += std::to_string(v.asInt()); return;
    case Kind::Float: out += numberText(v.asFloat()); return;
    case Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    // Strings go in without quotes or escapes even when nested, so an array holding the one string
    // "a, b" reads [a, b]. The text is for display and cannot be parsed back.
    case Kind::String: out += v.asString(); return;
    case Kind::Object: appendFields(out, v.asObject().fields, ": ", depth); return;
    case Kind::Array: appendSeq(out, v.asArray().items, "[", "]", depth); return;
    case Kind::List: appendSeq(out, v.asList().items, "{", "}", depth); return;
    case Kind::Date: out += codec::localDateText(v.asDate().ms); return;
    case Kind::StringMap: appendFields(out, v.asStringMap().entries, " => ", depth); return;
    case Kind::IntMap: {
      out += "{";
      bool first = true;
      for (const auto& [k, e] : v.asIntMap().entries) {
        out += first ? "" : ", ";
        first = false;
        out += std::to_string(k) + " => ";
        appendText(out, e, depth + 1);
      }
      out += "}";
      return;
    }
    case Kind::ObjectMap: {
      out += "{";
      bool first = true;
      for (const auto& [k, e] : v.asObjectMap().entries()) {
        out += first ? "" : ", ";
        first = false;
        appendText(out, k, depth + 1);
        out += " => ";
        appendText(out, e, depth + 1);
      }
      out += "}";
      return;
    }
    case Kind::Bytes: {
      static constexpr char kHex[] = "0123456789abcdef";
      for (const uint8_t b : v.asBytes().data) {
        // High half first, two digits a byte: the bytes 10 and 255 give "0aff".
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      return;
    }
    case Kind::Instance:
      out += v.asInstance().type->name;
      appendFields(out, v.asInstance().fields, ": ", depth);
      return;
    case Kind::EnumValue: {
      const auto& e = v.asEnumValue();
      out += e.caseName();
      // A case without arguments prints as its bare name; with arguments 1 and 2 it prints as
      // Name(1, 2).
      if (!e.args.empty()) appendSeq(out, e.args, "(", ")", depth);
      return;
    }
    case Kind::ClassRef: out += v.asClassRef().name; return;
    case Kind::EnumRef: out += v.asEnumRef().name; return;
    case Kind::Function: out += "<function>"; return;
  }
}

}  // namespace

bool deepEquals(const Value& a, const Value& b) { return equalsAt(a, b, 0); }

std::string toText(const Value& v) {
  std::string out;
  appendText(out, v, 0);
  return out;
}

// ---- composites -----------------------------------------------------------------

const Value* FieldTable::find(std::string_view name) const {
  // The returned pointer reaches into entries_, so adding a new name or removing one can
  // invalidate it; get returns a copy instead.
  const auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Value FieldTable::get(std::string_view name) const {
  const Value* v = find(name);
  return v ? *v : Value();
}

void FieldTable::set(std::string_view name, Value v) {
  std::string key(name);
  const auto it = index_.find(key);
  if (it != index_.end()) {
    // Replacing a value keeps the entry's place in the order.
    entries_[it->second].second = std::move(v);
    return;
  }
  // The index entry is made before the append, while entries_.size() is still the position the new
  // entry will take. The key is copied here and moved on the next line, so these two must not be
  // swapped.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(v));
}

bool FieldTable::remove(std::string_view name) {
  const auto it = index_.find(std::string(name));
  if (it == index_.end()) return false;
  // Read before the erase, which invalidates the iterator.
  const size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  // Erasing closes the gap in the vector, so later positions drop by one: with a, b, c at 0, 1, 2,
  // removing b leaves c at 1. This visits the whole index, so a removal costs time in proportion
  // to the table.
  for (auto& [key, i] : index_)
    if (i > at) --i;
  return true;
}

// Finds a composite key by address: a separate object with equal contents is a different key. As
// in FieldTable, adding an entry can invalidate the returned pointer.
const Value* ObjectMap::find(const Value& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Value ObjectMap::get(const Value& key) const {
  const Value* v = find(key);
  return v ? *v : Value();
}

void ObjectMap::set(const Value& key, Value v) {
  const auto it = index_.find(key);
  if (it != index_.end()) {
    // The key stored first stays: setting -0.0 after 0.0 changes the value under the existing 0.0
    // key.
    entries_[it->second].second = std::move(v);
    return;
  }
  index_.emplace(key, entries_.size());
  entries_.emplace_back(key, std::move(v));
}

// Follows type unchecked, so an EnumValue needs its type set before its name or text is asked for.
const std::string& EnumValue::caseName() const { return type->cases.at(static_cast<size_t>(index)).name; }

}  // namespace settings
