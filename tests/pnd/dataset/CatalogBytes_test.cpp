// Catalogs written by hand in the writer's own indented layout: opened and
// saved again, the file must come back byte for byte.
#include <gtest/gtest.h>

#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

// Adds nothing to CatalogTest; it gives these tests a suite name of their own.
class CatalogBytesTest : public CatalogTest {};

TEST_F(CatalogBytesTest, ACatalogInTheWritersLayoutIsWrittenBackUnchanged) {
  // The texts fix the layout: one space per level, a set key order, no newline after the last
  // brace, and é as raw UTF-8 bytes. Keys the bare source lacks, such as trayId, must not appear
  // as defaults, and the empty group gets no "files" key. In the COCO text the numbers agree with
  // each other: the bbox is the polygon's corner and extent, 50 - 10 = 40 by 40 - 10 = 30, and
  // size repeats the image's width and height. Keep them in step when editing.
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"native: a group with a source holding every optional key, an empty group, a bare source",
       "{\n"
       " \"remote\": {\n"
       "  \"type\": \"network\",\n"
       "  \"dir\": \"/srv/photos\"\n"
       " },\n"
       " \"cacheDir\": \"thumbs\",\n"
       " \"files\": [\n"
       "  {\n"
       "   \"name\": \"A \\\"1\\\" \xc3\xa9\",\n"
       "   \"type\": \"group\",\n"
       "   \"files\": [\n"
       "    {\n"
       "     \"dataPath\": \"A/a.crv\",\n"
       "     \"count\": 12,\n"
       "     \"status\": 3,\n"
       "     \"imageClass\": \"good\",\n"
       "     \"imageName\": \"A/a.jpg\",\n"
       "     \"srcWidth\": 640,\n"
       "     \"srcHeight\": 480,\n"
       "     \"trayId\": \"T1\",\n"
       "     \"depth0\": 0,\n"
       "     \"depth1\": 2.5\n"
       "    }\n"
       "   ]\n"
       "  },\n"
       "  {\n"
       "   \"name\": \"B\",\n"
       "   \"type\": \"group\"\n"
       "  },\n"
       "  {\n"
       "   \"dataPath\": \"b.crv\",\n"
       "   \"count\": 0,\n"
       "   \"status\": 0,\n"
       "   \"imageName\": \"b.jpg\",\n"
       "   \"depth0\": 1e+15,\n"
       "   \"depth1\": 1234.5\n"
       "  }\n"
       " ]\n"
       "}"},
      {"COCO: an image with its annotation and category",
       "{\n"
       " \"remote\": {\n"
       "  \"type\": \"local\"\n"
       " },\n"
       " \"cacheDir\": \"pndda\",\n"
       " \"images\": [\n"
       "  {\n"
       "   \"dataPath\": \"\",\n"
       "   \"count\": 1,\n"
       "   \"status\": 2,\n"
       "   \"id\": 7,\n"
       "   \"file_name\": \"a.jpg\",\n"
       "   \"width\": 640,\n"
       "   \"height\": 480\n"
       "  }\n"
       " ],\n"
       " \"annotations\": [\n"
       "  {\n"
       "   \"image_id\": 7,\n"
       "   \"segmentation\": [\n"
       "    [\n"
       "     10,\n"
       "     10,\n"
       "     50,\n"
       "     10,\n"
       "     50,\n"
       "     40\n"
       "    ]\n"
       "   ],\n"
       "   \"category_id\": 1,\n"
       "   \"id\": 0,\n"
       "   \"bbox\": [\n"
       "    10,\n"
       "    10,\n"
       "    40,\n"
       "    30\n"
       "   ],\n"
       "   \"size\": [\n"
       "    640,\n"
       "    480\n"
       "   ]\n"
       "  }\n"
       " ],\n"
       " \"categories\": [\n"
       "  {\n"
       "   \"id\": 1,\n"
       "   \"col\": 16711680,\n"
       "   \"name\": \"capped\"\n"
       "  }\n"
       " ]\n"
       "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("catalog.pndd");
    auto ds = open(file, c.text);
    // Nothing is pumped or waited for here, so the read must have completed when open returns. An
    // optional without a value does not equal true, so a callback that did not run fails this
    // check as well.
    EXPECT_EQ(completed, true);
    EXPECT_TRUE(ds->save(true));
    EXPECT_EQ(readText(file), c.text);
  }
}

// Another writer's spacing, line ends, key order and a byte-order mark: the
// catalog is read whole and written back in the writer's own layout.
TEST_F(CatalogBytesTest, AnotherWritersLayoutIsReadAndWrittenInOurs) {
  const std::string file = path("catalog.pndd");
  // The text starts with the UTF-8 byte-order mark and puts "remote" last and depth1 before
  // depth0. A hex escape swallows every hex digit after it, so text starting with 0-9 or a-f right
  // behind \xbf would need a split literal.
  auto ds = open(file,
                 "\xef\xbb\xbf{\r\n\t\"files\" :\t[\r\n\t\t{ \"status\" : 4 , \"imageName\" : \"a.jpg\","
                 " \"dataPath\" : \"a.crv\", \"depth1\": 1E1, \"depth0\": 0.5e0 } ] ,\r\n"
                 "\t\"cacheDir\" : \"c\" , \"remote\" : { \"type\" : \"local\" } }\r\n");
  EXPECT_EQ(completed, true);
  EXPECT_TRUE(ds->save(true));
  // The expected text differs from the input, so it can match only if save really rewrote the
  // file. Keys return to the writer's order, the missing count is written as 0, and numbers lose
  // their spelling: 1E1 becomes 10 and 0.5e0 becomes 0.5.
  EXPECT_EQ(readText(file),
            "{\n"
            " \"remote\": {\n"
            "  \"type\": \"local\"\n"
            " },\n"
            " \"cacheDir\": \"c\",\n"
            " \"files\": [\n"
            "  {\n"
            "   \"dataPath\": \"a.crv\",\n"
            "   \"count\": 0,\n"
            "   \"status\": 4,\n"
            "   \"imageName\": \"a.jpg\",\n"
            "   \"depth0\": 0.5,\n"
            "   \"depth1\": 10\n"
            "  }\n"
            " ]\n"
            "}");
}

}  // namespace
}  // namespace datasettest
