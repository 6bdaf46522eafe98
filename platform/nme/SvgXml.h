#pragma once
// The small XML reader under the SVG reader: elements with attributes, as a
// tree.  Declarations, comments, processing instructions, CDATA and text are
// skipped; the predefined and numeric entities are decoded in attribute
// values.  Nesting and element counts are bounded; any malformed input
// throws SvgError with the line.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nme::svg {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  int line = 1;

  // The attribute's value, or null.
  const std::string* attribute(std::string_view key) const;
};

// The document's root element.
XmlElement parseXml(std::string_view text, int maxDepth, int maxElements);

}  // namespace nme::svg
