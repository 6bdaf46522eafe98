/*
 * Reads one folder for the file dialogs and interprets filter strings such as
 * "Images|*.jpg;*.png". filterPatterns turns a filter into lower-case patterns, listFolder hands
 * them with each file name to matchesPatterns, and that folds the name too before the wildcard
 * match runs. The functions share no state, and a folder that cannot be opened is reported in the
 * result.
 */
#include "platform/gm2d/FolderListing.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/nme/Utf8.h"

namespace gm2d {

namespace fs = std::filesystem;

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "*" any run, "?" one byte; case already folded.
bool glob(const char* p, const char* s) {
  if (!*p) return !*s;
  if (*p == '*') {
    // Tries the rest of the pattern at each position up to and including the end, so "*.c" matches
    // "a.b.c" at its second dot and "*" also takes an empty run.
    for (const char* t = s;; ++t) {
      if (glob(p + 1, t)) return true;
      if (!*t) return false;
    }
  }
  if (!*s) return false;
  return (*p == '?' || *p == *s) && glob(p + 1, s + 1);
}

}  // namespace

std::string displayName(const std::string& bytes) { return nme::validUtf8(bytes); }

std::vector<std::string> filterPatterns(const std::string& filter) {
  std::string list = filter;
  auto bar = filter.find('|');
  if (bar != std::string::npos) list = filter.substr(bar + 1);
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string p = list.substr(start, end - start);
    p.erase(0, p.find_first_not_of(' '));
    p.erase(p.find_last_not_of(' ') + 1);
    // One catch-all makes the whole filter unrestricted: "*.jpg;*" returns an empty list, which
    // matchesPatterns accepts for every name.
    if (p == "*" || p == "*.*") return {};
    if (!p.empty()) out.push_back(lower(p));
    // After the last pattern this is list.size() + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

std::string filterExtension(const std::string& filter) {
  const auto bar = filter.find('|');
  std::string first = bar == std::string::npos ? filter : filter.substr(bar + 1);
  first = first.substr(0, first.find(';'));
  first.erase(0, first.find_first_not_of(' '));
  first.erase(first.find_last_not_of(' ') + 1);
  if (first.size() < 3 || first.compare(0, 2, "*.") != 0) return "";
  const std::string ext = first.substr(2);
  // A further dot counts as no plain extension, so "*.tar.gz" offers nothing.
  if (ext.find_first_of("*?./\\") != std::string::npos) return "";
  return "." + ext;
}

std::string filterDescription(const std::string& filter) {
  if (filter.empty()) return "All Files";
  auto bar = filter.find('|');
  return bar == std::string::npos ? filter : filter.substr(0, bar);
}

bool matchesPatterns(const std::string& name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  std::string n = lower(name);
  for (auto& p : patterns)
    if (glob(p.c_str(), n.c_str())) return true;
  return false;
}

FolderListing listFolder(const std::string& folder, const std::vector<std::string>& patterns, bool foldersOnly) {
  FolderListing out;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path("/") : fs::path(folder), ec);
  if (ec) {
    out.readable = false;
    out.error = ec.message();
    return out;
  }
  std::vector<FolderEntry> folders, files;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      out.readable = false;
      out.error = ec.message();
      break;
    }
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    // A failed query gives false, so a link to a missing target is listed as a file.
    bool isFolder = it->is_directory(typeError);  // follows links
    if (isFolder)
      folders.push_back({name, true});
    else if (!foldersOnly && matchesPatterns(name, patterns))
      files.push_back({name, false});
  }
  // Compares bytes, so "Zoo" sorts before "apple".
  auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  out.entries = std::move(folders);
  out.entries.insert(out.entries.end(), files.begin(), files.end());
  return out;
}

}  // namespace gm2d
