// The JSON reader: host values straight from the parser's events.

#include "platform/json/Json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json/NumberOverflow.h"
#include "platform/json/StringMends.h"

namespace corvane::json {

using hostrt::Dyn;
using Ordered = nlohmann::ordered_json;

namespace {

// ---- reading --------------------------------------------------------------------

// Builds host values straight from the parser's events: no intermediate
// document, and the depth is checked as the text opens each level.
class Builder : public nlohmann::json_sax<Ordered> {
 public:
  // `infinities`: the numbers of the text, by position, that stand for an
  // infinity (true: the negative one).
  explicit Builder(const std::unordered_map<size_t, bool>* infinities = nullptr) : infinities_(infinities) {}

  Dyn result() const { return root_; }
  // The parse failed on a number beyond the double range.
  bool overflowed() const { return overflowed_; }

  bool null() override { return put(Dyn()); }
  bool boolean(bool v) override { return put(hostrt::makeBool(v)); }
  bool number_integer(number_integer_t v) override { return number(integer(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    return number(v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                      ? hostrt::makeInt(static_cast<int>(v))
                      : hostrt::makeFloat(static_cast<double>(v)));
  }
  bool number_float(number_float_t v, const string_t&) override { return number(hostrt::makeFloat(v)); }
  bool string(string_t& v) override { return put(hostrt::makeString(v)); }
  bool binary(binary_t&) override { throw JsonError("JSON - binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(hostrt::makeObject()); }
  bool key(string_t& k) override {
    // The runtime's field table is shared and locked: each name is looked
    // up there once per text.
    auto [at, added] = ids_.try_emplace(k, 0);
    if (added) at->second = hostrt::fieldId(k);
    key_ = at->second;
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
    overflowed_ = e.id == kNumberOverflow;
    throw JsonError(std::string("JSON - ") + e.what());
  }

 private:
  static constexpr int kNumberOverflow = 406;  // the parser's "number overflow"

  bool number(Dyn v) {
    if (infinities_)
      if (auto at = infinities_->find(numbers_); at != infinities_->end())
        v = hostrt::makeFloat(at->second ? -std::numeric_limits<double>::infinity()
                                         : std::numeric_limits<double>::infinity());
    ++numbers_;
    return put(std::move(v));
  }

  static Dyn integer(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
      return hostrt::makeInt(static_cast<int>(v));
    return hostrt::makeFloat(static_cast<double>(v));
  }

  // An open container.  A record with many members gets an index of its
  // names, so a text with a great many keys in one object is read in linear
  // time (a repeated key still replaces the earlier value in its place).
  struct Open {
    Dyn value;
    hostrt::ValueArray* array = nullptr;
    hostrt::ObjectValue* object = nullptr;
    std::unordered_map<int, size_t> index;
  };
  static constexpr size_t kIndexFrom = 16;

  void member(Open& o, Dyn v) {
    auto& fields = o.object->fields;
    if (fields.size() < kIndexFrom) {
      o.object->set(key_, std::move(v));
      return;
    }
    if (o.index.empty())
      for (size_t i = 0; i < fields.size(); ++i) o.index.emplace(fields[i].first, i);
    auto [at, added] = o.index.try_emplace(key_, fields.size());
    if (added) {
      fields.emplace_back(key_, std::move(v));
    } else {
      fields[at->second].second = std::move(v);
    }
  }

  bool put(Dyn v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Open& top = stack_.back(); top.array) {
      top.array->items.push_back(std::move(v));
    } else {
      member(top, std::move(v));
    }
    return true;
  }

  bool open(Dyn container) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) throw JsonError("JSON - nesting too deep");
    put(container);
    Open o;
    o.array = hostrt::as<hostrt::ValueArray>(container);
    o.object = o.array ? nullptr : static_cast<hostrt::ObjectValue*>(container.get());
    o.value = std::move(container);
    stack_.push_back(std::move(o));
    return true;
  }

  const std::unordered_map<size_t, bool>* infinities_;
  size_t numbers_ = 0;
  bool overflowed_ = false;
  Dyn root_;
  std::vector<Open> stack_;
  int key_ = 0;
  std::unordered_map<std::string, int> ids_;
};

}  // namespace

namespace {

Dyn read(std::string_view text, Builder& builder) {
  try {
    Ordered::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(std::string("JSON - ") + e.what());
  }
  return builder.result();
}

}  // namespace

Dyn parse(std::string_view text) {
  const std::optional<std::string> escaped = mendStrings(text);
  if (escaped) text = *escaped;
  {
    Builder builder;
    try {
      return read(text, builder);
    } catch (const JsonError&) {
      if (!builder.overflowed()) throw;
    }
  }
  // A number beyond the double range: read again with such numbers as
  // infinities.
  const std::optional<OverflowingNumbers> replaced = replaceOverflowingNumbers(text);
  if (!replaced) throw JsonError("JSON - number overflow");
  Builder builder(&replaced->negative);
  return read(replaced->text, builder);
}

}  // namespace corvane::json
