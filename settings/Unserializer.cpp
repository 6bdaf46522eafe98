/*
 * Parses settings text by recursive descent: one tag character selects the form, and composite
 * values call unserialize again for their parts. The text is first decoded to code points, so
 * positions and counts are in characters, not bytes. Two lists grow along the way, one of strings
 * for "R" and one of composites, enum values, dates and byte blocks for "r". A reference is an
 * index into its list, so the order in which entries are added is part of the format. Nesting
 * depth and null array elements are capped, and malformed input throws.
 */
#include "settings/Unserializer.h"

#include <cmath>
#include <limits>

#include "settings/TextCodec.h"

namespace settings {
namespace {

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Accepts more than a number can hold, and the whole run is consumed; parseFloatPrefix then uses
// only its leading number, so "1.5,2" gives 1.5.
bool isFloatChar(char32_t c) {
  return isDigit(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == 'e' || c == 'E';
}

std::string utf8Of(std::u32string_view chars) {
  std::string out;
  for (const char32_t c : chars) codec::appendUtf8(out, c);
  return out;
}

}  // namespace

const Resolver& Unserializer::defaultResolver() {
  // Refers to the live registry, so types added after this first call are found too.
  static const DefaultResolver resolver(TypeRegistry::program());
  return resolver;
}

Value Unserializer::run(std::string_view text, const Resolver* resolver) {
  Unserializer u(text);
  u.setResolver(resolver);
  return u.unserialize();
}

Unserializer::Unserializer(std::string_view text)
    : buf_(codec::toCodePoints(text)), resolver_(&defaultResolver()) {
  // Positions are kept as int, so a longer text is refused before its length is narrowed.
  if (buf_.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw Error("Text too long");
  length_ = static_cast<int>(buf_.size());
}

void Unserializer::setResolver(const Resolver* resolver) {
  resolver_ = resolver ? resolver : &NullResolver::instance();
}

void Unserializer::advance(int64_t n) {
  // The sum is made in 64 bits and stops at the end of the text, so pos_ never passes length_.
  pos_ = static_cast<int>(std::min<int64_t>(length_, pos_ + n));
}

int32_t Unserializer::readDigits() {
  // Accumulated unsigned, so that long digit runs wrap instead of overflowing.
  uint32_t k = 0;
  bool negative = false;
  if (at(pos_) == '-') {
    negative = true;
    ++pos_;
  }
  // Without digits the result is 0, and "4294967295" wraps to -1. Past the end at() gives 0, which
  // is no digit and stops the loop.
  for (char32_t c = at(pos_); isDigit(c); c = at(++pos_)) k = k * 10u + static_cast<uint32_t>(c - '0');
  if (negative) k = 0u - k;
  return static_cast<int32_t>(k);
}

double Unserializer::readFloat() {
  std::string text;
  for (char32_t c = at(pos_); isFloatChar(c); c = at(++pos_)) text += static_cast<char>(c);
  return codec::parseFloatPrefix(text);
}

std::u32string_view Unserializer::takeCounted(int32_t count, const char* error) {
  // Subtracting from the length avoids the overflow that adding a huge count to the position could
  // cause. For "y3:abc" pos_ is 2 here and 6 - 3 leaves exactly the three characters needed.
  if (count < 0 || at(pos_) != ':' || length_ - (pos_ + 1) < count) throw Error(error);
  ++pos_;
  // The view points into buf_, which does not change after construction.
  const auto chars = std::u32string_view(buf_).substr(static_cast<size_t>(pos_), static_cast<size_t>(count));
  pos_ += count;
  return chars;
}

size_t Unserializer::openEntry(const Value& v) {
  // Added before the parts are read, so a composite gets a lower number than the composites inside
  // it.
  cache_.push_back(v);
  open_.push_back(true);
  return cache_.size() - 1;
}

const ClassType& Unserializer::classNamed(const Value& name) {
  const ClassType* type = name.is(Kind::String) ? resolver_->resolveClass(name.asString()) : nullptr;
  if (!type) throw Error("Class not found " + toText(name));
  return *type;
}

const EnumType& Unserializer::enumNamed(const Value& name) {
  const EnumType* type = name.is(Kind::String) ? resolver_->resolveEnum(name.asString()) : nullptr;
  if (!type) throw Error("Enum not found " + toText(name));
  return *type;
}

Value Unserializer::unserializeName() {
  const char32_t tag = at(pos_);
  if (tag != 'y' && tag != 'R') return unserialize();
  // Cancels the level that unserialize adds, so a name still reads when the value it belongs to
  // sits at the depth limit. The destructor of Back restores the count on a throw as well.
  --depth_;
  struct Back {
    int& depth;
    ~Back() { ++depth; }
  } back{depth_};
  return unserialize();
}

template <class SetField>
void Unserializer::unserializeObject(SetField&& set) {
  for (;;) {
    if (pos_ >= length_) throw Error("Invalid object");
    if (at(pos_) == 'g') {
      ++pos_;
      return;
    }
    // Read in a statement of its own because the key comes first in the text and fixes where the
    // value starts.
    const Value key = unserialize();
    if (!key.is(Kind::String)) throw Error("Invalid object key");
    set(key.asString(), unserialize());
  }
}

Value Unserializer::unserializeEnum(const EnumType& type, const Value& caseName) {
  if (at(pos_) != ':') throw Error("Invalid enum format");
  ++pos_;
  const int32_t count = readDigits();
  std::vector<Value> args;
  // A huge count cannot spin here: each pass must read a value, and the end of the text throws.
  for (int32_t i = 0; i < count; ++i) args.push_back(unserialize());
  if (!caseName.is(Kind::String)) throw Error("No case " + toText(caseName) + " in enum " + type.name);
  Value v = type.create(caseName.asString(), std::move(args));
  // Added after the arguments, unlike a composite, so entries made by the arguments have lower
  // numbers. It is complete by now and needs no open phase.
  cache_.push_back(v);
  open_.push_back(false);
  return v;
}

Value Unserializer::unserialize() {
  // Each level is a recursive call, so the limit bounds the stack a text can use.
  if (depth_ >= TextLimits::kMaxDepth)
    throw Error("Invalid nesting: values nested deeper than " + std::to_string(TextLimits::kMaxDepth) + " levels");
  ++depth_;
  // Lowers the depth on every way out, including a throw.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{depth_};

  const int tagPos = pos_;
  const char32_t tag = at(pos_);
  // At the end of the text the tag is 0 and the position stays, which leads to the error in the
  // default case.
  if (pos_ < length_) ++pos_;
  switch (tag) {
    case 'n': return Value();
    case 't': return Value(true);
    case 'f': return Value(false);
    case 'z': return Value(0);
    case 'k': return Value(std::numeric_limits<double>::quiet_NaN());
    case 'm': return Value(-std::numeric_limits<double>::infinity());
    case 'p': return Value(std::numeric_limits<double>::infinity());
    case 'i': return Value(readDigits());
    case 'd': return Value(readFloat());
    case 'y': {
      const int32_t len = readDigits();
      // The count covers the encoded characters, not the decoded ones: "y3:%41" reads three and
      // gives "A".
      std::string s = codec::decodeString(takeCounted(len, "Invalid string length"));
      // Stored in decoded form, so an "R" reference needs no second decoding.
      scache_.push_back(s);
      return Value(std::move(s));
    }
    case 'R': {
      const int32_t n = readDigits();
      if (n < 0 || static_cast<size_t>(n) >= scache_.size()) throw Error("Invalid string reference");
      return Value(scache_[static_cast<size_t>(n)]);
    }
    case 'a': {
      Value arr = Value::array();
      const size_t entry = openEntry(arr);
      auto& items = arr.asArray().items;
      // A missing "h" cannot loop forever: past the end c is 0, and unserialize throws on it. A
      // run packs nulls, so "au3h" is an array of three.
      for (char32_t c = at(pos_); c != 'h'; c = at(pos_)) {
        if (c == 'u') {
          ++pos_;
          const int64_t k = readDigits();
          // Tested before the resize, so a few characters of text cannot demand a huge array. The
          // total runs over all arrays this reader has read.
          if (k < 0 || nullElements_ + k > TextLimits::kMaxNullElements) throw Error("Invalid array null run");
          nullElements_ += k;
          items.resize(items.size() + static_cast<size_t>(k));
        } else if (c == 'n') {
          // A single null, which the writer puts into the array as it does
          // a run: no level of nesting of its own.
          ++pos_;
          if (++nullElements_ > TextLimits::kMaxNullElements) throw Error("Invalid array null run");
          items.emplace_back();
        } else {
          items.push_back(unserialize());
          if (items.back().isNull() && ++nullElements_ > TextLimits::kMaxNullElements)
            throw Error("Invalid array null run");
        }
      }
      ++pos_;
      closeEntry(entry);
      return arr;
    }
    case 'o': {
      Value obj = Value::object();
      const size_t entry = openEntry(obj);
      auto& fields = obj.asObject().fields;
      unserializeObject([&](const std::string& k, Value v) { fields.set(k, std::move(v)); });
      closeEntry(entry);
      return obj;
    }
    case 'r': {
      // Numbers start at 0 in the order entries were opened; "ar0h" is refused, since entry 0 is
      // the array still being read.
      const int32_t n = readDigits();
      // A reference to a value still being read would make it contain itself.
      if (n < 0 || static_cast<size_t>(n) >= cache_.size() || open_[static_cast<size_t>(n)])
        throw Error("Invalid reference");
      return cache_[static_cast<size_t>(n)];
    }
    case 'x':
      // The value is read in full before the throw. RaisedValue is an Error, so a handler for
      // Error catches it too.
      throw RaisedValue(unserialize());
    case 'c': {
      const ClassType& type = classNamed(unserializeName());
      Value inst = Value::instance(type);
      const size_t entry = openEntry(inst);
      auto& instance = inst.asInstance();
      // Unlike a plain object, which takes the keys as they come, an instance throws on a field it
      // does not have.
      unserializeObject([&](const std::string& k, Value v) { setInstanceField(instance, k, std::move(v)); });
      closeEntry(entry);
      return inst;
    }
    case 'C': {
      const ClassType& type = classNamed(unserializeName());
      Value inst = Value::instance(type);
      const size_t entry = openEntry(inst);
      if (!type.customUnserialize) throw Error("Invalid custom data");
      type.customUnserialize(inst.asInstance(), *this);
      // The custom reader must consume exactly what was written; stopping early or late misses the
      // closing "g".
      if (at(pos_) != 'g') throw Error("Invalid custom data");
      ++pos_;
      closeEntry(entry);
      return inst;
    }
    case 'w': {
      const EnumType& type = enumNamed(unserializeName());
      const Value caseName = unserializeName();
      return unserializeEnum(type, caseName);
    }
    case 'j': {
      const EnumType& type = enumNamed(unserializeName());
      // For "jy1:E:0:0" this steps to the index 0; unserializeEnum then takes the next ":" and the
      // argument count 0.
      advance(1);  // the ":" the writer puts here
      const int32_t index = readDigits();
      if (index < 0 || static_cast<size_t>(index) >= type.cases.size())
        throw Error("Unknown enum index " + type.name + "@" + std::to_string(index));
      // The index is turned into a name so that both enum forms share one path.
      return unserializeEnum(type, Value(type.cases[static_cast<size_t>(index)].name));
    }
    case 'l': {
      Value list = Value::list();
      const size_t entry = openEntry(list);
      auto& items = list.asList().items;
      while (at(pos_) != 'h') items.push_back(unserialize());
      ++pos_;
      closeEntry(entry);
      return list;
    }
    case 'b': {
      Value map = Value::stringMap();
      const size_t entry = openEntry(map);
      auto& entries = map.asStringMap().entries;
      while (at(pos_) != 'h') {
        const Value key = unserialize();
        Value v = unserialize();
        // Keys here are strings, so a key of another kind is stored under its text.
        entries.set(key.is(Kind::String) ? key.asString() : toText(key), std::move(v));
      }
      ++pos_;
      closeEntry(entry);
      return map;
    }
    case 'q': {
      Value map = Value::intMap();
      const size_t entry = openEntry(map);
      auto& entries = map.asIntMap().entries;
      // Each entry is ":", a key and a value, and c is the character already stepped over.
      // "q:1n:2th" maps 1 to null and 2 to true; at the end of the text c is 0, which ends the
      // loop and throws.
      char32_t c = at(pos_);
      advance(1);
      while (c == ':') {
        const int32_t key = readDigits();
        entries[key] = unserialize();
        c = at(pos_);
        advance(1);
      }
      if (c != 'h') throw Error("Invalid IntMap format");
      closeEntry(entry);
      return map;
    }
    case 'M': {
      Value map = Value::objectMap();
      const size_t entry = openEntry(map);
      auto& entries = map.asObjectMap();
      while (at(pos_) != 'h') {
        // Kept apart from the value, since the order in which call arguments are evaluated is not
        // fixed and the key must be read first.
        const Value key = unserialize();
        entries.set(key, unserialize());
      }
      ++pos_;
      closeEntry(entry);
      return map;
    }
    case 'v': {
      double ms;
      // Four digits alone do not make a calendar date: "v1000" has no "-" after them and is read
      // as 1000 milliseconds.
      if (isDigit(at(pos_)) && isDigit(at(pos_ + 1)) && isDigit(at(pos_ + 2)) && isDigit(at(pos_ + 3)) &&
          at(pos_ + 4) == '-') {
        // Fewer than 19 characters may remain; parseDateText then judges by length, so
        // "v2024-01-02" at the end of the text is local midnight.
        const auto n = std::min(19, length_ - pos_);
        ms = codec::parseDateText(utf8Of(std::u32string_view(buf_).substr(static_cast<size_t>(pos_), n)));
        advance(19);
      } else {
        ms = readFloat();
      }
      Value date = Value::date(ms);
      cache_.push_back(date);
      // A date contains no other values, so it can be referred to at once.
      open_.push_back(false);
      return date;
    }
    case 's': {
      const int32_t len = readDigits();
      Value bytes = Value::bytes(codec::decodeBytes(takeCounted(len, "Invalid bytes length")));
      cache_.push_back(bytes);
      open_.push_back(false);
      return bytes;
    }
    case 'A':
      // Type references, like numbers and strings, take no place in the "r" list.
      return Value::classRef(classNamed(unserializeName()));
    case 'B':
      return Value::enumRef(enumNamed(unserializeName()));
    default: {
      // Puts the position back on the offending character, matching the zero-based one in the
      // message.
      pos_ = tagPos;
      std::string message = "Invalid char ";
      if (tagPos < length_) codec::appendUtf8(message, tag);
      throw Error(message + " at position " + std::to_string(tagPos));
    }
  }
}

}  // namespace settings
