#pragma once
// File-name grouping for the folder scan: reads an image file name as the
// name of a drill-core photograph (hole id, wet or dry or sub-folder
// variation, tray id, depth range) by rules given in an options record.
//
// `group` runs on the scan's worker; in automatic separator mode it fixes
// `split` on the first name, so one Grouper serves one scan at a time.  The
// depth pattern is compiled once and shared read-only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hostrt/Value.h"
#include "pnd/Regex.h"

namespace pnd {

// What a file name says.  Texts start as none, numbers as 0.
struct FilenameInfo {
  std::optional<std::string> base;
  std::optional<std::string> group;
  double depth0 = 0.0;
  double depth1 = 0.0;
  std::optional<std::string> variation;
  std::optional<std::string> trayId;
  std::optional<std::string> type;

  // The record a source reads as its catalog entry: "base", "group",
  // "depth0", "depth1", "variation", "trayId", "type" (none as null).
  hostrt::Dyn toRecord() const;
  bool operator==(const FilenameInfo&) const = default;
};

class Grouper {
 public:
  static constexpr const char* None = "<none>";
  static constexpr const char* SubDir = "Subdirectory";
  static constexpr const char* WetDry = "Wet/Dry";
  // Group 1: the text before the first depth range; 2: the range; 3: the
  // text behind it.
  static const Regex& depthMatch();

  // Reads "split", "range", "variation", "trayPosition", "numericTrayId",
  // "group", "first" and "last" by name.  A record without "split" groups no
  // name.  Throws std::invalid_argument for a null record.
  explicit Grouper(const hostrt::Dyn& options);

  // The record of an image file name (no folder), or none when the name is
  // not grouped.  `dir`: the name of the folder holding the image when the
  // folder above has a drill-hole group, else none.
  std::optional<FilenameInfo> group(const std::string& name, const std::optional<std::string>& dir);

  bool hasDepths() const { return parseRange; }
  bool hasTrayIds() const { return trayPosition >= 0; }

  std::string split;
  bool parseRange = false;
  bool parseWetDry = false;
  bool subDir = false;
  int trayPosition = -1;
  bool numericTray = false;
  bool doGroup = false;
  int holeIdFirst = 0;
  int holeIdLast = 0;

 private:
  void chooseSeparator(const std::string& text);
};

using GrouperRef = std::shared_ptr<Grouper>;

}  // namespace pnd
