/*
 * Wraps PCRE2: the constructor compiles, match runs the compiled code and copies the groups into
 * strings that outlive both text and match data, and the destructor frees the code. PCRE2 errors
 * become std::runtime_error with the library's message, while a plain non-match is an empty
 * optional.
 */
#include "pnd/Regex.h"

// Must precede pcre2.h, which maps its generic names to the 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace pnd {

namespace {
pcre2_code* codeOf(void* p) { return static_cast<pcre2_code*>(p); }
}  // namespace

Regex::Regex(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::runtime_error("Regex: cannot compile \"" + std::string(pattern) + "\" at " + std::to_string(offset) +
                             ": " + reinterpret_cast<const char*>(message));
  }
}

Regex::~Regex() { pcre2_code_free(codeOf(code_)); }

std::optional<std::vector<std::string>> Regex::match(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(codeOf(code_), nullptr), &pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  const int rc = pcre2_match(codeOf(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             data.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw std::runtime_error(std::string("Regex: match failed: ") + reinterpret_cast<const char*>(message));
  }
  // Sized from the pattern, not from rc, so the result has one entry per group plus the whole
  // match: (a)(b)? on "a" gives rc 2 but three entries, the last "".
  uint32_t count = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  std::vector<std::string> groups(count);
  for (uint32_t i = 0; i < count; ++i)
    if (ov[2 * i] != PCRE2_UNSET) groups[i] = std::string(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
  return groups;
}

}  // namespace pnd
