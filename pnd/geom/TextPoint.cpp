/*
 * Formats a label's position, category code and text; an empty text adds nothing between the
 * separators.
 */
#include "pnd/geom/TextPoint.h"

#include "platform/nme/Number.h"

namespace pnd {

std::string TextPoint::toString() const {
  return "Text(" + nme::formatNumber(x) + "," + nme::formatNumber(y) + "," + std::to_string(type) + "," +
         (text ? *text : std::string("null")) + ")";
}

}  // namespace pnd
