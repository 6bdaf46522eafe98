#pragma once
// The program's XML reader: a read-only view of a parsed document.
//
// Names of elements and attributes are compared exactly as written, prefix
// included: no namespace is resolved, so "wfs:member" matches only an element
// written with that very prefix.  No document type is processed: no entity
// beyond the five predefined ones and character references is expanded, and
// nothing outside the text is ever loaded.  Processing instructions are
// skipped wherever they stand.  Nesting deeper than the reader's limit fails
// like any other malformed text.
//
// An Element is a handle into its Document and is valid while the Document
// lives (the Document is movable; its elements stay where they are).

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::xml {

// Malformed text: the message names the operation, the reader's reason and
// the line ("XML parse - Error=XML_ERROR_MISMATCHED_ELEMENT ... Line number=3").
class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Element {
 public:
  Element() = default;

  explicit operator bool() const { return node_ != nullptr; }
  // The name as written, prefix included.
  std::string name() const;
  // The attribute's value (entities decoded); none when absent.
  std::optional<std::string> attribute(std::string_view name) const;
  // The child elements in document order (text, comments and the like
  // are left out).
  std::vector<Element> children() const;
  // The first child element of that name; a null element when none.
  Element child(std::string_view name) const;
  // The inner markup: for an element holding only text (or nothing), that
  // text with its entities decoded; otherwise its child nodes printed back
  // compactly as markup.
  std::string content() const;

 private:
  friend class Document;
  explicit Element(const void* node) : node_(node) {}
  const void* node_ = nullptr;
};

class Document {
 public:
  // Parses the whole text.  Raises XmlError for malformed text, an empty
  // text, or a text holding no element.
  static Document parse(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document's first (outermost) element.
  Element root() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::xml
