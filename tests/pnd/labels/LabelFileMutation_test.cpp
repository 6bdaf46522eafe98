// Damaged texts into the label-file reader and damaged records into the COCO
// reader: nothing may crash (the checked build adds ASan and UBSan), and what
// is read stays within the size of the text.

#include <gtest/gtest.h>

#include <random>

#include "platform/json/Json.h"
#include "pnd/labels/Data.h"
#include "tests/pnd/labels/LabelFileFixture.h"

using namespace pnd;
using namespace labels_test;

namespace {

// One random change: flip a byte, cut a range, repeat a range, splice in a
// piece of JSON, or truncate.
std::string mutate(std::string s, std::mt19937& rng) {
  static const char* pieces[] = {"[", "]", "{", "}", ",", ":", "null", "-1e400", "1e12", "\"", "\\u0000",
                                 "\xff", "[[[[", "{\"x\":", "-0", "2.9", "true"};
  const int changes = 1 + int(rng() % 4);
  for (int c = 0; c < changes && !s.empty(); ++c) {
    size_t at = rng() % s.size();
    switch (rng() % 5) {
      case 0: s[at] = char(rng() % 256); break;
      case 1: s.erase(at, 1 + rng() % 16); break;
      case 2: s.insert(at, s.substr(at, 1 + rng() % 64)); break;
      case 3: s.insert(at, pieces[rng() % std::size(pieces)]); break;
      case 4: s.resize(at); break;
    }
  }
  return s;
}

// Everything a record holds, counted.
size_t storedItems(const Data& d) {
  size_t n = 0;
  auto count = [&](const auto& list) { n += list ? list->size() : 0; };
  count(d.points);
  count(d.pointTypes);
  count(d.rects);
  count(d.textPoints);
  count(d.circles);
  count(d.polyTypes);
  if (d.polys)
    for (const auto& p : *d.polys) n += 1 + p->size();
  return n + d.keptAnnotations.size();
}

const char* kLabelFile = R"({
 "status": 2, "use": 3, "srcWidth": 4000, "srcHeight": 3000, "scale0": 12.5,
 "points": [{"t": 0, "x": 1.5, "y": 2}, {"t": 3, "x": 30, "y": 10.5}],
 "rects": [{"width": 10, "x": 0.3, "y": 2, "height": 20}],
 "textPoints": [{"x": 5, "y": 6, "text": "a", "type": 1}, {"x": 7, "y": 8, "text": null, "type": 0}],
 "polys": [[{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 5}], []],
 "circles": [{"x0": 1, "x1": 3, "y0": 2, "y1": 4}],
 "imageName": "", "imageClass": "brood", "polyTypes": [1, 2], "depth0": -1.25, "trayId": "T7",
 "trayRect": {"x": 1, "y": 2, "w": 3, "h": 4}, "unverified": false
})";

const char* kAnnotations = R"([
 {"image_id": 1, "segmentation": [[0, 0, 10, 0, 10, 10], [5, 5, 6, 6, 7, 5, 5, 5]], "category_id": 2, "id": 0,
  "bbox": [0, 0, 10, 10]},
 {"segmentation": {"counts": [1, 2], "size": [3, 3]}, "bbox": [1, 2, 3, 4]},
 {"segmentation": [], "bbox": [1, 2, 3, 4], "category_id": 1e12},
 {"segmentation": [[1, 2, 3]], "category_id": -2.5}
])";

}  // namespace

TEST_F(LabelFolder, DamagedLabelFilesReadSafely) {
  std::mt19937 rng(20261217);
  const std::string file = path("m.crv");
  for (int round = 0; round < 1500; ++round) {
    const std::string text = mutate(kLabelFile, rng);
    write("m.crv", text);
    traces().clear();
    auto d = Data::fromJson(file);
    ASSERT_LE(traces().size(), 1u);
    ASSERT_LE(storedItems(*d), text.size()) << text;
    // What was read can be written (or fails cleanly: a text that is not
    // UTF-8 cannot be written back).
    try {
      d->toJson();
    } catch (const corvane::json::JsonError&) {
    }
  }
}

TEST(CocoMutation, DamagedAnnotationsReadSafely) {
  std::mt19937 rng(1217);
  int read = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = mutate(kAnnotations, rng);
    hostrt::Dyn value;
    try {
      value = corvane::json::parse(text);
    } catch (const corvane::json::JsonError&) {
      continue;
    }
    auto* list = hostrt::as<hostrt::ArrayValue>(value);
    if (!list) continue;
    try {
      auto d = Data::fromCoco(value);
      ++read;
      ASSERT_LE(storedItems(*d), text.size()) << text;
      struct Source : AnnotationSource {
        int sourceId() const override { return 3; }
        int sourceWidth() const override { return 10; }
        int sourceHeight() const override { return 10; }
      } source;
      hostrt::Dyn target = hostrt::makeArray();
      d->getAnnotations(target, source);
    } catch (const std::runtime_error&) {
      // Failures reach the caller as errors, never as crashes.
    }
  }
  EXPECT_GT(read, 50);  // the damaged texts still reach the reader
}
