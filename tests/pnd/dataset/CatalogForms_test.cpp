// Catalogs written by hand in the forms the reader takes (older keys,
// numbers in exponent form, very large and negative numbers, unicode
// names, keys it does not know), each opened and written back: the text
// written is compared on one line, through the catalog's own writer.
#include <gtest/gtest.h>

#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

// Feeds hand-written catalog texts through the dataset's reader and writer and pins the exact text
// that comes out. Each table row pairs an input with its expected output; the loop opens the input
// from memory, saves it, then opens the saved file and saves again, expecting the same text both
// times. The comparison is between strings, so member order and number spelling count as much as
// the values. All rows share one file path, and the fixture's trace list is emptied for each row.
class CatalogFormsTest : public CatalogTest {};

// The catalog file as the writer's compact text.
std::string writtenOnOneLine(const std::string& file) { return pnd::Json::encode(corvane::json::parse(readText(file))); }

// Deliberately unfinished JSON: it stops after a comma with the outer brace open, so each row
// using it must append the remaining members and the closing brace. Rows whose input gives neither
// member still expect it, as these are the values written by default.
const std::string kLocal = R"({"remote":{"type":"local"},"cacheDir":"pndda",)";

// Some expected values are derived, not copied. A count of 1e12 is held at 2147483647. The COCO
// polygon spans x 10 to 50 and y 10 to 40, giving the bbox [10,10,40,30], while category 5 is
// renumbered to 1 and annotation 7 to 0. A "srcHeight" of 0 still beats a "height" of 7, and is
// then left out.
TEST_F(CatalogFormsTest, HandWrittenCatalogsAreWrittenBackInTheWritersForm) {
  struct Case {
    const char* what;
    const char* text;
    // An owned string, unlike the two literals above, because most rows build it at run time from
    // the shared prefix.
    std::string written;
  } cases[] = {
      {"numbers in exponent form",
       R"({"files": [{"imageName": "a.jpg", "dataPath": "a.pndi", "count": 1.2e1, "status": 3e0, "srcWidth": 6.4E2,
           "srcHeight": 4.8e+2, "depth0": 1.5e1, "depth1": -2.5E-1, "trayId": "T"}]})",
       kLocal + R"("files":[{"dataPath":"a.pndi","count":12,"status":3,"imageName":"a.jpg","srcWidth":640,)"
                R"("srcHeight":480,"trayId":"T","depth0":15,"depth1":-0.25}]})"},
      {"very large and negative numbers",
       R"({"files": [{"imageName": "a.jpg", "dataPath": "a.pndi", "count": 1e12, "status": -5,
           "srcWidth": 3000000000, "srcHeight": -1, "depth0": 1e300, "depth1": -123456789012345678}]})",
       kLocal + R"("files":[{"dataPath":"a.pndi","count":2147483647,"status":-5,"imageName":"a.jpg",)"
                R"("srcWidth":2147483647,"srcHeight":-1,"depth0":1e+300,"depth1":-1.23456789012346e+17}]})"},
      {"unicode names, escapes read and written as the writer writes them",
       R"({"files": [{"type": "group", "name": "Gr\u00f6\u00dfe \"A\"", "files": [
           {"imageName": "Größe \"A\"/蜂巢 \ud83d\udc1d.jpg", "dataPath": "x\\y.pndi", "status": 1, "imageClass": "a\tb"}]}]})",
       kLocal + R"("files":[{"name":"Größe \"A\"","type":"group","files":[{"dataPath":"x/y.pndi","count":0,"status":1,)"
                R"("imageClass":"a\tb","imageName":"Größe \"A\"/蜂巢 🐝.jpg"}]}]})"},
      {"keys the catalog does not know are not kept",
       R"({"version": 3, "remote": {"type": "local", "note": 1}, "files": [
           {"type": "group", "name": "g", "colour": 255, "files": []},
           {"imageName": "a.jpg", "dataPath": "a.pndi", "status": 2, "comment": "by hand", "tags": [1, 2]}]})",
       kLocal + R"("files":[{"name":"g","type":"group"},{"dataPath":"a.pndi","count":0,"status":2,"imageName":"a.jpg"}]})"},
      {"older forms: the image under \"path\", the size under \"width\" and \"height\", the cache under \"cache\"",
       R"({"cache": "thumbs", "files": [{"path": "b.jpg", "dataPath": "b.pndi", "status": 4, "width": 64, "height": 48}]})",
       R"({"remote":{"type":"local"},"cacheDir":"thumbs","files":[{"dataPath":"b.pndi","count":0,"status":4,)"
       R"("imageName":"b.jpg","srcWidth":64,"srcHeight":48}]})"},
      {"\"srcWidth\" wins over \"width\"; a depth pair both written when one is not 0",
       R"({"files": [{"imageName": "c.jpg", "dataPath": "c.pndi", "status": 1, "srcWidth": 10, "width": 99,
           "srcHeight": 0, "height": 7, "depth0": 0, "depth1": 3}]})",
       kLocal + R"("files":[{"dataPath":"c.pndi","count":0,"status":1,"imageName":"c.jpg","srcWidth":10,"depth0":0,)"
                R"("depth1":3}]})"},
      {"null members read as missing",
       R"({"cacheDir": null, "files": [{"imageName": "d.jpg", "dataPath": "d.pndi", "status": 1, "imageClass": null,
           "trayId": null, "depth0": null, "count": null}]})",
       R"({"remote":{"type":"local"},"cacheDir":"pndda","files":[{"dataPath":"d.pndi","count":0,"status":1,)"
       R"("imageName":"d.jpg"}]})"},
      {"COCO: numbers in exponent form, ids given as floats",
       R"({"images": [{"id": 1e0, "file_name": "a.jpg", "width": 6.4e2, "height": 4.8E2}],
           "annotations": [{"id": 7, "image_id": 1.0, "category_id": 5e0, "segmentation": [[1e1, 1E1, 5e1, 1e1, 5e1, 4e1]]}],
           "categories": [{"id": 5.0, "name": "capped", "col": 2.55e2}]})",
       kLocal + R"("images":[{"dataPath":"","count":1,"status":1,"id":1,"file_name":"a.jpg","width":640,"height":480}],)"
                R"("annotations":[{"image_id":1,"segmentation":[[10,10,50,10,50,40]],"category_id":1,"id":0,)"
                R"("bbox":[10,10,40,30],"size":[640,480]}],"categories":[{"id":1,"col":255,"name":"capped"}]})"},
      {"COCO: unicode names, empty lists",
       R"({"images": [{"id": 3, "file_name": "data/蜂巢.jpg"}], "annotations": [], "categories": []})",
       kLocal + R"("images":[{"dataPath":"","count":0,"status":3,"id":3,"file_name":"蜂巢.jpg","width":0,"height":0}],)"
                R"("annotations":[],"categories":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("catalog.pndd");
    // Traces pile up across rows, so without this a complaint from an earlier row would be blamed
    // on this one.
    traces.clear();
    auto ds = open(file, c.text);
    // An empty optional does not equal true, so this also fails if the callback has not run by the
    // time open returns.
    EXPECT_EQ(completed, true);
    EXPECT_TRUE(ds->save(true));
    EXPECT_EQ(writtenOnOneLine(file), c.written);
    // Nulls, exponents and ids such as 1.0 must be accepted quietly, not merely survive.
    for (const auto& t : traces) EXPECT_EQ(t.find("wrong kind"), std::string::npos) << t;
    // What was written reads back into the same catalog.
    auto again = open(file);
    // Without this second save the check below would only compare the first save's text with
    // itself.
    EXPECT_TRUE(again->save(true));
    // Renumbered ids, clamped counts and rounded depths must be stable: category 1 stays 1 on the
    // second pass.
    EXPECT_EQ(writtenOnOneLine(file), c.written);
  }
}

}  // namespace
}  // namespace datasettest
