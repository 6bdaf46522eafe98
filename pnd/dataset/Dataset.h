#pragma once
// The in-memory model of one dataset: where its catalog lives, the base
// folder that relative paths are resolved against, its cache folder, the
// tree of groups and sources with a flat list of the sources in display
// order, the image loader, the label categories of a COCO catalog and the
// flag that says the catalog must be written again.
//
// Datasets are shared objects made by `create`; sources and groups link back
// to theirs weakly.  Everything runs on the main thread except the tree
// building of a catalog or scan worker (before anything else sees the tree)
// and `setDirty`, which is safe from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostrt/Value.h"
#include "pnd/dataset/Borehole.h"
#include "pnd/dataset/CatalogSeams.h"
#include "pnd/dataset/CategoryIdMap.h"
#include "pnd/dataset/GroupInfo.h"
#include "pnd/dataset/ImageLoader.h"
#include "pnd/dataset/KeptLabels.h"
#include "pnd/dataset/Remote.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/labels/LabelInfo.h"

namespace pnd {

class Dataset : public std::enable_shared_from_this<Dataset> {
  struct Token {};

 public:
  static constexpr const char* defaultCacheDir = "pndda";

  // --- process-wide settings ----------------------------------------------------
  // Called on the main thread when a dataset turns from clean to dirty.
  static std::function<void(Dataset&)> onDirty;
  // Makes each dataset's image loader (the local loader with its cache by
  // default); none: datasets load no images.
  static ImageLoaderFactory imageLoaderFactory;
  // Makes the group of a borehole (`addBoreholes`).
  static CoreGroupFactory coreGroupFactory;
  // The shell and the image cache as reading a catalog sees them.
  static CatalogSeams& catalogSeams();
  // Tests: every setting above, and the default dataset, back to start-up.
  static void resetStatics();

  // A dataset for a catalog path, a folder, or (null path) a list of images.
  static DatasetRef create(const OptString& path, const std::optional<std::vector<std::string>>& images = std::nullopt,
                           bool makeCacheDir = true);
  // The dataset of sources made without one: made on first use from "", no
  // images and no cache folder.
  static DatasetRef getDefault();

  Dataset(Token, const OptString& path, bool makeCacheDir);

  // --- fields ----------------------------------------------------------------------
  OptString filename;  // the catalog; none for a folder or an image list
  Remote remote = Remote::LocalDir();
  std::string baseDir;  // ends with "/" unless empty
  OptString cacheDir;   // the cache folder's name; none without one
  GroupRef root;        // null once closed
  SourceList flatSources;
  bool cocoFormat = false;
  std::optional<LabelInfoList> categories;
  DownloaderRef downloader;
  // COCO labels kept by `clearFiles` for the rescan's new sources.  Main thread.
  KeptLabels keptLabels;
  // In native form, the statuses and classes `clearFiles` kept for the
  // rescan's new sources (null before the first).  Set on the main thread;
  // a scan takes the pointer as it starts.
  std::shared_ptr<const KeptSummaries> keptSummaries;

  // --- observers of the tree --------------------------------------------------------
  void addObserver(const void* owner, std::function<void()> callback);
  // Removes the first observer that `owner` added.
  void removeObserver(const void* owner);
  void onTreeChanged();

  bool isOpen() const { return root != nullptr; }
  SourceRef findSource(const OptString& id) const;
  // The last node, in visiting order from the root, with that name.
  ItemRef findItem(const OptString& name) const;
  // The root's id for the source, else its own name.
  OptString getId(const SourceInfo& source) const;
  std::string toString() const;

  // --- images ---------------------------------------------------------------------------
  nme::BitmapDataRef loadImage(SourceInfo& source, int width, int height, ScaleMode mode, nme::Matrix* matrix,
                               const std::function<nme::BitmapDataRef()>& fullImage);
  // The cache folder's path; "" without a cache folder.  With an empty base
  // folder the cache folder lies in the current folder.
  std::string getCacheDir() const;
  std::string getDhdTileDir(const OptString& name) const;
  ImageLoaderRef getRemoteHandler();

  // --- changes -------------------------------------------------------------------------
  // Marks the catalog changed; `onDirty` runs once per clean-to-dirty turn, on
  // the main thread.  Any thread.
  void setDirty();
  bool isDirty() const { return dirty_.load(); }
  void clearDirty() { dirty_.store(false); }
  // Drops the tree (closing it) for a rescan; marks the dataset changed.  In
  // COCO form the labels of the dropped sources go to `keptLabels` first,
  // and the node counter passes the ids named by `strayAnnotations`; in
  // native form their statuses and classes go to `keptSummaries`.
  void clearFiles();
  // A folder scan is filling the tree: from its start until its walk has
  // ended unstopped, the tree holds only the photographs walked so far, and
  // the catalog is not written from it.  Main thread (the scanner's start
  // and completion).
  void setScanUnfinished(bool unfinished) { scanUnfinished_ = unfinished; }
  bool isScanUnfinished() const { return scanUnfinished_; }
  void addBoreholes(const DownloaderRef& downloader);

  // --- categories of a COCO catalog ----------------------------------------------
  // Reads the catalog's category list (null: none) into `categories`;
  // answers the map from catalog id to position, none for a null list.
  // `skipped`, when given, is set when an entry was passed over.
  std::optional<CategoryIdMap> setCategories(const hostrt::Dyn& list, bool* skipped = nullptr);
  // The categories as catalog records ({"id", "col", "name"}), background left out.
  hostrt::Dyn getCategories() const;

  // --- the sources ------------------------------------------------------------------------
  void addSource(const SourceRef& source);
  int getFileCount() const { return static_cast<int>(flatSources.size()); }
  const SourceList& getSourceList() const { return flatSources; }
  SourceRef getFirst() const { return flatSources.empty() ? nullptr : flatSources.front(); }
  // Sorts every group and rebuilds `flatSources` in sorted depth-first order.
  void update();
  // Each node below the root (not the root itself).
  void foreach(const SourceVisitor& onSource, const GroupVisitor& onGroup) const;
  // Gives sources without a depth range the range of a source with the same
  // tray id in a sibling group.
  void matchDepths();
  void recMatchDepths(const GroupRef&) {}
  // Saves when dirty, closes the tree and drops it.
  void close();
  // The sources for training: all of them, or with `verifiedOnly` the good
  // ones topped up per group with random others to `percent` of the group.
  SourceList getTrainingSet(bool verifiedOnly, double percent) const;

  // --- the catalog file --------------------------------------------------------------------
  // Writes the catalog (native form, or with `force` the COCO form).  A
  // failed write is traced ("Error: ...") and leaves the dataset dirty; the
  // old file stays as it was.  While a scan is unfinished nothing is
  // written ("Catalog not written, ...") and the dataset stays dirty.
  // Answers false only for a write that failed or was refused.
  bool save(bool force = false);
  bool saveIfDirty(bool force = false);
  // After a source's labels were stored: written when its summary changed,
  // else only when something else left the dataset dirty.
  bool saveAfterStore(bool summaryChanged) { return summaryChanged ? save(false) : saveIfDirty(false); }
  // Every save request, in order (what the dataset was asked, not what it wrote).
  struct CatalogRequest {
    bool ifDirty;
    bool force;
    bool operator==(const CatalogRequest&) const = default;
  };
  std::vector<CatalogRequest> catalogRequests;

  // The catalog entries of a group's children; null for a group without
  // children.  With a list, the COCO annotations of its sources are appended.
  hostrt::Dyn filesToDynamic(const GroupRef& group, const hostrt::Dyn& annotations);

  // A COCO catalog's annotation records by image id.
  using AnnotationMap = std::unordered_map<long long, hostrt::Dyn>;
  using AnnotationMapRef = std::shared_ptr<const AnnotationMap>;
  using Completion = std::function<void(bool ok)>;

  // Builds the dataset from a parsed catalog.  With a shell the tree is
  // built on a worker behind the "Reading Dataset" dialog and `onComplete`
  // runs on the main thread; without one everything runs here.  Throws
  // "Unkown remote:" + type before anything is built.
  void fromDynamic(const hostrt::Dyn& catalog, const OptString& path, Completion onComplete);
  void parseFileTree(const GroupRef& group, const hostrt::Dyn& entries, AnnotationMapRef annotations,
                     Completion onComplete);
  // Why the last read ended without a tree, when it was not cancelled: the
  // failure that stopped the worker's tree building, or "No images found."
  // for a catalog with neither a "files" nor an "images" list (an empty
  // dataset's); none otherwise.  Set before the completion runs.
  const OptString& readFailure() const { return readFailure_; }
  // Builds the entries under the group; false when `perItem` answered false.
  bool parseFiles(const GroupRef& group, const hostrt::Dyn& entries, const AnnotationMap* annotations,
                  const std::function<bool()>& perItem);
  // Source entries, counted through "group" entries (another group counts 1).
  static int countFiles(const hostrt::Dyn& entries);
  // Reads, parses and builds; `callback` runs only on success.  Failures are
  // dropped.
  void load(const std::string& path, std::function<void()> callback);

  // What a COCO catalog held that the tree does not: annotations of images it
  // does not list, and its "info" and "licenses", written back as read.
  std::vector<hostrt::Dyn> strayAnnotations;
  hostrt::Dyn cocoInfo;
  hostrt::Dyn cocoLicenses;

 private:
  void init(const std::optional<std::vector<std::string>>& images, bool makeCacheDir);
  // A new root with the tree-change watcher; its id allocated unless given.
  GroupRef makeRoot(int id = -1);
  int strayIdEnd() const;
  void collectTrainingSet(const GroupRef& group, bool verifiedOnly, double percent, SourceList& out) const;

  // The annotation records a save wrote for each source: [first, first + count).
  struct WrittenRecords {
    std::weak_ptr<SourceInfo> source;
    int first;
    int count;
  };
  std::vector<WrittenRecords> writtenRecords_;
  // What one catalog read shares between its steps (main thread, then worker).
  struct ReadState;
  std::shared_ptr<ReadState> readState_;
  // Ends a read: whether it left entries of the catalog out of the tree.
  void endRead();
  // The catalog file holds entries the tree lacks: the first save keeps a
  // copy of it before writing over it.
  bool catalogLeftOut_ = false;
  OptString readFailure_;
  std::atomic<bool> dirty_{false};
  bool scanUnfinished_ = false;
  ImageLoaderRef remoteHandler_;
  std::vector<Watcher> observers_;
};

}  // namespace pnd
