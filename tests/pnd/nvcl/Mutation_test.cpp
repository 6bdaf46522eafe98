// A bounded mutation run over the recorded responses: every damaged text is
// either refused by the XML reader or read into records, without a crash,
// undefined behaviour or an allocation sized by the damage (run under the
// sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "NvclFixture.h"
#include "platform/xml/Xml.h"
#include "pnd/nvcl/BoreholeXml.h"

namespace nvcltest {
namespace {

using corvane::xml::Element;

std::string mutationEdit(std::string text, std::mt19937& random) {
  static const char pieces[][12] = {"<", ">", "/", "&", ";", "\"", "=", " ", ".", "-", "0x", "1e308", "99999999",
                                    "POINT (", ")", "&#0;", "&amp;", "<a>", "</a>", "]]>", "<!--", "\xff", "\0"};
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const size_t at = random() % text.size();
    switch (random() % 5) {
      case 0:
        text[at] = char(random() % 256);
        break;
      case 1:
        text.insert(at, pieces[random() % std::size(pieces)]);
        break;
      case 2:
        text.erase(at, 1 + random() % 16);
        break;
      case 3:
        text.resize(at);
        break;
      default: {  // a stretch copied elsewhere
        const size_t from = random() % text.size();
        text.insert(at, text.substr(from, 1 + random() % 64));
      }
    }
  }
  return text;
}

// Runs every reader on every element below `e`.
void mutationReadAll(const Element& e, int depth, size_t& records) {
  auto b = pnd::nvcl::parseBoreholeView(e);
  (void)b->toString();
  auto logs = pnd::nvcl::getLogCounts(b->id, e);
  (void)logs.toString();
  pnd::nvcl::RangeList ranges;
  pnd::nvcl::readImageTray(e, ranges);
  EXPECT_LE(ranges.size(), size_t(pnd::nvcl::kMaxSampleNo) + 1);
  for (const auto& r : ranges)
    if (r) (void)r->toString();
  ++records;
  if (depth < 64)
    for (const Element& c : e.children()) mutationReadAll(c, depth + 1, records);
}

TEST(NvclMutationTest, DamagedResponsesAreRefusedOrReadSafely) {
  testsupport::TraceCapture quiet;
  std::mt19937 random(20261217);
  size_t parsed = 0, refused = 0, records = 0;
  for (const char* name : {"wfs2.xml", "wfs11.xml", "getDatasetCollection.html", "getImageTrayDepth.html"}) {
    const std::string original = fixtureText(name);
    ASSERT_FALSE(original.empty()) << name;
    for (int i = 0; i < 1500; ++i) {
      const std::string text = mutationEdit(original, random);
      try {
        corvane::xml::Document doc = corvane::xml::Document::parse(text);
        mutationReadAll(doc.root(), 0, records);
        ++parsed;
      } catch (const corvane::xml::XmlError&) {
        ++refused;
      }
    }
  }
  // Both kinds were met, so the run exercised the readers too.
  EXPECT_GT(parsed, 100u);
  EXPECT_GT(refused, 100u);
  EXPECT_GT(records, parsed);
}

}  // namespace
}  // namespace nvcltest
