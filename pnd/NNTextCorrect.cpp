// The string rules of depth texts: trimming a raw reading to a plausible
// depth, searching variants of readings for the one nearest an expected
// depth, leading zeros and decimal places.
#include <cmath>
#include <iostream>

#include "platform/nme/Number.h"
#include "pnd/NNText.h"
#include "pnd/NNUtils.h"

namespace pnd {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string textListForm(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
  return out + "]";
}

// The best variant so far and the test that may replace it.
struct VariantSearch {
  double expected;
  std::string best;
  double bestError;

  void test(const std::string& s, double penalty = 0.0) {
    if (s.empty() || s.back() == '.' || s.front() == '0') return;
    const double err = std::abs(nme::parseFloat(s) - expected) + penalty;
    if (bestError > err || (bestError == err && best.size() < s.size())) {
      best = s;
      bestError = err;
    }
  }

  void testVariantsOf(const std::string& t) {
    const size_t len = t.size();
    // Windows of 3 to 5 characters that leave out the last character.
    for (size_t i = 0; i + 3 < len; ++i) {
      const size_t end = std::min(i + 6, len);
      for (size_t j = i + 3; j < end; ++j) test(t.substr(i, j - i));
    }
    // Tails that start before the point's last leading digit.
    const size_t dot = t.find('.');
    const size_t p = dot == std::string::npos ? len : dot;
    for (size_t i = 1; i + 1 < p; ++i) test(t.substr(i));
    // A lost leading digit, taken from the expected depth or its neighbours.
    for (double off : {-9.0, 0.0, 9.0}) {
      const char c = nme::formatNumber(expected + off).front();
      if (c != '-' && c != '.' && c != '0') test(std::string(1, c) + t);
    }
    // One misread digit, or one stray character.
    for (size_t k = 0; k < len; ++k) {
      for (size_t m = 0; m < NNText::replaceFrom.size() && m < NNText::replaceTo.size(); ++m)
        if (NNText::replaceFrom[m] == std::string_view(&t[k], 1))
          test(t.substr(0, k) + NNText::replaceTo[m] + t.substr(k + 1), 0.75);
      test(t.substr(0, k) + t.substr(k + 1));
    }
    // The point in another place.
    std::string digits = t;
    if (dot != std::string::npos) digits.erase(dot, 1);
    for (size_t k = 1; k < digits.size(); ++k) test(digits.substr(0, k) + "." + digits.substr(k));
  }
};

}  // namespace

std::string NNText::makeSane(std::string_view input, TextType kind) {
  std::string text(input);
  if (text.size() < 2) return "";
  if (text.size() > 2 && text[0] == '0' && text[1] != '.') text.erase(0, 1);
  size_t dot = text.find('.');
  if (dot == 0) {
    text.erase(0, 1);
    if (text.size() < 2) return "";
    dot = std::string::npos;
  }
  if (dot != std::string::npos) {
    std::string whole = text.substr(0, dot);
    if (whole.size() > 3) whole = makeSane(whole.substr(whole.size() - 3), kind);
    std::string frac = text.substr(dot);
    if (frac.size() > 3)
      frac.resize(3);
    else if (frac == ".")
      frac.clear();
    text = whole + frac;
    return text.size() < 2 ? "" : text;
  }
  const size_t len = text.size();
  if (len <= 3) return text;
  if (kind == TextType::TTCore) {
    if (len == 4 && text.back() == '1' && text.front() != '1') return text.substr(0, 3);
    return text.substr(1, 3);
  }
  return text.substr((len - 3) / 2, 3);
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
      while (end < text.size() && isContinuationByte(text[end])) ++end;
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
  int count = 0;
  for (char c : text.substr(dot + 1))
    if (!isContinuationByte(c)) ++count;
  return count;
}

int NNText::getDps2(std::string_view a, std::string_view b) { return std::max(getDps(a), getDps(b)); }

void NNText::print(std::string_view text) {
  if (NNUtils::debug) std::cout << text << std::flush;
}

void NNText::println(std::string_view text) {
  if (NNUtils::debug) std::cout << text << std::endl;
}

}  // namespace pnd
