// The JSON writer: one pass over the value, appending to one text.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "platform/json/Json.h"

namespace corvane::json {

using hostrt::Dyn;

namespace {

// ---- text pieces ------------------------------------------------------------------

// "%.15g" of a finite v.  The formatting with a precision is slow; for a
// normal double whose round-trip digits (the reference library's digit
// generation) number at most 15, those digits are exactly what "%.15g"
// rounds to (the double lies within half a unit in its 16th digit of them),
// so only the layout is done here.
char* digits15(char* first, char* last, double v) {
  const double magnitude = std::fabs(v);
  char* o = first;
  if (std::signbit(v)) *o++ = '-';
  if (magnitude == 0) {
    *o++ = '0';
    return o;
  }
  if (magnitude < std::numeric_limits<double>::min())
    return std::to_chars(first, last, v, std::chars_format::general, 15).ptr;
  char digits[32];
  int n = 0, shift = 0;
  nlohmann::detail::dtoa_impl::grisu2(digits, n, shift, magnitude);
  if (n > 15) return std::to_chars(first, last, v, std::chars_format::general, 15).ptr;
  const int exponent = n - 1 + shift;  // of the leading digit
  if (exponent < -4 || exponent >= 15) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e < 10) *o++ = '0';
    return std::to_chars(o, last, e).ptr;
  }
  if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > exponent; --i) *o++ = '0';
    for (int i = 0; i < n; ++i) *o++ = digits[i];
    return o;
  }
  for (int i = 0; i <= exponent; ++i) *o++ = i < n ? digits[i] : '0';
  if (n > exponent + 1) {
    *o++ = '.';
    for (int i = exponent + 1; i < n; ++i) *o++ = digits[i];
  }
  return o;
}

void appendNumber(std::string& out, double v, NumberRule rule) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  char* end = buf;
  switch (rule) {
    case NumberRule::RoundTrip:
      // The same digits as the documents written before this writer existed.
      end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
      break;
    case NumberRule::Digits15SmallWholeAsInteger:
      if (v >= -1 && v <= 255 && v == std::trunc(v)) {
        end = std::to_chars(buf, buf + sizeof buf, static_cast<int>(v)).ptr;
        break;
      }
      [[fallthrough]];
    case NumberRule::Digits15:
      end = digits15(buf, buf + sizeof buf, v);
      break;
  }
  out.append(buf, end);
}

template <class Int>
void appendInteger(std::string& out, Int v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string hexByte(unsigned char b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

// Length of the well-formed UTF-8 sequence starting at s[i] (no overlong
// forms, no surrogates, nothing beyond U+10FFFF); throws otherwise.
size_t sequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead < 0xC2) {
    n = 0;
  } else if (lead < 0xE0) {
    n = 2;
  } else if (lead < 0xF0) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead < 0xF5) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    n = 0;
  }
  if (n == 0) throw JsonError("JSON - invalid UTF-8 byte at index " + std::to_string(i) + ": 0x" + hexByte(lead));
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size())
      throw JsonError("JSON - incomplete UTF-8 string; last byte: 0x" + hexByte(byte(s.size() - 1)));
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
      throw JsonError("JSON - invalid UTF-8 byte at index " + std::to_string(i + k) + ": 0x" + hexByte(b));
  }
  return n;
}

// A quoted string: the two-character escapes for quote, backslash, \b \f \n
// \r \t, \u00XX for the other control characters, everything else as it is.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i += sequenceLength(s, i);
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "\\u00";
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
      }
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// ---- the writer --------------------------------------------------------------------

// Where a value stands: the top (no name, no position), a list position or
// a member name.  Made into a value only for a keyed replacer.
struct Key {
  int position = -1;
  const std::string* name = nullptr;

  Dyn value() const {
    if (name) return hostrt::makeString(*name);
    return position >= 0 ? hostrt::makeInt(position) : hostrt::makeString("");
  }
};

class Writer {
 public:
  explicit Writer(const WriteOptions& options)
      : o_(options), pretty_(options.indent.has_value()), replacing_(options.replacer || options.keyedReplacer) {}

  std::string text;

  // One value at `depth` after the replacers.
  void write(const Key& key, const Dyn& raw, int depth) {
    if (!replacing_) return emit(raw, depth);
    emit(replace(key, raw), depth);
  }

 private:
  // A member name as written, quoted once per writer: records of one file
  // repeat a few names many times.
  struct Name {
    std::string plain, quoted;
  };
  const Name& nameOf(int id) {
    auto [at, added] = names_.try_emplace(id);
    if (added) {
      at->second.plain = hostrt::fieldName(id);
      appendQuoted(at->second.quoted, at->second.plain);
    }
    return at->second;
  }

  Dyn replace(const Key& key, const Dyn& raw) const {
    Dyn v = o_.replacer ? o_.replacer(raw) : raw;
    if (o_.keyedReplacer) v = o_.keyedReplacer(key.value(), v);
    return v;
  }

  void emit(const Dyn& v, int depth) {
    switch (v.type()) {
      case htNull:
        text += "null";
        return;
      case htInt:
        appendInteger(text, static_cast<hostrt::IntValue*>(v.get())->value);
        return;
      case htFloat:
        appendNumber(text, static_cast<hostrt::FloatValue*>(v.get())->value, o_.numbers);
        return;
      case htBool:
        text += static_cast<hostrt::BoolValue*>(v.get())->value ? "true" : "false";
        return;
      case htString:
        appendQuoted(text, static_cast<hostrt::StringValue*>(v.get())->text);
        return;
      case htObject:
        object(*static_cast<hostrt::ObjectValue*>(v.get()), depth);
        return;
      case htArray:
        array(*static_cast<hostrt::ArrayValue*>(v.get()), depth);
        return;
      case htFunction:
        text += o_.placeholders ? "\"<fun>\"" : "null";
        return;
      default:
        if (!o_.placeholders) throw JsonError("JSON - cannot write a native value");
        text += "\"???\"";
        return;
    }
  }

  // The line break and indentation before an element, member or closing
  // bracket at `level`.
  void newLine(int level) {
    if (!pretty_) return;
    text += '\n';
    if (o_.indent->empty()) return;
    while (static_cast<int>(pads_.size()) <= level) {
      std::string pad = pads_.empty() ? std::string() : pads_.back() + *o_.indent;
      pads_.push_back(std::move(pad));
    }
    text += pads_[level];
  }

  // The reader takes at most kMaxDepth nested containers: the writer
  // writes no more.
  static void checkDepth(int depth) {
    if (depth >= kMaxDepth) throw JsonError("JSON - nesting too deep");
  }

  void object(const hostrt::ObjectValue& o, int depth) {
    checkDepth(depth);
    text += '{';
    bool first = true;
    // A replacer may change the record: it is walked on a copy then.
    std::vector<std::pair<int, Dyn>> copy;
    if (replacing_) copy = o.fields;
    for (const auto& [id, member] : replacing_ ? copy : o.fields) {
      if (member.type() == htFunction) continue;
      const Name& name = nameOf(id);
      Dyn replaced;
      if (replacing_) replaced = replace(Key{-1, &name.plain}, member);
      const Dyn& v = replacing_ ? replaced : member;
      if (v.type() == htFunction && !o_.placeholders) continue;
      if (!first) text += ',';
      first = false;
      newLine(depth + 1);
      text += name.quoted;
      text += pretty_ ? ": " : ":";
      emit(v, depth + 1);
    }
    if (!first) newLine(depth);
    text += '}';
  }

  // "[", the n elements each on its line, "]".
  template <class F>
  void elements(size_t n, int depth, F element) {
    text += '[';
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      newLine(depth + 1);
      element(i);
    }
    if (n > 0) newLine(depth);
    text += ']';
  }

  template <class A, class F>
  void typed(const hostrt::ArrayValue& a, int depth, F element) {
    const auto& items = static_cast<const A&>(a).items;
    elements(items.size(), depth, [&](size_t i) { element(items[i]); });
  }

  void array(const hostrt::ArrayValue& a, int depth) {
    checkDepth(depth);
    using hostrt::ArrayType;
    auto integer = [this](auto x) { appendInteger(text, static_cast<std::int64_t>(x)); };
    auto number = [this](auto x) { appendNumber(text, static_cast<double>(x), o_.numbers); };
    switch (a.type) {
      case ArrayType::Values: {
        // A copy when a replacer may change the list, as for records.
        std::vector<Dyn> copy;
        if (replacing_) copy = static_cast<const hostrt::ValueArray&>(a).items;
        const std::vector<Dyn>& items = replacing_ ? copy : static_cast<const hostrt::ValueArray&>(a).items;
        elements(items.size(), depth, [&](size_t i) { write(Key{static_cast<int>(i)}, items[i], depth + 1); });
        return;
      }
      case ArrayType::Bools:
        return typed<hostrt::BoolArray>(a, depth, [this](hostrt::Bool b) { text += b.value ? "true" : "false"; });
      case ArrayType::Bytes:
        return typed<hostrt::ByteArrayValue>(a, depth, integer);
      case ArrayType::Int16s:
        return typed<hostrt::Int16Array>(a, depth, integer);
      case ArrayType::Ints:
        return typed<hostrt::IntArray>(a, depth, integer);
      case ArrayType::Int64s:
        return typed<hostrt::Int64Array>(a, depth, integer);
      case ArrayType::Floats:
        return typed<hostrt::FloatArray>(a, depth, number);
      case ArrayType::Doubles:
        return typed<hostrt::DoubleArray>(a, depth, number);
    }
    throw JsonError("JSON - unknown array type");
  }

  const WriteOptions& o_;
  const bool pretty_;
  const bool replacing_;
  std::unordered_map<int, Name> names_;
  std::vector<std::string> pads_;  // entry n: n copies of the indentation
};

}  // namespace

WriteOptions labelFileOptions() {
  WriteOptions o;
  o.indent = " ";
  o.numbers = NumberRule::Digits15;
  return o;
}

std::string stringify(const Dyn& value, const WriteOptions& options) {
  Writer writer(options);
  writer.write(Key{}, value, 0);
  return std::move(writer.text);
}

std::string stringify(const Dyn& value, const Replacer& replacer, int indent) {
  WriteOptions options;
  options.replacer = replacer;
  if (indent >= 0) options.indent = std::string(static_cast<size_t>(indent), ' ');
  return stringify(value, options);
}

}  // namespace corvane::json
