/*
 * Turns a definition record into a Padding value by exact text comparison.
 */
#include "tessel/host/PaddingField.h"

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/Error.h"

namespace tessel {

Padding readPadding(const Definition& definition) {
  const std::optional<std::string> text = definition::asText(definition, "padding");
  // An absent field is an empty optional, which equals none of the three texts and so reaches the
  // throw.
  if (text == "same") return Padding::PadSame();
  if (text == "valid") return Padding::PadValid();
  if (text == "custom") return Padding::PadCustom(definition::asInteger(definition, "pad", 0));
  throw Error("Unknown padding " + text.value_or("null"));
}

}  // namespace tessel
