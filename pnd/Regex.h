#pragma once
// A compiled regular expression (PCRE2, 8-bit code units).  The pattern is
// compiled once and then used read-only, so one object may serve several
// threads; each match call makes its own match data and answers its own
// groups, never a shared "last match".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pnd {

class Regex {
 public:
  // Compiles the pattern; a bad pattern throws std::runtime_error naming the
  // pattern and the offset of the fault.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The groups of the first match in `text` (index 0: the whole match; an
  // unset group reads ""), or none when the pattern does not match.
  std::optional<std::vector<std::string>> match(std::string_view text) const;

 private:
  void* code_ = nullptr;  // pcre2_code_8
};

}  // namespace pnd
