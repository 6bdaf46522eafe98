#pragma once
// Folders made one level at a time below a folder that must already exist.
// Inline, so the library's batches of files compiled together stay as they
// are.

#include <filesystem>
#include <string>
#include <system_error>

namespace pnd {

// Makes each level of `levels` (a relative path, "pndda/c9") in turn below
// `folder` ("" is the current folder), never `folder` itself nor any folder
// above it: when `folder` has gone (deleted, moved, a drive taken out)
// nothing is made.  Answers whether the deepest level is a folder now.
inline bool makeLevelsBelow(const std::string& folder, const std::string& levels) {
  std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  std::error_code ec;
  for (const std::filesystem::path& level : std::filesystem::path(levels).relative_path()) {
    if (level.empty() || level == ".") continue;
    at /= level;
    // One level, never its parents: below a folder that has gone this fails.
    std::filesystem::create_directory(at, ec);
    if (ec) return false;
  }
  return std::filesystem::is_directory(at, ec);
}

}  // namespace pnd
