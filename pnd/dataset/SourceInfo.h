#pragma once
// One image of a dataset: a leaf of the tree that knows where the image, its
// label file and its mask file live, holds the label data once read, and
// keeps a summary of it (count, status, image class) for the catalog.
//
// Paths are stored with "/" separators; a stored path that begins with "/"
// or has ":" as its second character is absolute, any other is appended to
// the dataset's base folder.
//
// Threads.  Sources are made on the main thread and on catalog and scan
// workers.  The image cache's loader and the label loader read the status,
// the size, the image and fresh label data from their threads; the size
// fields and the cached status are atomic.  The label state (the label-data
// handle, the data behind it and the summary kept from it) belongs to one
// thread at a time: each label method below takes the source's lock for its
// call, and a worker that loads, changes and writes a source's labels (the
// commands over many sources, the backup) holds it for the whole change
// (`holdLabels`), so the main thread neither sees a change half made nor
// reads the data while it changes.  Label data the main thread edits (the
// open image's) never meets a worker.
// Everything else runs on the main thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/Value.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Rectangle.h"
#include "pnd/CacheSource.h"
#include "pnd/IBatchSource.h"
#include "pnd/ScaleMode.h"
#include "pnd/Thumbnail.h"
#include "pnd/dataset/ItemInfo.h"
#include "pnd/dataset/SourceQueues.h"
#include "pnd/geom/Segs.h"
#include "pnd/labels/AnnotationSource.h"
#include "pnd/labels/Data.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Transform.h"

namespace pnd {

// Whether a stored path begins with a drive: a letter and ":" followed by
// "/", "\\" or nothing ("C:/x", "d:\\x").  A colon second in a plain file
// name ("9:30 frame.jpg", which Linux allows) is no drive.
bool startsWithDrive(std::string_view p);

class SourceInfo : public ItemInfo, public CacheSource, public AnnotationSource, public IBatchSource {
  struct Token {};

 public:
  // --- process-wide settings --------------------------------------------------
  // Extension of the label file (".pndi"; the application sets its own).
  static std::string dataPathExt;
  // Reads a label file (empty path or no file: fresh default data).
  static std::function<DataRef(const std::string&)> dataFactory;
  // Makes a new source's thumbnail (without pixels); none: no thumbnails.
  static std::function<ThumbnailRef()> thumbFactory;
  // Polygon type that `getCount` counts; below 0 counts points.
  static int countPolygonType;
  // The queues a source joins (the image cache, the label loader).
  static SourceQueues& queues();
  // Tests: every setting above back to its start-up value.
  static void resetStatics();

  static constexpr double initialPriority = 1e8;

  // --- construction -------------------------------------------------------------
  struct Args {
    DatasetRef dataset;  // null: the default dataset
    GroupRef parent;
    OptString imageName;  // at least one of imageName, dataPath
    OptString dataPath;   // "" : the source has no label file
    hostrt::Dyn entry;    // catalog entry or file-name record, read by field name
    bool loadNow = false;
    hostrt::Dyn annotations;  // the image's COCO annotations (a list)
    OptString imagePath;      // explicit full image path
  };
  static SourceRef create(const Args& args);
  // A source of the default dataset from a label-file path, read at once.
  static SourceRef fromDataPath(const std::string& dataPath);
  static std::string nameFromPath(const std::string& path) { return Data::nameFromPath(path); }

  SourceInfo(Token, const Args& args);
  ~SourceInfo() override;

 private:
  // What the names and paths of the arguments give, worked out before the
  // node is built.
  struct Layout {
    DatasetRef dataset;
    OptString imageName;
    OptString dataPath;
    std::string dir;
    std::string name;
    int id = -1;
  };
  static Layout layout(const Args& args);
  SourceInfo(const Args& args, Layout l);
  // The construction steps that follow the node's own.
  void construct(const Args& args, Layout& l);

 public:

  // --- stored fields --------------------------------------------------------------
  OptString imageName;
  std::string dir;
  std::string dataPath;
  OptString imagePath;
  std::string segsPath;
  int defaultCount = 0;
  std::atomic<int> defaultStatus{Data::StatusUnknown};
  OptString defaultImageClass;
  std::atomic<int> srcWidth{0};
  std::atomic<int> srcHeight{0};
  double depth0 = 0.0;
  double depth1 = 0.0;
  OptString trayId;
  hostrt::Dyn srcRef;  // a remote image's reference record
  // A COCO image's annotation records as last read or written (a list), so
  // the catalog keeps them while the label data is not loaded; null for
  // other sources.  Main thread.
  hostrt::Dyn cocoRecords;

  // The label data, or null (not read, or dropped).  Any thread.
  DataRef data() const;
  // The source's label state for the calling thread until the lock is let
  // go (recursive).  Held only for label work, never while waiting for
  // another thread.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> holdLabels() const {
    return std::unique_lock<std::recursive_mutex>(labelsMutex_);
  }

  // --- paths ------------------------------------------------------------------------
  std::string getImagePath() const override;
  std::string getDataPath() const;
  std::string getSegsPath() const;
  std::string getZipImageName() const { return imageName.value_or(""); }
  std::string getZipName() const { return dataPath; }
  // The mask file's masks, or null (no file; a damaged one is traced).
  std::shared_ptr<Segs> loadSegs() const;

  // --- label data and summary -------------------------------------------------------
  DataRef loadData();
  void reloadData();
  DataRef loadNewData() override;
  DataRef checkLoadDataAsync(bool force = false);
  // Brings the source and its loaded labels into step (size, depths, tray,
  // the summary).  With keepSummary the count, status and class stay those
  // last saved: the labels may hold edits not saved yet.
  bool syncData(bool force = false, bool keepSummary = false);
  void setHeaderData(const DataRef& header) override;
  void setData(const DataRef& data, bool force = false) override;
  // Holds label data already open for editing elsewhere (the open image's,
  // when a rescan replaced its source): the summary stays the label file's
  // until the data is saved, as for a source opened here.
  void shareOpenData(const DataRef& data) { setDataRef(data); }
  // Makes the open image's labels this source's own, summary included, when
  // they are another object (a whole set was put in on the open image).
  void takeOpenLabels(const DataRef& labels) {
    if (labels && data() != labels) setData(labels, true);
  }
  // Drops the loaded labels: the summary last saved stands for them again.
  // The catalog is written when the dropped labels differed from that
  // summary or when the catalog, as last written, records labels that did
  // (the open image's unsaved count, written by a batch result's catalog
  // save): left as it was, it named a count no label file holds.
  void clearData();
  // The loaded labels were just written to the label file: their count,
  // status and class become the summary, the values last saved, which the
  // catalog records and which dropping later edits falls back to.  True
  // when any of them changed.
  bool keepSavedSummary();
  // The catalog entry is being written from this source's present count,
  // status and class (main thread, labels held).
  void enteredInCatalog() { catalogHoldsUnsaved_ = labelsDifferFromSaved(); }
  // Makes the label file's folder when it is missing: a catalog may keep
  // the label files in a folder of their own that no save has made yet (a
  // failure shows as the write's).
  void makeLabelFolder() const;
  // Writes the label file and keeps the catalog in step.  A failed write is
  // traced ("Could not save : ..."), leaves the summary and the catalog
  // alone and answers false.
  bool saveData(bool saveCatalog = true) override;
  // The same with the catalog's step given: after the label file is
  // written, `catalogStep(changed)` runs in place of the catalog save
  // (changed: the summary changed).  For callers that pace the catalog.
  bool saveData(const std::function<void(bool changed)>& catalogStep);
  void onImport(bool keepExistingFile);

  // --- status, use, counts, texts ------------------------------------------------
  int get_status() const override;
  int set_status(int status);
  int get_use() const;
  int set_use(int use);
  bool isUnverified() const;
  bool hasValidUsage();
  bool isReportReady() const { return get_status() != Data::StatusUnknown; }
  int getCount() const;
  // The count of a label set: its points (inside the processing circle when
  // it has one), or its polygons of `countPolygonType`.
  static int countOf(const Data& d);
  OptString getImageClass() const;
  void setImageClass(const OptString& imageClass);
  void setDepth(double d0, double d1);
  std::string getDepthText() const;
  std::string get_subtitle() const;
  // [name, folder, status name, count]: a row of the report.
  std::vector<std::string> getReport() const;

  // Marks the dataset changed; on the main thread also calls the watcher.
  void updateUi();
  // A newly learnt image size.  Any thread.
  void setImageSizeAsync(int width, int height);
  // Copies a loaded thumbnail into the thumbnail, then calls the watcher.
  void setThumb(const nme::BitmapDataRef& bitmap) override;

  // The image through the dataset's image loader (0 × 0: the full image,
  // whose size the source then records).  Any thread.
  nme::BitmapDataRef loadImage(int width, int height, ScaleMode mode) override;
  nme::BitmapDataRef loadImage(int width, int height, ScaleMode mode, nme::Matrix* matrix,
                               const std::function<nme::BitmapDataRef()>& fullImage);

  // --- pictures of the image (SourceImages.cpp) ----------------------------------
  // Each also reports how its result maps back to image pixels; results
  // belong to the caller.  None when there is no image (or size, or labels).
  //
  // The rectangle (image pixels) scaled into width × height for a network:
  // `FitWidth` fits the width and makes the height a multiple of 8, `Crop`
  // covers, `TopLeft` fits at the corner, other modes fit centred, on grey.
  // With `transpose` the output's x runs along the image's y.  The matrix is
  // set to map output pixels to image pixels.  An empty rectangle: none.
  nme::BitmapDataRef loadImageRect(const nme::Rectangle& rect, int width, int height, ScaleMode mode,
                                   nme::Matrix* matrix, const std::function<nme::BitmapDataRef()>& fullImage,
                                   bool transpose = false);
  // The whole image centred and fitted in a Float32 [height, width, 3]
  // tensor ((v - 128) / 255), sampled from the image halved as often as the
  // scale allows; into `tensor` when given, none made without `makeTensor`.
  // The matrix is set to map tensor pixels to image pixels.  The mode is not
  // used.
  tessel::Tensor loadTensor(int width, int height, ScaleMode mode, nme::Matrix* matrix, bool makeTensor = true,
                            const tessel::Tensor& tensor = {});
  // The image halved `levels` times (each side (n + 1) / 2).
  nme::BitmapDataRef getDownscaled(int levels);
  // How often the transform's scale (times `factor`) can be halved and stay
  // at 1 or above.
  static int getDownScales(const tessel::Transform& t, double factor);
  // Full-image to `levels`-times-halved coordinates; none for 0 levels.
  static tessel::TransformRef getDownTransform(int levels);
  static tessel::TransformRef getDownMatrix(int levels) { return getDownTransform(levels); }
  // An 8-bit alpha mask of the halved size, the label rectangles drawn
  // through the transform.
  nme::BitmapDataRef getRectImage(int levels, const tessel::Transform* transform);
  // A mask of the halved size from the polygons of that type drawn through
  // the transform: solid 8-bit alpha for edge 0, else opaque grey rising
  // from 1 outside the outline to 255 inside over 2·edge + 1 pixels.
  nme::BitmapDataRef getPolyImage(int polygonType, int edge, int levels, const tessel::Transform* transform);

  // --- tree node ----------------------------------------------------------------------
  void close() override;
  void getSourceList(SourceList& list) override;
  void foreach(const SourceVisitor& onSource, const GroupVisitor& onGroup) override;
  void setPriority(double p) override { priority.store(p); }
  SourceRef asSource() override;

  // --- the image's annotations ------------------------------------------------------
  int sourceId() const override { return id(); }
  int sourceWidth() const override { return srcWidth.load(); }
  int sourceHeight() const override { return srcHeight.load(); }

  // --- the batch runner -------------------------------------------------------------
  std::string getName() const override { return name().value_or(""); }

  std::string toString() const { return "SourceInfo(" + name().value_or("null") + ")"; }

 private:
  // Resolves a stored path against the dataset's base folder.
  std::string resolve(const std::string& stored) const;
  void setDataRef(DataRef d);
  // Copies the size into the data on the owning thread (posted from others).
  void sizeIntoData();
  void saveCatalog(bool changed);
  // The loaded labels' count, status or class is not the summary last saved.
  bool labelsDifferFromSaved() const;
  // Label data made from `cocoRecords`, with the catalog's status and class.
  DataRef dataFromRecords(const hostrt::Dyn& entry) const;
  // The cached status and class into data whose damaged label file did not
  // give them.
  void takeWhatTheFileDidNotSay(Data& d) const;

  mutable std::recursive_mutex labelsMutex_;
  DataRef data_;
  // The data's status as last seen on the owning thread, for other threads.
  std::atomic<int> loadedStatus_{Data::StatusUnknown};
  // The catalog's last write took this source's values from labels that
  // differed from the summary last saved (labels held).
  bool catalogHoldsUnsaved_ = false;
};

}  // namespace pnd
