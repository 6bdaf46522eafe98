/*
 * Turns raw XML bytes into a tinyxml2 tree and answers queries on it through light handles. The
 * bytes are transcoded and stripped of instructions first, then parsed into a heap-held tree that
 * the Document owns. An Element carries just an untyped pointer into that tree, and a null one
 * answers each query with an empty result, so lookups can be chained without checks.
 */
#include "platform/xml/Xml.h"

#include <tinyxml2.h>

#include "platform/xml/Encoding.h"
#include "platform/xml/Instructions.h"

namespace corvane::xml {

namespace {

// The cast is sound only while Elements are built from XMLElement pointers, as they are below.
const tinyxml2::XMLElement* elementOf(const void* node) { return static_cast<const tinyxml2::XMLElement*>(node); }

// True for a childless element too; CDATA counts as text, a comment does not.
bool holdsOnlyText(const tinyxml2::XMLElement* e) {
  for (const tinyxml2::XMLNode* n = e->FirstChild(); n; n = n->NextSibling())
    if (!n->ToText()) return false;
  return true;
}

}  // namespace

struct Document::Impl {
  // Whitespace is kept as written, so text reads back exactly.
  tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
};

// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  if (text.empty()) throw XmlError("XML parse - empty text");
  // Transcoding comes first, since the instruction scan looks for single-byte markup such as "<?".
  const std::string utf8 = withoutInstructions(asUtf8(text));
  if (impl->doc.Parse(utf8.data(), utf8.size()) != tinyxml2::XML_SUCCESS)
    throw XmlError(std::string("XML parse - ") + impl->doc.ErrorStr());
  // A text of comments alone parses without error yet has no root.
  if (!impl->doc.RootElement()) throw XmlError("XML parse - the text holds no element");
  return Document(std::move(impl));
}

Element Document::root() const { return Element(impl_->doc.RootElement()); }

std::string Element::name() const { return node_ ? elementOf(node_)->Name() : std::string(); }

std::optional<std::string> Element::attribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  for (const tinyxml2::XMLAttribute* a = elementOf(node_)->FirstAttribute(); a; a = a->Next())
    if (name == a->Name()) return std::string(a->Value());
  return std::nullopt;
}

std::vector<Element> Element::children() const {
  std::vector<Element> out;
  if (!node_) return out;
  for (const tinyxml2::XMLElement* c = elementOf(node_)->FirstChildElement(); c; c = c->NextSiblingElement())
    out.push_back(Element(c));
  return out;
}

Element Element::child(std::string_view name) const {
  if (!node_) return Element();
  for (const tinyxml2::XMLElement* c = elementOf(node_)->FirstChildElement(); c; c = c->NextSiblingElement())
    if (name == c->Name()) return Element(c);
  return Element();
}

std::string Element::content() const {
  if (!node_) return {};
  const tinyxml2::XMLElement* e = elementOf(node_);
  if (holdsOnlyText(e)) {
    std::string text;
    for (const tinyxml2::XMLNode* n = e->FirstChild(); n; n = n->NextSibling()) text += n->Value();
    return text;
  }
  tinyxml2::XMLPrinter printer(nullptr, true);
  // Visiting the children rather than the element leaves its own tags out.
  for (const tinyxml2::XMLNode* n = e->FirstChild(); n; n = n->NextSibling()) n->Accept(&printer);
  // CStrSize counts the terminating null: "x<b/>" reports 6, and 5 are kept.
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

}  // namespace corvane::xml
