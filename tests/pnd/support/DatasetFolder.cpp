/*
 * Builds a small dataset on disk: for each source the constructor draws the image and, if asked,
 * writes the label file, and it writes the catalog last. labelText and catalogText make the text
 * through nested calls of object and array and touch no file, so expected contents can be had
 * without a folder. Member values are finished text, so strings must go through quoted first.
 */
#include "DatasetFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/nme/BitmapData.h"

namespace pndtest {

namespace {

// Numbers as the stored files write them: at most 15 significant digits,
// whole values without a point.
std::string number(double v) {
  // Fifteen digits hide binary rounding: 0.1 + 0.2 comes out as 0.3.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Only the quote and the backslash are escaped; other bytes pass unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string pad(int level) { return std::string(size_t(level), ' '); }

// A pretty-printed member list: one member per line, one blank per level.
std::string object(const std::vector<std::pair<std::string, std::string>>& members, int level) {
  // The level is that of the closing brace, and members sit one deeper. A nested value must be
  // built with the level it will stand at, as its text is not indented again.
  if (members.empty()) return "{}";
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i)
    out += (i ? ",\n" : "\n") + pad(level + 1) + quoted(members[i].first) + ": " + members[i].second;
  return out + "\n" + pad(level) + "}";
}

std::string array(const std::vector<std::string>& items, int level) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "\n") + pad(level + 1) + items[i];
  return out + "\n" + pad(level) + "]";
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("DatasetFolder - cannot write " + path);
}

// A picture that differs per source: a gradient with a bright disc at
// every labelled point.
void writeImage(const SourceSpec& s, size_t index, const std::string& path, const std::string& format) {
  auto bitmap = nme::BitmapData::create(s.width, s.height, false, 0xFF000000);
  // Red grows with x and green with y, while blue steps by 40 per source and wraps: index 7 gives
  // 280 - 256 = 24.
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      bitmap->setPixel32(x, y, 0xFF000000u | uint32_t((x * 255 / std::max(1, s.width)) << 16) |
                                   uint32_t((y * 255 / std::max(1, s.height)) << 8) | uint32_t((index * 40) & 0xFF));
  // Each mark is a 5 by 5 white square: the point (10, 12) covers x 8 to 12 and y 10 to 14.
  for (const auto& [px, py] : s.points) bitmap->fillRect(nme::Rectangle(px - 2, py - 2, 5, 5), 0xFFFFFFFF);
  bitmap->save(path, format == "png" ? "png" : "jpg", 0.95);
}

}  // namespace

TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern then holds the
  // real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("TempFolder - cannot create " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string DatasetFolder::labelText(const SourceSpec& s) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"status", std::to_string(s.status)},
      {"use", "1"},
      {"srcWidth", std::to_string(s.width)},
      {"srcHeight", std::to_string(s.height)},
  };
  // A source without points gets no "points" member, rather than an empty array.
  if (!s.points.empty()) {
    std::vector<std::string> points;
    for (const auto& [x, y] : s.points)
      points.push_back(object({{"t", "0"}, {"x", number(x)}, {"y", number(y)}}, 2));
    members.emplace_back("points", array(points, 1));
  }
  return object(members, 0);
}

std::string DatasetFolder::catalogText(const std::vector<SourceSpec>& sources, const DatasetOptions& options) {
  // The names carry no folder. labelExt brings its own dot and imageFormat does not: by default
  // "frame1" gives frame1.crv and frame1.jpg.
  std::vector<std::string> files;
  for (const SourceSpec& s : sources)
    files.push_back(object({{"dataPath", quoted(s.name + options.labelExt)},
                            {"count", std::to_string(s.points.size())},
                            {"status", std::to_string(s.status)},
                            {"imageName", quoted(s.name + "." + options.imageFormat)},
                            {"srcWidth", std::to_string(s.width)},
                            {"srcHeight", std::to_string(s.height)}},
                           2));
  std::vector<std::pair<std::string, std::string>> members = {{"remote", object({{"type", quoted("local")}}, 1)},
                                                               {"cacheDir", "null"}};
  if (!files.empty()) members.emplace_back("files", array(files, 1));
  return object(members, 0);
}

DatasetFolder::DatasetFolder(const std::vector<SourceSpec>& sources, const DatasetOptions& options) {
  const std::string base = folder() + "/";
  for (size_t i = 0; i < sources.size(); ++i) {
    const SourceSpec& s = sources[i];
    images.push_back(base + s.name + "." + options.imageFormat);
    writeImage(s, i, images.back(), options.imageFormat);
    // Recorded even when no file is written, so the indexes match those of the sources.
    labelFiles.push_back(base + s.name + options.labelExt);
    if (s.labelFile) writeText(labelFiles.back(), labelText(s));
  }
  catalog = base + "catalog." + options.catalogExt;
  writeText(catalog, catalogText(sources, options));
}

}  // namespace pndtest
