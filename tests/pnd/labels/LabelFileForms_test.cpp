// Label files written by hand in every form the reader takes, each read and
// written back: the record that comes back is compared through the text the
// writer makes of it, on one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pnd/labels/Data.h"
#include "tests/pnd/labels/LabelFileFixture.h"

using namespace pnd;
using namespace labels_test;

namespace {

// The writer's text without its line breaks, indentation and the blank
// after each colon (outside strings), so a case fits on a line.
std::string onOneLine(const std::string& text) {
  std::string out;
  // True between an opening and a closing quote. There every character is copied as it stands, so
  // blanks and colons inside a text survive.
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // A backslash takes the next character with it. Without this an escaped quote would end the
      // string early, and the blanks after it would be dropped as if they were layout.
      if (c == '\\') out += text[++i];
      else if (c == '"') inString = false;
      continue;
    }
    // A line break goes together with the run of blanks behind it, which is the indentation of the
    // next line.
    if (c == '\n') {
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    // The test looks at the last character kept, so a colon that ends a string does not count: the
    // closing quote stands after it in the output.
    if (c == ' ' && !out.empty() && out.back() == ':') continue;
    // Only an opening quote can get here, because the closing one is handled in the branch above.
    inString = c == '"';
    out += c;
  }
  return out;
}

// The members the writer puts out even for a record left at its defaults, with the default values.
// There are no braces, so a case can add further members after a comma and close the object
// itself.
const std::string kFourCodes = R"("status":1,"use":1,"srcWidth":0,"srcHeight":0)";

}  // namespace

// The blank after "a": goes, but the one after b: stays because it is inside a string. The escaped
// quote must not end that string, and the escaped line break stays as two characters.
TEST(LabelFileForms, OneLineHelperKeepsStrings) {
  EXPECT_EQ(onOneLine("{\n \"a\": [\n  \"b: \\\"c\\n\"\n ]\n}"), "{\"a\":[\"b: \\\"c\\n\"]}");
}

// Each text goes through fromJson() and back out through toJson(), so the expected text shows the
// writer's key order and not the order in the hand-written file. None of these forms counts as
// damage: no trace may appear and damagedFile must stay unset.
TEST_F(LabelFolder, HandWrittenFilesReadAsWritten) {
  struct Case {
    const char* what;
    const char* text;
    // Members at their defaults are left out, so a key that is in the input but not here was read
    // as its default. Examples are scale0 10.0, scale1 20.000, and depth0 1e-400, which is too
    // small for a double and reads as 0.
    std::string written;  // what the record read writes, on one line
  } cases[] = {
      {"an empty object: no status and no unverified is good", "{}",
       R"({"status":3,"use":1,"srcWidth":0,"srcHeight":0})"},
      {"numbers in exponent form",
       R"({"status": 2e0, "use": 3E0, "srcWidth": 6.4E2, "srcHeight": 4.8e+2, "scale0": 1.05e1, "scale1": 2.5E-1,
           "depth0": -2.5e-3, "depth1": 1e5, "points": [{"t": 1e0, "x": 1E+2, "y": 5e-1}]})",
       R"({"status":2,"use":3,"srcWidth":640,"srcHeight":480,"scale0":10.5,"scale1":0.25,)"
       R"("points":[{"t":1,"x":100,"y":0.5}],"depth0":-0.0025,"depth1":100000})"},
      {"negative numbers",
       R"({"status": 4, "srcWidth": -5, "points": [{"t": -2, "x": -1.5, "y": -300}],
           "rects": [{"x": -1, "y": -2, "width": -3, "height": -4.5}],
           "circles": [{"x0": -1, "y0": -2, "x1": -3, "y1": -4}]})",
       R"({"status":4,"use":1,"srcWidth":-5,"srcHeight":0,"points":[{"t":-2,"x":-1.5,"y":-300}],)"
       R"("rects":[{"width":-3,"x":-1,"y":-2,"height":-4.5}],"circles":[{"x0":-1,"x1":-3,"y0":-2,"y1":-4}]})"},
      {"very large numbers: Int fields stop at the 32-bit ends, floats keep 15 digits",
       R"({"status": 1, "srcWidth": 3000000000, "srcHeight": -3000000000, "use": 12345678901234567890,
           "scale0": 1e300, "depth0": 12345678901234567890, "depth1": 0.1234567890123456789})",
       R"({"status":1,"use":2147483647,"srcWidth":2147483647,"srcHeight":-2147483648,"scale0":1e+300,)"
       R"("depth0":1.23456789012346e+19,"depth1":0.123456789012346})"},
      {"numbers beyond the float range read as infinite and write as null",
       R"({"status": 1, "srcWidth": 1e400, "srcHeight": -1e400, "scale0": 1e999, "scale1": -2E+400,
           "depth0": 1e-400, "points": [{"t": 0, "x": 1e400, "y": 7}]})",
       R"({"status":1,"use":1,"srcWidth":2147483647,"srcHeight":-2147483648,"scale0":null,"scale1":null,)"
       R"("points":[{"t":0,"x":null,"y":7}]})"},
      {"integer fields given with a fraction are truncated toward zero",
       R"({"status": 3.99, "use": -0.5, "srcWidth": 100.7, "srcHeight": -100.7, "polys": [[{"x": 0, "y": 0}]],
           "polyTypes": [2.5], "textPoints": [{"x": 1, "y": 2, "text": "a", "type": -1.9}]})",
       R"({"status":3,"use":0,"srcWidth":100,"srcHeight":-100,"textPoints":[{"x":1,"y":2,"text":"a","type":-1}],)"
       R"("polys":[[{"x":0,"y":0}]],"polyTypes":[2]})"},
      {"keys the file does not know are passed over",
       R"({"version": 7, "status": 4, "comment": "by hand", "extra": {"points": [1]}, "pointTypes": [9],
           "segsName": "s", "segsCount": 3})",
       R"({"status":4,"use":1,"srcWidth":0,"srcHeight":0})"},
      {"unicode text written as itself, escapes read",
       R"({"imageName": "Größe/蜂巢 \ud83d\udc1d.jpg", "imageClass": "\u00e9t\u00e9", "trayId": "A\tB",
           "textPoints": [{"x": 0, "y": 0, "text": "line\nnext \"q\" \\", "type": 1}]})",
       R"({"status":3,"use":1,"srcWidth":0,"srcHeight":0,)"
       R"("textPoints":[{"x":0,"y":0,"text":"line\nnext \"q\" \\","type":1}],)"
       R"("imageName":"Größe/蜂巢 🐝.jpg","imageClass":"été","trayId":"A\tB"})"},
      {"half a surrogate pair reads as the replacement character, the rest of the file as written",
       R"({"status": 4, "imageClass": "a\ud800b", "textPoints": [{"x": 1, "y": 2, "text": "\udc1d", "type": 1}]})",
       R"({"status":4,"use":1,"srcWidth":0,"srcHeight":0,"textPoints":[{"x":1,"y":2,"text":"�","type":1}],)"
       R"("imageClass":"a�b"})"},
      {"the empty string is a name; a null text is an absent text",
       R"({"status": 1, "imageName": "", "imageClass": null, "textPoints": [{"x": 1, "y": 1, "text": null}, {"x": 2, "y": 2}]})",
       R"({"status":1,"use":1,"srcWidth":0,"srcHeight":0,)"
       R"("textPoints":[{"x":1,"y":1,"text":null,"type":0},{"x":2,"y":2,"text":null,"type":0}],"imageName":""})"},
      {"empty lists read back as nothing to write, but for the point list",
       R"({"status": 1, "points": [], "rects": [], "textPoints": [], "polys": [], "circles": [], "polyTypes": []})",
       "{" + kFourCodes + R"(,"points":[]})"},
      {"a polygon without vertices is kept and written []",
       R"({"status": 1, "polys": [[], [{"x": 1, "y": 2}, {"y": 3}]], "polyTypes": [4, 5]})",
       "{" + kFourCodes + R"(,"polys":[[],[{"x":1,"y":2},{"x":0,"y":3}]],"polyTypes":[4,5]})"},
      {"polyTypes longer than polys: the extra types are not kept",
       R"({"status": 1, "polys": [[{"x": 1, "y": 2}]], "polyTypes": [4, 5, 6]})",
       "{" + kFourCodes + R"(,"polys":[[{"x":1,"y":2}]],"polyTypes":[4]})"},
      {"polyTypes without polys is passed over", R"({"status": 1, "polyTypes": [4, 5]})", "{" + kFourCodes + "}"},
      {"whole floats without a point, -0 kept as %.15g writes it",
       R"({"status": 1, "scale0": 10.0, "scale1": 20.000, "depth0": 30.0, "points": [{"t": 0, "x": -0.0, "y": 2.50}]})",
       "{" + kFourCodes + R"(,"points":[{"t":0,"x":-0,"y":2.5}],"depth0":30})"},
      {"a repeated key: the last one counts", R"({"status": 2, "status": 4, "use": 0})",
       R"({"status":4,"use":0,"srcWidth":0,"srcHeight":0})"},
      {"trayRect over rects, read after them", R"({"status": 1, "trayRect": {"x": 1, "y": 2, "w": 3, "h": 4},
           "rects": [{"x": 9, "y": 9, "width": 9, "height": 9}, {"x": 8, "y": 8, "width": 8, "height": 8}]})",
       "{" + kFourCodes + R"(,"rects":[{"width":3,"x":1,"y":2,"height":4},{"width":8,"x":8,"y":8,"height":8}]})"},
      {"white space of any kind between tokens", "\t{\r\n\"status\" :\t2 ,\n\n\"use\"\r:3}\n\n",
       R"({"status":2,"use":3,"srcWidth":0,"srcHeight":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Trace lines add up over the cases of one test, so they are cleared to make the check below
    // speak for this case alone.
    traces().clear();
    auto d = Data::fromJson(write("case.crv", c.text));
    EXPECT_EQ(onOneLine(d->toJson()), c.written);
    // The message after the check is evaluated only when the check fails, so traces()[0] is not
    // read from an empty list.
    EXPECT_TRUE(traces().empty()) << traces()[0];
    EXPECT_FALSE(d->damagedFile);
  }
}

// Text that is not a label file gives the defaults (or what was read before
// the fault) and one trace line; the file is kept beside itself on the next
// save.
TEST_F(LabelFolder, DamagedAndTruncatedFilesKeepWhatCameBeforeTheFault) {
  // The truncated cases are cut from this text. The first 20 characters end right after "t": 1,
  // inside the first point. A cut that takes only the last brace still loses the complete points,
  // because a syntax error leaves nothing but the defaults.
  const std::string whole =
      R"({"points": [{"t": 1, "x": 1, "y": 2}], "rects": [{"x": 1, "y": 1, "width": 2, "height": 2}], "status": 4})";
  struct Case {
    const char* what;
    std::string text;
    // What the record writes after the failed read. In the cases with a value of the wrong kind,
    // the members read before it stay and the later ones keep their defaults. A bad status
    // therefore leaves the circles in place, while the use of 3 in the same text is not taken over
    // and 1 is written.
    std::string written;
  } cases[] = {
      {"an empty file", "", "{" + kFourCodes + "}"},
      {"only white space", " \n\t", "{" + kFourCodes + "}"},
      {"cut inside the points", whole.substr(0, 20), "{" + kFourCodes + "}"},
      {"cut before the last brace", whole.substr(0, whole.size() - 1), "{" + kFourCodes + "}"},
      {"text after the object", whole + " {}", "{" + kFourCodes + "}"},
      {"a rectangle that is not an object: the points before it stay", R"({"points": [{"t": 1, "x": 1, "y": 2}], "rects": [5], "status": 4})",
       "{" + kFourCodes + R"(,"points":[{"t":1,"x":1,"y":2}]})"},
      {"a point type of the wrong kind: the points before it stay, each with its type",
       R"({"points": [{"t": 1, "x": 1, "y": 2}, {"t": "two", "x": 3, "y": 4}], "status": 4})",
       "{" + kFourCodes + R"(,"points":[{"t":1,"x":1,"y":2}]})"},
      {"a status of the wrong kind: every list before it stays", R"({"circles": [{"x0": 1}], "status": "good", "use": 3})",
       "{" + kFourCodes + R"(,"circles":[{"x0":1,"x1":0,"y0":0,"y1":0}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    traces().clear();
    const std::string file = write("case.crv", c.text);
    auto d = Data::fromJson(file);
    EXPECT_EQ(onOneLine(d->toJson()), c.written);
    // The point types stay parallel to the points.
    if (d->points) {
      EXPECT_EQ(d->points->size(), d->pointTypes->size());
    }
    // One damaged text gives exactly one line, however much of it could not be read. This has to
    // be an ASSERT, since the next check takes the first element.
    ASSERT_EQ(traces().size(), 1u);
    EXPECT_NE(traces()[0].find("Could not load point data from:" + file + ":"), std::string::npos) << traces()[0];
    traces().clear();
    // The record that came from the damaged file is saved over that same file. The save must first
    // put the unreadable text aside, byte for byte, and then write the new one.
    ASSERT_TRUE(d->save(file));
    EXPECT_EQ(readAll(file + ".bak"), c.text);
    EXPECT_EQ(readAll(file), d->toJson());
    // The next case expects its copy under the same name. If this one stayed, the save would
    // choose another name and the check would read the text of an earlier case.
    std::filesystem::remove(file + ".bak");
  }
}
