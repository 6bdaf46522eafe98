// The string rules of depth texts: trimming a raw reading to a plausible
// depth, searching variants of readings for the one nearest an expected
// depth, leading zeros and decimal places.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "platform/io/AppendUtf8.h"
#include "platform/nme/Number.h"
#include "platform/nme/Utf8.h"
#include "pnd/NNText.h"
#include "pnd/NNUtils.h"

namespace pnd {

namespace {

std::string textListForm(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
  return out + "]";
}

// A text as its characters (the bytes of each UTF-8 character; a byte that
// starts no valid sequence is a character of its own), so the rules below
// count, cut and replace characters and never split a letter of several
// bytes.
class Characters {
 public:
  explicit Characters(std::string_view text) {
    const std::string bytes(text);
    for (size_t i = 0; i < bytes.size();) {
      const size_t len = std::max<size_t>(1, nme::utf8Length(bytes, i));
      items_.push_back(bytes.substr(i, len));
      i += len;
    }
  }
  size_t size() const { return items_.size(); }
  const std::string& operator[](size_t i) const { return items_[i]; }
  std::string& operator[](size_t i) { return items_[i]; }
  void erase(size_t i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i)); }
  // The position of the first ".", or npos.
  size_t findPoint() const {
    const auto it = std::find(items_.begin(), items_.end(), ".");
    return it == items_.end() ? std::string::npos : static_cast<size_t>(it - items_.begin());
  }
  // Characters from..to-1 joined.
  std::string join(size_t from = 0, size_t to = std::string::npos) const {
    std::string out;
    for (size_t i = from; i < std::min(to, items_.size()); ++i) out += items_[i];
    return out;
  }

 private:
  std::vector<std::string> items_;
};

// The best variant so far and the test that may replace it.
struct VariantSearch {
  double expected;
  std::string best;
  double bestError;

  void test(const std::string& s, double penalty = 0.0) {
    if (s.empty() || s.back() == '.' || s.front() == '0') return;
    const double err = std::abs(nme::parseFloat(s) - expected) + penalty;
    if (bestError > err || (bestError == err && Characters(best).size() < Characters(s).size())) {
      best = s;
      bestError = err;
    }
  }

  void testVariantsOf(const std::string& text) {
    Characters t(text);
    const size_t len = t.size();
    // Windows of 3 to 5 characters that leave out the last character.
    for (size_t i = 0; i + 3 < len; ++i) {
      const size_t end = std::min(i + 6, len);
      for (size_t j = i + 3; j < end; ++j) test(t.join(i, j));
    }
    // Tails that start before the point's last leading digit.
    const size_t dot = t.findPoint();
    const size_t p = dot == std::string::npos ? len : dot;
    for (size_t i = 1; i + 1 < p; ++i) test(t.join(i));
    // A lost leading digit, taken from the expected depth or its neighbours.
    for (double off : {-9.0, 0.0, 9.0}) {
      const char c = nme::formatNumber(expected + off).front();
      if (c != '-' && c != '.' && c != '0') test(std::string(1, c) + text);
    }
    // One misread digit, or one stray character.
    for (size_t k = 0; k < len; ++k) {
      const std::string read = t[k];
      for (size_t m = 0; m < NNText::replaceFrom.size() && m < NNText::replaceTo.size(); ++m)
        if (NNText::replaceFrom[m] == read) {
          t[k] = NNText::replaceTo[m];
          test(t.join(), 0.75);
          t[k] = read;
        }
      t[k].clear();
      test(t.join());
      t[k] = read;
    }
    // The point in another place.
    Characters digits = t;
    if (dot != std::string::npos) digits.erase(dot);
    for (size_t k = 1; k < digits.size(); ++k) test(digits.join(0, k) + "." + digits.join(k));
  }
};

}  // namespace

std::string NNText::makeSane(std::string_view input, TextType kind) {
  Characters text(input);
  if (text.size() < 2) return "";
  if (text.size() > 2 && text[0] == "0" && text[1] != ".") text.erase(0);
  size_t dot = text.findPoint();
  if (dot == 0) {
    text.erase(0);
    if (text.size() < 2) return "";
    dot = std::string::npos;
  }
  if (dot != std::string::npos) {
    const std::string whole = dot > 3 ? makeSane(text.join(dot - 3, dot), kind) : text.join(0, dot);
    // The point and at most two characters after it; a lone point goes.
    const size_t fracEnd = std::min(text.size(), dot + 3);
    const std::string frac = fracEnd - dot == 1 ? "" : text.join(dot, fracEnd);
    const std::string out = whole + frac;
    return Characters(out).size() < 2 ? "" : out;
  }
  const size_t len = text.size();
  if (len <= 3) return text.join();
  if (kind == TextType::TTCore) {
    if (len == 4 && text[3] == "1" && text[0] != "1") return text.join(0, 3);
    return text.join(1, 4);
  }
  const size_t from = (len - 3) / 2;
  return text.join(from, from + 3);
}

std::string NNText::fixZeros(std::string_view input) {
  std::string text(input);
  while (text.size() > 1 && text[0] == '0') text.erase(0, 1);
  if (text.empty() || text == ".") return "0";
  if (text[0] == '.') text.insert(0, "0");
  // Two characters after the point at most (getDps counts characters).
  if (getDps(text) > 2) {
    size_t end = text.find('.') + 1;
    for (int kept = 0; kept < 2; ++kept) {
      ++end;
      while (end < text.size() && corvane::io::isUtf8Continuation(text[end])) ++end;
    }
    text.resize(end);
  }
  return text;
}

std::string NNText::adjustText(const std::vector<std::string>& texts, double expected, double maxError) {
  if (texts.empty()) throw std::invalid_argument("NNText.adjustText - no texts");
  VariantSearch search{expected, texts[0], std::abs(nme::parseFloat(texts[0]) - expected)};
  for (const std::string& t : texts) search.testVariantsOf(t);
  const std::string shown = nme::formatNumber(std::trunc(expected * 100) * 0.01);
  if (search.bestError > maxError) {
    if (NNUtils::debug) print(" unknown " + textListForm(texts) + " " + shown);
    return "";
  }
  std::string result = fixZeros(search.best);
  println(" adjust " + textListForm(texts) + " " + shown + " -> " + result);
  return result;
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
int NNText::getDps(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  return static_cast<int>(corvane::io::utf8CharacterCount(text.substr(dot + 1)));
}

int NNText::getDps2(std::string_view a, std::string_view b) { return std::max(getDps(a), getDps(b)); }

void NNText::print(std::string_view text) {
  if (NNUtils::debug) std::cout << text << std::flush;
}

void NNText::println(std::string_view text) {
  if (NNUtils::debug) std::cout << text << std::endl;
}

}  // namespace pnd
