// The XML reader: names with their prefixes, children in order, element
// content, entities, and malformed text.
#include "platform/xml/Xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvane::xml::Document;
using corvane::xml::Element;
using corvane::xml::XmlError;

TEST(XmlReaderTest, ComparesNamesWithTheirPrefixesAndKeepsChildOrder) {
  Document doc = Document::parse(
      "<?xml version=\"1.0\"?>\n<!-- head -->\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" n=\"1\">"
      "<wfs:member>a</wfs:member>text<member>b</member><x:member>c</x:member><wfs:member>d</wfs:member>"
      "</wfs:FeatureCollection>");
  Element root = doc.root();
  EXPECT_EQ(root.name(), "wfs:FeatureCollection");
  EXPECT_EQ(root.attribute("n"), "1");
  EXPECT_EQ(root.attribute("xmlns:wfs"), "http://www.opengis.net/wfs/2.0");
  EXPECT_FALSE(root.attribute("N"));
  std::string names;
  for (const Element& c : root.children()) names += c.name() + "=" + c.content() + ";";
  EXPECT_EQ(names, "wfs:member=a;member=b;x:member=c;wfs:member=d;");
  EXPECT_EQ(root.child("member").content(), "b");
  EXPECT_FALSE(root.child("nothing"));
  EXPECT_TRUE(root.child("nothing").children().empty());
  EXPECT_EQ(root.child("nothing").content(), "");
}

TEST(XmlReaderTest, ContentIsDecodedTextOrTheChildrenPrintedCompactly) {
  Document doc = Document::parse(
      "<r>"
      "<t>a &lt; b &amp; &#x41;&#66; &quot;q&apos;</t>"
      "<e/>"
      "<ws>  two  blanks  </ws>"
      "<cdata><![CDATA[<raw>]]></cdata>"
      "<mixed>one<b k=\"v\">two</b>  <c/></mixed>"
      "</r>");
  auto c = doc.root().children();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].content(), "a < b & AB \"q'");
  EXPECT_EQ(c[1].content(), "");
  EXPECT_EQ(c[2].content(), "  two  blanks  ");
  EXPECT_EQ(c[3].content(), "<raw>");
  // Blank-only text between elements is not kept by the printed form.
  EXPECT_EQ(c[4].content(), "one<b k=\"v\">two</b><c/>");
}

TEST(XmlReaderTest, ExpandsNoDocumentTypeEntity) {
  // An internal entity is left as written, never expanded (no entity bombs,
  // nothing loaded from outside).
  Document doc = Document::parse(
      "<!DOCTYPE r [<!ENTITY x \"expanded\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
      "<r><a>&x;</a><b>&ext;</b></r>");
  EXPECT_EQ(doc.root().child("a").content().find("expanded"), std::string::npos);
  EXPECT_EQ(doc.root().child("b").content().find("root:"), std::string::npos);
}

TEST(XmlReaderTest, MalformedTextFailsWithTheReasonAndLine) {
  const char* cases[] = {
      "",
      "   ",
      "<!-- only a comment -->",
      "<a>",
      "<a>\n<b></a>",
      "<a x=1/>",
      "not xml at all",
  };
  for (const char* text : cases) EXPECT_THROW(Document::parse(text), XmlError) << text;
  try {
    Document::parse("<a>\n<b>\n</a>");
    FAIL();
  } catch (const XmlError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("XML parse - ", 0), 0u) << what;
    EXPECT_NE(what.find("Line number=2"), std::string::npos) << what;
  }
  // Nesting far deeper than any response is refused, not recursed into.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_THROW(Document::parse(deep), XmlError);
}

// Every form reads as the same document: UTF-8 (with or without its byte
// order mark), UTF-16 in either byte order (with its mark, or known by
// "<?"), and ISO-8859-1 as its declaration names it.
TEST(XmlReaderTest, ReadsTheStandardEncodingsAsUtf8) {
  const std::string name = "M\xC3\xB6smond \xE2\x80\x93 \xF0\x9D\x84\x9E";  // o umlaut, a dash, a clef
  auto utf16 = [](const std::u16string& text, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char16_t u : text) {
      const char hi = char(u >> 8), lo = char(u & 0xFF);
      out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  const std::u16string doc16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><n>M\u00F6smond \u2013 \U0001D11E</n></r>";
  const struct {
    const char* form;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><n>" + name + "</n></r>", name},
      {"UTF-8 with its mark", "\xEF\xBB\xBF<r><n>" + name + "</n></r>", name},
      {"UTF-16LE with its mark", utf16(doc16, false, true), name},
      {"UTF-16BE with its mark", utf16(doc16, true, true), name},
      {"UTF-16LE without a mark", utf16(doc16, false, false), name},
      {"UTF-16BE without a mark", utf16(doc16, true, false), name},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><n>M\xF6smond \xA9</n></r>",
       "M\xC3\xB6smond \xC2\xA9"},
      {"latin1 in single quotes", "<?xml version='1.0' encoding='latin1'?><r><n>\xE9</n></r>", "\xC3\xA9"},
      {"a lone surrogate", utf16(u"<r><n>a\xD800" u"b</n></r>", false, true), "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Document doc = Document::parse(c.bytes);
    EXPECT_EQ(doc.root().name(), "r");
    EXPECT_EQ(doc.root().child("n").content(), c.expected);
  }
}

TEST(XmlReaderTest, ADocumentOutlivesItsMoves) {
  Document doc = Document::parse("<r><a>1</a></r>");
  Document moved = std::move(doc);
  EXPECT_EQ(moved.root().child("a").content(), "1");
}

TEST(XmlReaderTest, TheRootIsTheFirstElement) {
  Document doc = Document::parse("<?xml version=\"1.0\"?><!-- c --><first/><second/>");
  EXPECT_EQ(doc.root().name(), "first");
}

}  // namespace
