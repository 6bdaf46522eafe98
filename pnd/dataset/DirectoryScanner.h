#pragma once
// The folder scan: a worker walks the dataset's folder tree, makes a source
// for every accepted image (its label file read on the worker) and a group
// for every sub-folder, or with a Grouper for every drill hole and
// variation its file names give, and hands what it found to the main
// thread in batches.  When the walk ends the main thread completes the
// dataset (sorting, depth matching, flat list) and reports the end.
//
// Threads.  The worker and the main-thread jobs it queues hold the scanner
// by shared reference, so the caller may drop its scanner at any time.  The
// worker never touches the tree: nodes reach it only in `updateFiles`, on
// the main thread.  `mutex` guards the pending lists and `stopped`.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/nme/Thread.h"
#include "pnd/dataset/Grouper.h"
#include "pnd/dataset/ItemInfo.h"
#include "pnd/dataset/KeptLabels.h"

namespace pnd {

class DirectoryScanner;
using DirectoryScannerRef = std::shared_ptr<DirectoryScanner>;

class DirectoryScanner : public std::enable_shared_from_this<DirectoryScanner> {
  struct Token {};

 public:
  using Callback = std::function<void()>;
  using StoppedCallback = std::function<void(const DirectoryScannerRef&)>;

  // One entry of a folder listing.
  struct Entry {
    std::string name;
    bool isFolder = false;
    bool isLink = false;  // a symbolic link (to a folder when isFolder)
  };
  using Lister = std::function<std::vector<Entry>(const std::string& path)>;
  // Raised by a lister for a folder that cannot be listed at all (missing,
  // not readable); its text says why.
  struct FolderUnlisted : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Accept "png" images; accept "jpg" and "jpeg" images.
  static bool allowPng;
  static bool allowJpeg;
  static constexpr int defaultMaxDepth = 8;
  // Lists a folder in the file system's order; one that cannot be opened
  // raises `FolderUnlisted`, one whose listing fails midway gives what was
  // listed.  Tests replace it to give other listing orders.
  static Lister listFolder;
  static std::vector<Entry> listFileSystem(const std::string& path);
  static void resetStatics();

  // Traces "Scan : " and the base folder, starts the worker and returns at
  // once.  Any callback may be empty; without `onStopped` the dataset is
  // not completed after the walk.
  static DirectoryScannerRef start(const DatasetRef& dataset, GrouperRef grouper, Callback onFirst,
                                   StoppedCallback onStopped, Callback onProgress);
  DirectoryScanner(Token, const DatasetRef& dataset, GrouperRef grouper, Callback onFirst,
                   StoppedCallback onStopped, Callback onProgress);

  // Nothing more reaches the tree; the walk ends soon and the completion
  // step still runs.  Main thread.
  void stop();
  bool isStopped();
  // Attaches the pending groups, then the pending sources; calls
  // `onProgress`, then once `onFirst`.  Main thread.
  void updateFiles();
  // The walk of one folder (worker); answers whether anything was found in
  // it or below.  `folder` is relative to `baseDir`, empty or ending in "/".
  bool scanRec(const GroupRef& parent, const std::string& baseDir, const std::string& folder, int depth,
               const std::optional<std::string>& folderName, const GroupRef& folderGroup);
  // Debugging aid: the item and, for a group, its children indented.
  void traceRec(const ItemRef& item, const std::string& indent);
  // Why the start folder could not be listed ("Could not list folder
  // <path>: <reason>"), or none.  Set before the completion step, which
  // then leaves the tree marked unfinished: no catalog is written from it.
  const std::optional<std::string>& startFolderUnlisted() const { return startUnlisted_; }

  DatasetRef dataset;
  GrouperRef grouper;
  int maxDepth = defaultMaxDepth;
  bool cocoFormat = false;

 private:
  // What the dataset had for its images before this rescan (native form).
  std::shared_ptr<const KeptSummaries> keptSummaries_;
  void run();
  void complete();
  // After a stop (worker): closes the nodes that never reached the tree,
  // so that no thumbnail or label file of theirs is still loaded.
  void closeUnattached();
  // Whether a source hangs anywhere below the group.
  static bool holdsSource(const GroupRef& group);
  // Whether the link at `path` leads to a folder this walk reaches by its
  // own path (inside the start folder, neither hidden nor too deep).
  bool leadsToAWalkedFolder(const std::string& path) const;
  void handleImage(const GroupRef& parent, const std::string& relPath, const std::string& name,
                   const std::optional<std::string>& folderName, const GroupRef& folderGroup,
                   GroupRef& folderHoleGroup, bool& found);

  nme::Mutex mutex_;
  std::vector<SourceRef> srcFiles_;
  std::vector<GroupRef> srcGroups_;
  bool stopped_ = false;
  Callback onFirst_;
  StoppedCallback onStopped_;
  Callback onProgress_;
  bool first_ = true;
  // Worker only after the constructor.
  std::map<std::string, GroupRef> groupMap_;
  // The folders walked so far, by device and inode: each is walked once,
  // so neither a link back up nor a second link to one folder repeats its
  // photographs (each copy would read and write the same label files).
  std::set<std::pair<unsigned long long, unsigned long long>> walked_;
  // The start folder's real path (links resolved); empty when unknown.
  std::string startReal_;
  // Written by the worker before it queues the completion step.
  std::optional<std::string> startUnlisted_;
};

}  // namespace pnd
