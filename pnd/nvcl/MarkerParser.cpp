// The row layout a tray photograph carries in its JPEG comment: one
// four-cornered polygon per core row, in image pixels.
//
// The comment is a list of fields separated by ",": field 2 the number of
// rows, 7 and 8 the origin (x0, y0), then per row k three integers from
// field 9 + 3k: its height, its inset and its extent from x0.  Rows stack
// downward from y0; each is narrowed by its inset on both sides, and further
// by a tenth of its height on the left and a quarter on the right.
#include <cmath>
#include <vector>

#include "platform/io/Trace.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/nvcl/Downloader.h"
#include "pnd/nvcl/Numbers.h"

namespace pnd::nvcl {

namespace {

constexpr int kCommentMarker = 0xFE;
// More rows than any tray holds: a damaged count stops here instead of
// adding polygons by the billion.
constexpr int kMaxRows = 1000;

std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    fields.push_back(text.substr(start, comma - start));
  fields.push_back(text.substr(start));
  return fields;
}

void parseRows(pnd::SourceInfo& item, const nme::ByteArray& payload) {
  const std::string text(payload.bytes.begin(), payload.bytes.end() - 1);
  const std::vector<std::string> fields = splitFields(text);
  std::string listed = "[";
  for (size_t i = 0; i < fields.size(); ++i) listed += (i ? "," : "") + fields[i];
  corvane::io::trace("Parsing:" + listed + "]");

  auto integer = [&](size_t i) { return i < fields.size() ? readInt(fields[i]) : 0; };
  auto number = [&](size_t i) { return i < fields.size() ? readNumber(fields[i]) : std::nan(""); };
  int rows = integer(2);
  if (rows > kMaxRows) {
    corvane::io::trace("Too many tray rows: " + std::to_string(rows));
    rows = kMaxRows;
  }
  const double x0 = number(7);
  double top = number(8);

  DataRef data = item.loadNewData();
  for (int k = 0; k < rows; ++k) {
    const size_t p = 9 + 3 * size_t(k);
    const double bottom = top + integer(p);
    const double gapLeft = std::trunc((bottom - top) / 10);
    const double gapRight = std::trunc((bottom - top) / 4);
    const int inset = integer(p + 1);
    const double left = x0 + inset + gapLeft;
    const double right = x0 + integer(p + 2) - inset - gapRight;
    data->addPoly({nme::Point::make(left, top), nme::Point::make(right, top), nme::Point::make(right, bottom),
                   nme::Point::make(left, bottom)},
                  Downloader::coreRectType);
    top = bottom;
  }
  item.setData(data, true);
  corvane::io::trace("Parsed: " + data->toString());
}

}  // namespace

nme::MarkerCallback Downloader::markerParser(pnd::SourceInfo& item) {
  if (item.data()) return nullptr;
  std::weak_ptr<pnd::ItemInfo> weak = item.weak_from_this();
  if (weak.expired()) return nullptr;  // only a source held by the tree gets rows
  return [weak](int code, const nme::ByteArray& payload) {
    if (code != kCommentMarker || payload.length() == 0) return;
    if (auto node = weak.lock())
      if (SourceRef source = node->asSource()) parseRows(*source, payload);
  };
}

}  // namespace pnd::nvcl
