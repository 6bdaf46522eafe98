#include "pnd/NNText.h"

#include <algorithm>

namespace pnd {

// Characters, not bytes: UTF-8 continuation bytes are not counted.
int NNText::getDps(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  int count = 0;
  for (char c : text.substr(dot + 1))
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

int NNText::getDps2(std::string_view a, std::string_view b) { return std::max(getDps(a), getDps(b)); }

}  // namespace pnd
