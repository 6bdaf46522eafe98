/*
 * Gives a read area its printable forms and collects its alternative readings.
 */
#include "pnd/TextDet.h"

#include <array>

namespace pnd {

std::string_view textTypeName(TextType type) {
  static constexpr std::array<std::string_view, 5> names{"TTBig", "TTWhiteboard", "TTEdge", "TTCore", "TTBlock"};
  const auto index = static_cast<size_t>(type);
  // A value outside the enum gives "null", the word toString uses for no type.
  return index < names.size() ? names[index] : std::string_view("null");
}

void TextDet::addAlt(const std::string& reading) {
  // Copies of the mark made after its first reading share this list.
  if (!alternate) alternate = std::make_shared<std::vector<std::string>>();
  alternate->push_back(reading);
}

std::string TextDet::toString() const {
  std::string out = "TextDet(";
  out += type ? textTypeName(*type) : std::string_view("null");
  out += ":";
  out += text;
  out += ")";
  return out;
}

}  // namespace pnd
