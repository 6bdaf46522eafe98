/*
 * Walks a value recursively and appends its text to buf_. serialize writes simple kinds itself and
 * passes the others to serializeComposite or serializeEnum, which call back into it for their
 * contents. Strings written before become indexes, and in cache mode so do composites and enum
 * values. Those tables and the null count last as long as the Serializer, so indexes run on across
 * several calls. open_ and depth_ follow the current nesting and stop cycles and values nested too
 * deep.
 */
#include "settings/Serializer.h"

#include <cmath>

#include "settings/Error.h"
#include "settings/TextCodec.h"
#include "settings/Types.h"

namespace settings {
namespace {

[[noreturn]] void cyclic() { throw Error("Cannot serialize a value that contains itself"); }

// Marks a composite as being written for the scope's lifetime.
class OpenGuard {
 public:
  OpenGuard(std::unordered_set<const void*>& open, const void* id) : open_(open), id_(id) {
    // When this throws, the destructor does not run, so the mark set by the outer guard stays
    // until that guard itself ends.
    if (!open_.insert(id_).second) cyclic();
  }
  ~OpenGuard() { open_.erase(id_); }
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;

 private:
  std::unordered_set<const void*>& open_;
  const void* id_;
};

std::string dateText(double ms) {
  // Nothing readable stands for NaN; an infinity is written as a number that
  // overflows to it.
  if (std::isnan(ms)) return "";
  if (std::isinf(ms)) return ms < 0 ? "-1e+999" : "1e+999";
  return codec::floatText(ms);
}

}  // namespace

std::string Serializer::run(const Value& v) {
  Serializer s;
  s.serialize(v);
  return s.toString();
}

// The static defaults are copied here, so changing them later affects only serializers made
// afterwards.
Serializer::Serializer() : useCache(USE_CACHE), useEnumIndex(USE_ENUM_INDEX) {}

void Serializer::writeInt(int32_t i) {
  if (i == 0) {
    buf_ += 'z';
  } else {
    buf_ += 'i';
    buf_ += std::to_string(i);
  }
}

// Indexes follow the order of first writing, over field names, type names and string values alike:
// "a", "b", "a" ends with R0. The table is keyed by the raw string, while the length after "y" is
// that of the encoded text.
void Serializer::serializeString(std::string_view s) {
  std::string key(s);
  const auto it = shash_.find(key);
  if (it != shash_.end()) {
    buf_ += 'R';
    buf_ += std::to_string(it->second);
    return;
  }
  shash_.emplace(std::move(key), scount_++);
  const std::string encoded = codec::encodeString(s);
  buf_ += 'y';
  buf_ += std::to_string(encoded.size());
  buf_ += ':';
  buf_ += encoded;
}

bool Serializer::serializeRef(const Value& v) {
  const void* id = v.identity();
  const auto it = cacheIndex_.find(id);
  if (it != cacheIndex_.end()) {
    // A cached composite that is still open contains itself; it is refused here although an index
    // for it exists.
    if (open_.count(id)) cyclic();
    buf_ += 'r';
    buf_ += std::to_string(it->second);
    return true;
  }
  // Registered before its contents are written, so a container has a lower index than the
  // composites first met inside it.
  cacheIndex_.emplace(id, static_cast<int>(cache_.size()));
  cache_.push_back(id);
  return false;
}

// No count is written, so the closing "g" is what ends the pairs.
void Serializer::serializeFields(const FieldTable& fields) {
  for (const auto& [name, v] : fields.entries()) {
    serializeString(name);
    serialize(v);
  }
  buf_ += 'g';
}

void Serializer::serialize(const Value& v) {
  // Tested before the increment, so 256 nested levels pass and the 257th throws.
  if (depth_ >= TextLimits::kMaxDepth)
    throw Error("Cannot serialize values nested deeper than " + std::to_string(TextLimits::kMaxDepth) + " levels");
  ++depth_;
  // Lowers the depth again on every return below and also when a nested value throws.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{depth_};

  switch (v.kind()) {
    case Kind::Null:
      buf_ += 'n';
      return;
    case Kind::Int:
      writeInt(v.asInt());
      return;
    case Kind::Float: {
      const double d = v.asFloat();
      // Small whole floats take the shorter integer form: 3.0 becomes "i3" and 0.0, like -0.0,
      // becomes "z", while 256.0 keeps the "d" form. NaN fails these comparisons and reaches its
      // own branch.
      if (d >= -1 && d <= 255 && d == std::floor(d)) {
        writeInt(static_cast<int32_t>(d));
      } else if (std::isnan(d)) {
        buf_ += 'k';
      } else if (std::isinf(d)) {
        buf_ += d < 0 ? 'm' : 'p';
      } else {
        buf_ += 'd';
        buf_ += codec::floatText(d);
      }
      return;
    }
    case Kind::Bool:
      buf_ += v.asBool() ? 't' : 'f';
      return;
    case Kind::ClassRef:
      buf_ += 'A';
      serializeString(v.asClassRef().name);
      return;
    case Kind::EnumRef:
      buf_ += 'B';
      serializeString(v.asEnumRef().name);
      return;
    case Kind::Function:
      throw Error("Cannot serialize function");
    case Kind::String:
      serializeString(v.asString());
      return;
    case Kind::EnumValue:
      serializeEnum(v);
      return;
    default:
      serializeComposite(v);
      return;
  }
}

void Serializer::serializeComposite(const Value& v) {
  // The reference check must come before the guard. A finished composite met again would otherwise
  // be marked open first and then be taken for a cycle.
  if (useCache && serializeRef(v)) return;
  // The mark ends with this call, so the same composite may appear twice side by side; only
  // nesting inside itself is refused.
  OpenGuard open(open_, v.identity());
  switch (v.kind()) {
    case Kind::Object:
      buf_ += 'o';
      serializeFields(v.asObject().fields);
      return;
    case Kind::Array:
      buf_ += 'a';
      serializeArray(v.asArray().items);
      buf_ += 'h';
      return;
    case Kind::Date:
      buf_ += 'v';
      buf_ += dateText(v.asDate().ms);
      return;
    case Kind::IntMap:
      buf_ += 'q';
      // A colon leads each key and "h" ends the map: a map from 5 to null is written as "q:5nh".
      for (const auto& [key, value] : v.asIntMap().entries) {
        buf_ += ':';
        buf_ += std::to_string(key);
        serialize(value);
      }
      buf_ += 'h';
      return;
    case Kind::List:
      buf_ += 'l';
      // Nulls in a list are written one by one, unlike those in an array, and do not count towards
      // the null limit.
      for (const auto& item : v.asList().items) serialize(item);
      buf_ += 'h';
      return;
    case Kind::ObjectMap:
      buf_ += 'M';
      for (const auto& [key, value] : v.asObjectMap().entries()) {
        // Keys are full values here, so they can be composites and take cache indexes of their
        // own.
        serialize(key);
        serialize(value);
      }
      buf_ += 'h';
      return;
    case Kind::StringMap:
      buf_ += 'b';
      for (const auto& [key, value] : v.asStringMap().entries.entries()) {
        serializeString(key);
        serialize(value);
      }
      buf_ += 'h';
      return;
    case Kind::Bytes: {
      const std::string chars = codec::encodeBytes(v.asBytes().data);
      buf_ += 's';
      // The length is that of the encoded characters, not of the raw bytes.
      buf_ += std::to_string(chars.size());
      buf_ += ':';
      buf_ += chars;
      return;
    }
    case Kind::Instance: {
      const Instance& inst = v.asInstance();
      if (inst.type->customSerialize) {
        buf_ += 'C';
        serializeString(inst.type->name);
        // The custom serializer gets this same object, so what it writes shares the string table,
        // the cache and the depth limit.
        inst.type->customSerialize(inst, *this);
        buf_ += 'g';
      } else {
        buf_ += 'c';
        serializeString(inst.type->name);
        serializeFields(inst.fields);
      }
      return;
    }
    default:
      throw Error("Cannot serialize " + toText(v));
  }
}

// Gathers neighbouring nulls into runs: null, null, 7, null gives "u2i7n". The caller writes the
// enclosing "a" and "h".
void Serializer::serializeArray(const std::vector<Value>& items) {
  int64_t run = 0;
  auto endRun = [&] {
    // The total covers all arrays this Serializer writes, and is checked before the run is
    // appended.
    nullElements_ += run;
    if (nullElements_ > TextLimits::kMaxNullElements)
      throw Error("Cannot serialize more than " + std::to_string(TextLimits::kMaxNullElements) +
                  " null array elements");
    if (run == 1) {
      buf_ += 'n';
    } else if (run > 1) {
      buf_ += 'u';
      buf_ += std::to_string(run);
    }
    run = 0;
  };
  for (const Value& item : items) {
    if (item.isNull()) {
      ++run;
    } else {
      endRun();
      serialize(item);
    }
  }
  // Writes the nulls at the end of the array, which no later item would flush.
  endRun();
}

void Serializer::serializeEnum(const Value& v) {
  const EnumValue& e = v.asEnumValue();
  const void* id = v.identity();
  if (useCache) {
    const auto it = cacheIndex_.find(id);
    if (it != cacheIndex_.end()) {
      if (open_.count(id)) cyclic();
      buf_ += 'r';
      buf_ += std::to_string(it->second);
      return;
    }
  }
  {
    // An enum value is not in the cache while its arguments are written, so this guard is what
    // catches one that contains itself. The block ends the guard before the registration below.
    OpenGuard open(open_, id);
    buf_ += useEnumIndex ? 'j' : 'w';
    serializeString(e.type->name);
    if (useEnumIndex) {
      buf_ += ':';
      buf_ += std::to_string(e.index);
    } else {
      serializeString(e.caseName());
    }
    buf_ += ':';
    buf_ += std::to_string(e.args.size());
    for (const Value& a : e.args) serialize(a);
  }
  // Registered after its arguments, as the reader registers it.
  if (useCache) {
    // With an empty cache, an enum value whose one argument is an empty object gets index 1 and
    // the object 0.
    cacheIndex_.emplace(id, static_cast<int>(cache_.size()));
    cache_.push_back(id);
  }
}

}  // namespace settings
