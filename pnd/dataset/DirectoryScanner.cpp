#include "pnd/dataset/DirectoryScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Utf8.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/GroupInfo.h"
#include "pnd/dataset/SourceInfo.h"

namespace pnd {

namespace fs = std::filesystem;
using corvane::io::trace;

bool DirectoryScanner::allowPng = true;
bool DirectoryScanner::allowJpeg = true;
DirectoryScanner::Lister DirectoryScanner::listFolder = &DirectoryScanner::listFileSystem;

namespace {

// The text behind the last "." in lower case; "" for a name without one.
std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool isJpegExtension(const std::string& ext) { return ext == "jpg" || ext == "jpeg"; }

// The full path of a folder relative to the base folder.
std::string folderPath(const std::string& baseDir, const std::string& folder) {
  if (baseDir.empty()) return folder.empty() ? std::string(".") : folder;
  return baseDir.back() == '/' ? baseDir + folder : baseDir + "/" + folder;
}

bool isUtf8(const std::string& s) { return nme::validUtf8(s) == s; }

}  // namespace

std::vector<DirectoryScanner::Entry> DirectoryScanner::listFileSystem(const std::string& path) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  // Not opened at all (removed, renamed, unmounted, not readable): nothing
  // of it is known, which is not an empty folder.
  if (ec) {
    trace("Scan : could not list " + nme::validUtf8(path) + ": " + ec.message());
    throw FolderUnlisted("Could not list folder " + nme::validUtf8(path) + ": " + ec.message());
  }
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError, linkError;
    out.push_back({it->path().filename().string(), it->is_directory(typeError), it->is_symlink(linkError)});
  }
  // A folder the user may not read (or one removed meanwhile) gives what
  // was listed, and says why the rest is missing.
  if (ec) trace("Scan : could not list " + nme::validUtf8(path) + ": " + ec.message());
  return out;
}

void DirectoryScanner::resetStatics() {
  allowPng = true;
  allowJpeg = true;
  listFolder = &DirectoryScanner::listFileSystem;
}

DirectoryScannerRef DirectoryScanner::start(const DatasetRef& dataset, GrouperRef grouper, Callback onFirst,
                                            StoppedCallback onStopped, Callback onProgress) {
  auto scanner = std::make_shared<DirectoryScanner>(Token{}, dataset, std::move(grouper), std::move(onFirst),
                                                    std::move(onStopped), std::move(onProgress));
  // The completion step ends the mark; without one nothing would.
  if (scanner->onStopped_) dataset->setScanUnfinished(true);
  nme::Thread::create([scanner] { scanner->run(); });
  return scanner;
}

DirectoryScanner::DirectoryScanner(Token, const DatasetRef& dataset, GrouperRef grouper, Callback onFirst,
                                   StoppedCallback onStopped, Callback onProgress)
    : dataset(dataset),
      grouper(std::move(grouper)),
      cocoFormat(dataset->cocoFormat),
      keptSummaries_(dataset->cocoFormat ? nullptr : dataset->keptSummaries),
      onFirst_(std::move(onFirst)),
      onStopped_(std::move(onStopped)),
      onProgress_(std::move(onProgress)) {
  trace("Scan : " + dataset->baseDir + (cocoFormat ? "/data" : ""));
  groupMap_[".root"] = dataset->root;
}

void DirectoryScanner::run() {
  try {
    const std::string start = cocoFormat ? "data/" : "";
    std::error_code ec;
    const fs::path real = fs::canonical(folderPath(dataset->baseDir, start), ec);
    if (!ec) startReal_ = real.string();
    scanRec(dataset->root, dataset->baseDir, start, 0, std::nullopt, nullptr);
    closeUnattached();
  } catch (const std::exception& e) {
    trace(std::string("Scan failed: ") + e.what());
  } catch (...) {
    trace("Scan failed");
  }
  // The caller always hears back, whatever ended the walk.
  if (onStopped_) nme::runOnMainThread([self = shared_from_this()] { self->complete(); });
}

void DirectoryScanner::complete() {
  updateFiles();
  // A stopped walk leaves the tree partial for good; one whose start folder
  // could not be listed leaves it empty, which must not replace the catalog
  // (a folder renamed or a drive gone for a moment).
  if (!isStopped() && !startUnlisted_) dataset->setScanUnfinished(false);
  // Sorted before the depths are matched, so the match does not depend on
  // the order the file system listed the folders in.
  dataset->update();
  if (grouper && grouper->hasDepths() && grouper->hasTrayIds()) dataset->matchDepths();
  trace("Flat source:" + std::to_string(dataset->flatSources.size()));
  onStopped_(shared_from_this());
}

void DirectoryScanner::closeUnattached() {
  std::vector<SourceRef> files;
  std::vector<GroupRef> groups;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) return;
    files.swap(srcFiles_);
    groups.swap(srcGroups_);
  }
  for (const auto& g : groups) g->close();
  for (const auto& f : files) f->close();
}

void DirectoryScanner::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

bool DirectoryScanner::isStopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void DirectoryScanner::updateFiles() {
  std::vector<SourceRef> files;
  std::vector<GroupRef> groups;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    files.swap(srcFiles_);
    groups.swap(srcGroups_);
  }
  for (const auto& g : groups)
    if (GroupRef parent = g->parent()) parent->add(g);
  for (const auto& s : files) {
    dataset->keptLabels.giveTo(*s);
    if (GroupRef parent = s->parent()) parent->add(s);
  }
  if ((!files.empty() || !groups.empty()) && onProgress_) onProgress_();
  // The first sources may hang in a sub-folder's group that is handed over
  // only once that folder's walk has ended: the first call waits until a
  // source is in the tree, so that the caller finds one to open.
  if (first_ && (!files.empty() || !groups.empty()) && holdsSource(dataset->root)) {
    first_ = false;
    if (onFirst_) onFirst_();
  }
}

bool DirectoryScanner::leadsToAWalkedFolder(const std::string& path) const {
  if (startReal_.empty()) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path inside = real.lexically_relative(startReal_);
  if (inside.empty() || *inside.begin() == "..") return false;
  // The walk's own rules for the folders it enters on the way there.
  const std::optional<std::string>& cacheDir = dataset->cacheDir;
  int levels = 0;
  for (const fs::path& part : inside) {
    const std::string name = part.string();
    if (name == ".") continue;
    if (name.empty() || name[0] == '.' || name == Dataset::defaultCacheDir || (cacheDir && name == *cacheDir) ||
        !isUtf8(name) || ++levels > maxDepth)
      return false;
  }
  return true;
}

bool DirectoryScanner::holdsSource(const GroupRef& group) {
  if (!group) return false;
  for (const auto& child : group->children) {
    if (child->asSource()) return true;
    if (GroupRef sub = child->asGroup(); sub && holdsSource(sub)) return true;
  }
  return false;
}

bool DirectoryScanner::scanRec(const GroupRef& parent, const std::string& baseDir, const std::string& folder,
                               int depth, const std::optional<std::string>& folderName, const GroupRef& folderGroup) {
  const std::string path = folderPath(baseDir, folder);
  // A folder walked already (reached again through a link) is not walked
  // again.  A file system that gives no inode numbers (0) is not told apart.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_ino != 0 && !walked_.emplace(st.st_dev, st.st_ino).second)
    return false;

  bool found = false;
  try {
    // Walked in name order, so which group becomes a folder's drill-hole
    // group, and the order groups are made in, do not follow the file
    // system's listing order.
    std::vector<Entry> entries = listFolder(path);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::set<std::string> jpegStems;
    for (const Entry& e : entries)
      if (!e.isFolder && isJpegExtension(extensionOf(e.name))) jpegStems.insert(e.name.substr(0, e.name.rfind('.')));

    std::map<std::string, std::string> imageStems;
    std::vector<Entry> subFolders;
    GroupRef holeGroup = folderGroup;
    int notUtf8 = 0, withBackslash = 0;
    const std::optional<std::string>& cacheDir = dataset->cacheDir;
    for (const Entry& e : entries) {
      const std::string& name = e.name;
      if (name.empty() || name[0] == '.' || name == Dataset::defaultCacheDir) continue;
      // Label files and the catalog are UTF-8 JSON: a name they cannot
      // hold never becomes a source.
      if (!isUtf8(name)) {
        ++notUtf8;
        continue;
      }
      // A stored path reads a backslash as a folder separator (as Windows
      // writes paths): "a\b.jpg", a name Linux allows (a Windows archive unpacked
      // here), would stand for "b.jpg" in a folder "a", never to be opened,
      // its label file written into a folder of that name.
      if (name.find('\\') != std::string::npos) {
        ++withBackslash;
        continue;
      }
      if (e.isFolder) {
        if (depth < maxDepth && (!cacheDir || name != *cacheDir)) subFolders.push_back(e);
        continue;
      }
      const std::string ext = extensionOf(name);
      if (allowPng && allowJpeg && ext == "png" && jpegStems.count(name.substr(0, name.size() - 4))) continue;
      const bool image = (allowJpeg && isJpegExtension(ext)) || (allowPng && ext == "png");
      if (!image) continue;
      // A source's label file (and its mask file) is named by the image's
      // name without its extension, so "a.jpg" beside "a.JPG" or "a.jpeg"
      // would read and write one file: saving either would overwrite the
      // other's labels.  The first such name in name order is kept.
      auto [taken, fresh] = imageStems.emplace(name.substr(0, name.rfind('.')), name);
      if (!fresh) {
        trace("Scan : " + folder + name + " passed over: its label file would be " + folder + taken->second + "'s");
        continue;
      }
      try {
        handleImage(parent, folder + name, name, folderName, folderGroup, holeGroup, found);
      } catch (...) {
        // This image is left out; the walk goes on.
      }
    }
    if (notUtf8 > 0)
      trace("Scan : " + std::to_string(notUtf8) + " names that are not UTF-8 passed over in " +
            nme::validUtf8(path));
    if (withBackslash > 0)
      trace("Scan : " + std::to_string(withBackslash) + " names holding \"\\\" passed over in " +
            nme::validUtf8(path));

    for (const Entry& entry : subFolders) {
      const std::string& sub = entry.name;
      // A link to a folder that the walk reaches by its own path would show
      // its photographs twice, each pair sharing one label file: the copy
      // read first would later be saved over the other's edits.
      if (entry.isLink && leadsToAWalkedFolder(folderPath(baseDir, folder + sub))) {
        trace("Scan : " + folder + sub + " passed over: a link to a folder the scan walks by its own path");
        continue;
      }
      GroupRef group = grouper ? nullptr : GroupInfo::create(dataset, parent, sub);
      bool subFound = scanRec(group, baseDir, folder + sub + "/", depth + 1, sub, holeGroup);
      std::lock_guard lock(mutex_);
      if (stopped_) {
        // Never to reach the tree: what the main thread hung in it so far
        // leaves the image cache's and the label loader's queues.
        if (group) group->close();
        return found;
      }
      if (group && subFound) {
        found = true;
        srcGroups_.push_back(group);
      }
    }
  } catch (const FolderUnlisted& e) {
    // An unreadable folder ends its own walk with what was found so far;
    // the start folder's leaves the whole tree unknown.
    if (depth == 0) startUnlisted_ = e.what();
  } catch (...) {
    // An unreadable folder ends its own walk with what was found so far.
  }
  return found;
}

void DirectoryScanner::handleImage(const GroupRef& parent, const std::string& relPath, const std::string& name,
                                   const std::optional<std::string>& folderName, const GroupRef& folderGroup,
                                   GroupRef& holeGroup, bool& found) {
  bool queue = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    try {
      GroupRef target = parent;
      hostrt::Dyn entry;
      if (grouper) {
        std::optional<FilenameInfo> info = grouper->group(name, folderGroup ? folderName : std::nullopt);
        if (info) entry = info->toRecord();
        if (info && info->group) {
          target = folderGroup;
          if (!target) {
            auto known = groupMap_.find(*info->group);
            if (known != groupMap_.end()) {
              target = known->second;
            } else {
              std::string type = info->type.value_or(GroupInfo::defaultType);
              if (!holeGroup && type == "drillhole_variation") type = "drillhole";
              target = GroupInfo::create(dataset, groupMap_[".root"], *info->group, nullptr, type);
              groupMap_[*info->group] = target;
              srcGroups_.push_back(target);
              if (!holeGroup) holeGroup = target;
            }
          }
          if (info->variation) {
            std::string key = target->name().value_or("") + ":" + *info->variation;
            auto known = groupMap_.find(key);
            if (known != groupMap_.end()) {
              target = known->second;
            } else {
              GroupRef variation = GroupInfo::create(dataset, target, *info->variation, nullptr, info->type);
              srcGroups_.push_back(variation);
              groupMap_[key] = variation;
              target = variation;
            }
          }
        }
      }
      if (target) {
        // A label file that cannot say its status or class leaves them as
        // the dataset had them.  An image the dataset knew keeps the label
        // file its catalog named: the name the scan would give (beside the
        // photograph, of this program's extension) may hold none of its
        // hand labels.
        OptString dataPath = cocoFormat ? OptString(std::string()) : std::nullopt;
        if (keptSummaries_) {
          entry = keptSummaries_->entryFor(relPath, entry);
          dataPath = keptSummaries_->labelFileOf(relPath);
        }
        SourceRef source = SourceInfo::create({.dataset = dataset,
                                               .parent = target,
                                               .imageName = relPath,
                                               .dataPath = dataPath,
                                               .entry = entry,
                                               .loadNow = true});
        srcFiles_.push_back(source);
        found = true;
        queue = srcFiles_.size() == 1;
      }
    } catch (const std::exception& e) {
      trace(std::string("Error while holding mutex:") + e.what());
    }
  }
  if (queue) nme::runOnMainThread([self = shared_from_this()] { self->updateFiles(); });
}

void DirectoryScanner::traceRec(const ItemRef& item, const std::string& indent) {
  trace(indent + item->name().value_or("null"));
  if (GroupRef g = item->asGroup(); g && !g->children.empty()) {
    for (const auto& child : g->children) traceRec(child, indent + ".");
    trace(indent + "-");
  }
}

}  // namespace pnd
