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
      {"UTF-8 without a declaration", "<r><n>" + name + "</n></r>", name},
      {"UTF-16LE without a mark or a declaration", utf16(u"<r><n>M\u00F6smond \u2013 \U0001D11E</n></r>", false, false),
       name},
      {"UTF-16BE without a mark or a declaration", utf16(u"<r><n>M\u00F6smond \u2013 \U0001D11E</n></r>", true, false),
       name},
      {"ISO-8859-1 declared after a blank line", "\r\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><n>M\xF6smond \xA9</n></r>",
       "M\xC3\xB6smond \xC2\xA9"},
      // The charset only in the HTTP header: bytes that are no UTF-8.
      {"ISO-8859-1 without a declaration", "<r><n>M\xF6smond \xA9</n></r>", "M\xC3\xB6smond \xC2\xA9"},
      {"ISO-8859-1 by the name Java writes", "<?xml version=\"1.0\" encoding=\"ISO8859_1\"?><r><n>\xE9</n></r>",
       "\xC3\xA9"},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><n>\x93Gold\x94 \x80 \xE9 \x8A</n></r>",
       "\xE2\x80\x9CGold\xE2\x80\x9D \xE2\x82\xAC \xC3\xA9 \xC5\xA0"},
      // A mark says UTF-8 however damaged the rest is: bytes are kept.
      {"UTF-8 with its mark and a stray byte", "\xEF\xBB\xBF<r><n>a\xFF" "b</n></r>", "a\xFF" "b"},
      // A declaration the bytes do not keep to: a template's "UTF-8" over a
      // writer's ISO-8859-1, an ASCII text with a stray Latin-1 letter.
      {"ISO-8859-1 declared as UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><n>M\xF6smond \xA9</n></r>",
       "M\xC3\xB6smond \xC2\xA9"},
      {"ISO-8859-1 declared as US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r><n>Cr\xE9" "ek</n></r>",
       "Cr\xC3\xA9" "ek"},
      {"ISO-8859-1 with a declaration naming no encoding", "<?xml version=\"1.0\"?><r><n>Cr\xE9" "ek</n></r>",
       "Cr\xC3\xA9" "ek"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Document doc = Document::parse(c.bytes);
    EXPECT_EQ(doc.root().name(), "r");
    EXPECT_EQ(doc.root().child("n").content(), c.expected);
  }
}

TEST(XmlReaderTest, ProcessingInstructionsAnywhereAreSkipped) {
  const struct {
    const char* where;
    std::string text;
  } cases[] = {
      {"after a comment", "<?xml version=\"1.0\"?><!-- made by hand --><?xml-stylesheet href=\"a.xsl\"?><r><n>x</n></r>"},
      {"after the document type", "<?xml version=\"1.0\"?><!DOCTYPE r><?xml-stylesheet href=\"a.xsl\"?><r><n>x</n></r>"},
      {"inside an element", "<r><?php echo 1 ?><n>x</n></r>"},
      {"inside the text", "<r><n>x<?pi?></n></r>"},
      {"after the root", "<r><n>x</n></r>\n<?done?>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Document doc = Document::parse(c.text);
    EXPECT_EQ(doc.root().name(), "r");
    EXPECT_EQ(doc.root().child("n").content(), "x");
  }
  // What only looks like an instruction is kept.
  Document doc = Document::parse("<r><n><![CDATA[<?x?>]]></n><!-- <?y?> --><m a=\"&lt;?z?&gt;\">&lt;?w?&gt;</m></r>");
  EXPECT_EQ(doc.root().child("n").content(), "<?x?>");
  EXPECT_EQ(doc.root().child("m").content(), "<?w?>");
  EXPECT_EQ(doc.root().child("m").attribute("a"), "<?z?>");
  // A malformed instruction still names its line.
  try {
    Document::parse("<r>\n<n>x</n>\n<?broken</r>");
    ADD_FAILURE() << "parsed";
  } catch (const XmlError& e) {
    EXPECT_NE(std::string(e.what()).find("Line number="), std::string::npos) << e.what();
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
