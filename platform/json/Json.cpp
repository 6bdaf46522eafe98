#include "platform/json/Json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace corvane::json {

using hostrt::Dyn;
using Ordered = nlohmann::ordered_json;

namespace {

// ---- writing ------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(const Replacer& replacer) : replacer_(replacer) {}

  // The JSON of one value after the replacer.
  Ordered value(const Dyn& raw, int depth) {
    const Dyn v = replacer_ ? replacer_(raw) : raw;
    return convert(v, depth);
  }

 private:
  Ordered convert(const Dyn& v, int depth) {
    if (depth > kMaxDepth) throw JsonError("JSON - nesting too deep");
    switch (v.type()) {
      case htNull:
      case htFunction:
        return nullptr;
      case htInt:
        return static_cast<std::int64_t>(static_cast<hostrt::IntValue*>(v.get())->value);
      case htFloat:
        return static_cast<hostrt::FloatValue*>(v.get())->value;
      case htBool:
        return static_cast<hostrt::BoolValue*>(v.get())->value;
      case htString:
        return static_cast<hostrt::StringValue*>(v.get())->text;
      case htObject:
        return object(*static_cast<hostrt::ObjectValue*>(v.get()), depth);
      case htArray:
        return array(*static_cast<hostrt::ArrayValue*>(v.get()), depth);
      default:
        throw JsonError("JSON - cannot write a native value");
    }
  }

  Ordered object(const hostrt::ObjectValue& o, int depth) {
    Ordered out = Ordered::object();
    // A copy of the member list: a replacer may change the record.
    const std::vector<std::pair<int, Dyn>> fields = o.fields;
    for (const auto& [id, member] : fields) {
      if (member.type() == htFunction) continue;
      Dyn replaced = replacer_ ? replacer_(member) : member;
      if (replaced.type() == htFunction) continue;
      out[hostrt::fieldName(id)] = convert(replaced, depth + 1);
    }
    return out;
  }

  template <class A, class F>
  static Ordered typed(const hostrt::ArrayValue& a, F element) {
    Ordered out = Ordered::array();
    for (const auto& x : static_cast<const A&>(a).items) out.push_back(element(x));
    return out;
  }

  Ordered array(const hostrt::ArrayValue& a, int depth) {
    using hostrt::ArrayType;
    switch (a.type) {
      case ArrayType::Values: {
        Ordered out = Ordered::array();
        const std::vector<Dyn> items = static_cast<const hostrt::ValueArray&>(a).items;
        for (const Dyn& item : items) out.push_back(value(item, depth + 1));
        return out;
      }
      case ArrayType::Bools:
        return typed<hostrt::BoolArray>(a, [](hostrt::Bool b) { return Ordered(b.value); });
      case ArrayType::Bytes:
        return typed<hostrt::ByteArrayValue>(a, [](std::uint8_t x) { return Ordered(std::int64_t{x}); });
      case ArrayType::Int16s:
        return typed<hostrt::Int16Array>(a, [](std::int16_t x) { return Ordered(std::int64_t{x}); });
      case ArrayType::Ints:
        return typed<hostrt::IntArray>(a, [](std::int32_t x) { return Ordered(std::int64_t{x}); });
      case ArrayType::Int64s:
        return typed<hostrt::Int64Array>(a, [](std::int64_t x) { return Ordered(x); });
      case ArrayType::Floats:
        return typed<hostrt::FloatArray>(a, [](float x) { return Ordered(static_cast<double>(x)); });
      case ArrayType::Doubles:
        return typed<hostrt::DoubleArray>(a, [](double x) { return Ordered(x); });
    }
    throw JsonError("JSON - unknown array type");
  }

  const Replacer& replacer_;
};

// ---- reading --------------------------------------------------------------------

// Builds host values straight from the parser's events: no intermediate
// document, and the depth is checked as the text opens each level.
class Builder : public nlohmann::json_sax<Ordered> {
 public:
  Dyn result() const { return root_; }

  bool null() override { return put(Dyn()); }
  bool boolean(bool v) override { return put(hostrt::makeBool(v)); }
  bool number_integer(number_integer_t v) override { return put(integer(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    return put(v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                   ? hostrt::makeInt(static_cast<int>(v))
                   : hostrt::makeFloat(static_cast<double>(v)));
  }
  bool number_float(number_float_t v, const string_t&) override { return put(hostrt::makeFloat(v)); }
  bool string(string_t& v) override { return put(hostrt::makeString(v)); }
  bool binary(binary_t&) override { throw JsonError("JSON - binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(hostrt::makeObject()); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(hostrt::makeArray()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw JsonError(std::string("JSON - ") + e.what());
  }

 private:
  static Dyn integer(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
      return hostrt::makeInt(static_cast<int>(v));
    return hostrt::makeFloat(static_cast<double>(v));
  }

  bool put(Dyn v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (auto* a = hostrt::as<hostrt::ValueArray>(stack_.back())) {
      a->items.push_back(std::move(v));
    } else {
      hostrt::setField(stack_.back(), key_, v);
    }
    return true;
  }

  bool open(Dyn container) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) throw JsonError("JSON - nesting too deep");
    put(container);
    stack_.push_back(std::move(container));
    return true;
  }

  Dyn root_;
  std::vector<Dyn> stack_;
  std::string key_;
};

}  // namespace

std::string stringify(const Dyn& value, const Replacer& replacer, int indent) {
  Writer writer(replacer);
  const Ordered document = writer.value(value, 0);
  try {
    return document.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(std::string("JSON - ") + e.what());
  }
}

Dyn parse(std::string_view text) {
  Builder builder;
  try {
    Ordered::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(std::string("JSON - ") + e.what());
  }
  return builder.result();
}

}  // namespace corvane::json
