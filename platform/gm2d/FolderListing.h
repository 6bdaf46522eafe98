#pragma once
// What the in-app file dialogs list: a folder's entries, folders first, then
// the files that match the filter, each group by name; hidden entries
// (names starting with ".") are left out.  Names keep their exact bytes;
// `displayName` makes them readable.

#include <string>
#include <vector>

namespace gm2d {

struct FolderEntry {
  std::string name;  // exact bytes
  bool folder = false;
};

struct FolderListing {
  std::vector<FolderEntry> entries;
  bool readable = true;
  std::string error;  // why the folder could not be read
};

// patterns: "*.jpg" and the like, matched without regard to case; empty or
// "*" / "*.*" matches every file.
FolderListing listFolder(const std::string& folder, const std::vector<std::string>& patterns, bool foldersOnly);

// The patterns of a filter "Description|*.a;*.b" (empty for "" or "*.*").
std::vector<std::string> filterPatterns(const std::string& filter);
// The extension a filter offers for a new file: ".ext" of its first pattern
// "*.ext" as written; "" when that pattern is no plain extension ("*",
// "*.*", "data*.csv") or there is none.
std::string filterExtension(const std::string& filter);
// The description of a filter ("All Files" for "").
std::string filterDescription(const std::string& filter);

// Valid UTF-8 as it is; every byte of an invalid sequence becomes U+FFFD
// (`nme::validUtf8`).
std::string displayName(const std::string& bytes);

// Whether the file name matches one of the patterns.
bool matchesPatterns(const std::string& name, const std::vector<std::string>& patterns);

}  // namespace gm2d
