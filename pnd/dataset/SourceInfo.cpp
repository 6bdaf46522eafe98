/*
 * Ties one image to its labels, its thumbnail and the short summary (count, status, class) that
 * stands in while no labels are loaded. Labels come from a label file or from COCO records, are
 * synchronised with the source's size, depth and tray, and then refresh the summary; dropping them
 * falls back to that summary. The label pointer is reached under the lock from holdLabels, which
 * methods here take again while already holding it, so it has to stay re-entrant. Work that
 * reaches the catalog or watchers mostly comes after a method's own hold has ended. Data edits
 * that start on a worker, such as a new image size, are posted to the main thread.
 */
#include "pnd/dataset/SourceInfo.h"

#include <cmath>
#include <exception>
#include <filesystem>

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Number.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/GroupInfo.h"

namespace pnd {

namespace fs = std::filesystem;
using corvane::io::trace;

// --- process-wide settings ----------------------------------------------------

std::string SourceInfo::dataPathExt = ".pndi";
// Receives the resolved label path. It may throw: loadData turns that into whatever data it has,
// while checkLoadDataAsync and loadNewData let the exception through to their caller.
std::function<DataRef(const std::string&)> SourceInfo::dataFactory = &Data::fromJson;
// While this is empty, create gives new sources no thumbnail and queues none.
std::function<ThumbnailRef()> SourceInfo::thumbFactory;
// Below 0, countOf counts points, or polygons and text points; from 0 up it counts the polygons of
// that type.
int SourceInfo::countPolygonType = -1;

// Never destroyed: a source freed on a worker while the process ends still
// takes itself off the queues.
SourceQueues& SourceInfo::queues() {
  static SourceQueues& q = *new SourceQueues(SourceQueues::standard());
  return q;
}

// The queues are assigned through the reference, so the one object stays in place and references
// to it taken earlier remain valid.
void SourceInfo::resetStatics() {
  dataPathExt = ".pndi";
  dataFactory = &Data::fromJson;
  thumbFactory = nullptr;
  countPolygonType = -1;
  queues() = SourceQueues::standard();
}

namespace {

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The text without its last "."-separated piece, when it has more than one.
std::string withoutExtension(const std::string& s) {
  // Cuts at the last dot: "scan.v2.jpg" gives "scan.v2", and a name whose only dot comes first
  // gives an empty text.
  auto dot = s.rfind('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// A path from the root, or one on a drive: read as one, a name with a
// colon second could never be opened and its label file went to the
// program's working folder.
bool isAbsolute(const std::string& p) { return (!p.empty() && p[0] == '/') || startsWithDrive(p); }

// A field stored as null counts as absent, so the callers' fallbacks apply to it too.
bool present(const hostrt::Dyn& entry, std::string_view key) {
  return entry && !hostrt::getField(entry, key).isNull();
}

int intField(const hostrt::Dyn& entry, std::string_view key) {
  return nme::saturatingInt(hostrt::getFieldNumber(entry, key));
}

// Whether the entry stores a status worth keeping for an image without a
// label file: an unknown one (0) tells nothing, and no label file ever will.
bool storesKnownStatus(const hostrt::Dyn& entry) {
  return present(entry, "status") && intField(entry, "status") != Data::StatusUnknown;
}

OptString textField(const hostrt::Dyn& entry, std::string_view key) {
  hostrt::Dyn v = hostrt::getField(entry, key);
  if (v.isNull()) return std::nullopt;
  return hostrt::toText(v);
}

}  // namespace

// --- construction -------------------------------------------------------------------

SourceInfo::Layout SourceInfo::layout(const Args& args) {
  // Worked out before the object exists, because the base class needs the name and id in its
  // constructor. The image name decides folder and name when both paths are given: "a\b\c.jpg"
  // becomes "a/b/c.jpg", with dir "a/b" and name "c".
  Layout l;
  l.dataset = args.dataset ? args.dataset : Dataset::getDefault();
  if (args.imageName) l.imageName = slashes(*args.imageName);
  if (args.dataPath) l.dataPath = slashes(*args.dataPath);
  const std::string& path = l.imageName ? *l.imageName : l.dataPath.value_or("");
  auto slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  l.dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  l.name = withoutExtension(file);
  if (present(args.entry, "id")) l.id = intField(args.entry, "id");
  return l;
}

// Queueing happens here and not in the constructor, since the queues take a shared pointer and
// none exists until construction has finished.
SourceRef SourceInfo::create(const Args& args) {
  auto source = std::make_shared<SourceInfo>(Token{}, args);
  if (thumbFactory) {
    source->setThumbnail(thumbFactory());
    if (auto& q = queues().queueThumbnail) q(source);
  }
  // Labels read during construction have normally replaced the unknown status, so such a source is
  // not queued again. An empty data path means there is no file to read.
  if (source->defaultStatus.load() == Data::StatusUnknown && !source->dataPath.empty())
    if (auto& q = queues().queueLabels) q(source);
  return source;
}

SourceRef SourceInfo::fromDataPath(const std::string& path) {
  return create({.dataPath = path, .loadNow = true});
}

SourceInfo::SourceInfo(Token, const Args& args) : SourceInfo(args, layout(args)) {}

SourceInfo::SourceInfo(const Args& args, Layout l) : ItemInfo(l.dataset, args.parent, l.name, l.id) {
  construct(args, l);
}

SourceInfo::~SourceInfo() = default;

void SourceInfo::construct(const Args& args, Layout& l) {
  const hostrt::Dyn& entry = args.entry;
  if (entry) {
    defaultCount = intField(entry, "count");
    defaultImageClass = textField(entry, "imageClass");
    defaultStatus = intField(entry, "status");
    // Entries may carry the size under either pair of names; "srcWidth" and "srcHeight" win, each
    // checked separately.
    srcWidth = intField(entry, present(entry, "srcWidth") ? "srcWidth" : "width");
    srcHeight = intField(entry, present(entry, "srcHeight") ? "srcHeight" : "height");
    depth0 = hostrt::getFieldNumber(entry, "depth0");
    depth1 = hostrt::getFieldNumber(entry, "depth1");
    // A NaN would make every later comparison of the two depths false, so it becomes 0, and 0 to 0
    // reads as an unknown range.
    if (std::isnan(depth0)) depth0 = 0;
    if (std::isnan(depth1)) depth1 = 0;
    trayId = textField(entry, "trayId");
  }
  imagePath = args.imagePath;
  imageName = l.imageName;
  dir = l.dir;
  const std::string& n = *name();
  // A path given but empty means there is no label file; a path not given is derived from the
  // image. With the default extension, "a/b/c.jpg" gets "a/b/c.pndi".
  if (l.dataPath) {
    dataPath = *l.dataPath;
    // An image without a label file (a COCO image) counts as good, unless the
    // catalog stored a known status it had.
    if (dataPath.empty() && !storesKnownStatus(entry)) defaultStatus = Data::StatusGood;
  } else {
    dataPath = dir.empty() ? n + dataPathExt : dir + "/" + n + dataPathExt;
  }
  segsPath = dir.empty() ? n + ".segs" : dir + "/" + n + ".segs";

  // Records take precedence over loadNow. The entry is passed on so that a status or class stored
  // in the catalog overrides the converted one.
  if (args.annotations) {
    cocoRecords = args.annotations;
    DataRef d = dataFromRecords(entry);
    setDataRef(d);
    // The summary is what the records say, so it holds once the data is dropped.
    defaultStatus = d->status;
    defaultImageClass = d->imageClass;
    defaultCount = getCount();
  } else if (args.loadNow || !imageName) {
    // A failure is traced and the source is still built, so one bad label file does not stop a
    // whole catalog from loading.
    try {
      loadData();
    } catch (const std::exception& e) {
      trace(std::string("Error : ") + e.what());
    }
  }
  // Filled in after the load, so the synchronising done there does not write this derived name
  // over one the label file holds. "a/c.pndi" gives "a/c.jpg".
  if (!imageName) imageName = withoutExtension(dataPath) + ".jpg";
  priority.store(initialPriority);
}

// --- label data ---------------------------------------------------------------------

DataRef SourceInfo::data() const {
  const auto held = holdLabels();
  return data_;
}

void SourceInfo::setDataRef(DataRef d) {
  const auto held = holdLabels();
  // Keeps the copy of the status that other threads read. Dropping the data leaves it as it was,
  // which does no harm because get_status uses the summary when there is no data.
  if (d) loadedStatus_.store(d->status);
  data_ = std::move(d);
}

// True for "C:", "C:/x" and "C:\x", but not for "C:x", where the text after the colon does not
// start at a root.
bool startsWithDrive(std::string_view p) {
  const bool letter = !p.empty() && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  return letter && p.size() > 1 && p[1] == ':' && (p.size() == 2 || p[2] == '/' || p[2] == '\\');
}

std::string SourceInfo::resolve(const std::string& stored) const {
  if (isAbsolute(stored)) return stored;
  DatasetRef ds = dataset();
  // The parts are joined with nothing between them, so the separator must already be at the end of
  // baseDir.
  return (ds ? ds->baseDir : std::string()) + stored;
}

std::string SourceInfo::getImagePath() const {
  // An explicit image path is used as given, without the dataset's folder in front.
  if (imagePath) return *imagePath;
  return resolve(imageName.value_or(""));
}

// Empty stays empty instead of turning into the dataset's folder, so callers can test the result
// for "no label file".
std::string SourceInfo::getDataPath() const { return dataPath.empty() ? std::string() : resolve(dataPath); }

std::string SourceInfo::getSegsPath() const { return segsPath.empty() ? std::string() : resolve(segsPath); }

// A file that cannot be read gives the same null as a missing one; the trace is the one sign of
// the difference.
std::shared_ptr<Segs> SourceInfo::loadSegs() const {
  std::string path = getSegsPath();
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return nullptr;
  try {
    return std::make_shared<Segs>(path);
  } catch (const std::exception& e) {
    trace(std::string("Error loading segs:") + e.what());
  }
  return nullptr;
}

DataRef SourceInfo::dataFromRecords(const hostrt::Dyn& entry) const {
  DataRef d = Data::fromCoco(cocoRecords);
  // The catalog's status and class of a COCO image are kept through a round
  // trip; without them the converted data's own stand.
  if (!entry || storesKnownStatus(entry)) d->status = defaultStatus.load();
  if (!entry || present(entry, "imageClass")) d->imageClass = defaultImageClass;
  return d;
}

// Returns the held data or loads it. A factory that throws leaves no data, while a failure in the
// synchronising step leaves the data just read; in both cases the exception stops here and the UI
// is not updated.
DataRef SourceInfo::loadData() {
  {
    const auto held = holdLabels();
    if (data_) return data_;
    try {
      // A COCO image has no label file: its data comes back from the records
      // the catalog keeps for it.
      setDataRef(dataPath.empty() && cocoRecords ? dataFromRecords(nullptr) : dataFactory(getDataPath()));
      if (data_) syncData();
    } catch (...) {
      // The data stays as far as it got.
      return data_;
    }
  }
  // Comes after this method's own hold has ended. A caller that already holds the labels, such as
  // set_status, still holds them here.
  updateUi();
  return data();
}

void SourceInfo::reloadData() {
  setDataRef(nullptr);
  loadData();
}

DataRef SourceInfo::loadNewData() { return dataFactory(getDataPath()); }

// Differs from loadData in three ways: a missing file is not handed to the factory, exceptions
// reach the caller, and no watcher is called.
DataRef SourceInfo::checkLoadDataAsync(bool force) {
  const auto held = holdLabels();
  if (!data() && !dataPath.empty()) {
    std::string path = getDataPath();
    std::error_code ec;
    if (fs::exists(path, ec)) {
      setDataRef(dataFactory(path));
      DataRef d = data();
      // With force, a valid depth range of the source overwrites the file's range, and the file is
      // saved when the synchronising reports a change.
      if (d && syncData(force) && force) {
        trace("Update depth in data");
        d->save(path);
      }
    }
  }
  return data();
}

// Fills gaps on both sides, the source's value going to the data or the data's to the source. The
// result tells callers that something may need storing; taking a size or depth range from the data
// does not count towards it.
bool SourceInfo::syncData(bool force, bool keepSummary) {
  const auto held = holdLabels();
  DataRef d = data();
  if (!d) return false;
  bool changed = false;
  // One missing side replaces both, so the data's width and height come from the same source.
  if (d->srcWidth == 0 || d->srcHeight == 0) {
    d->srcWidth = srcWidth.load();
    d->srcHeight = srcHeight.load();
    changed = true;
  } else if (srcWidth.load() == 0 || srcHeight.load() == 0) {
    srcWidth = d->srcWidth;
    srcHeight = d->srcHeight;
  }
  // A range is valid when depth1 exceeds depth0. A source at 10 to 12 fills data at 0 to 0, but
  // replaces data at 9 to 11 only with force.
  if (depth1 > depth0 && (force || d->depth0 >= d->depth1)) {
    d->depth0 = depth0;
    d->depth1 = depth1;
    changed = true;
  } else if (depth0 >= depth1 && d->depth1 > d->depth0) {
    depth0 = d->depth0;
    depth1 = d->depth1;
  }
  if (!trayId && d->trayId) {
    trayId = d->trayId;
    changed = true;
  } else if (trayId && !d->trayId) {
    d->trayId = trayId;
    changed = true;
  }
  takeWhatTheFileDidNotSay(*d);
  // Must follow the step above, which can change the status, and precede get_status below, which
  // reads this copy on threads other than the main one.
  loadedStatus_.store(d->status);
  if (!keepSummary) {
    defaultStatus = get_status();
    int count = getCount();
    if (count != defaultCount) changed = true;
    defaultCount = count;
    defaultImageClass = d->imageClass;
  }
  if (imageName) d->imageName = imageName;
  return changed;
}

// Has to run before the summary is taken from the data, or the reader's defaults would replace the
// very values it restores from.
void SourceInfo::takeWhatTheFileDidNotSay(Data& d) const {
  // A known status and a class the catalog recorded stand where a damaged
  // label file could not say otherwise: the reader's defaults in their place
  // went to the catalog at its next write, and to the file written over it.
  if (d.statusUnread && defaultStatus.load() != Data::StatusUnknown) d.status = defaultStatus.load();
  if (d.imageClassUnread && defaultImageClass) d.imageClass = defaultImageClass;
  // Once only: what is set afterwards (a tag) is the user's.
  d.statusUnread = d.imageClassUnread = false;
}

// Labels already loaded win over a header. A null header turns an unknown status into unprocessed
// and leaves a known one alone.
void SourceInfo::setHeaderData(const DataRef& header) {
  {
    const auto held = holdLabels();
    if (data_) return;
    if (!header) {
      if (defaultStatus.load() != Data::StatusUnknown) return;
      defaultStatus = Data::StatusUnprocessed;
    } else {
      // The header stands in as the data for the summary only.
      setDataRef(header);
      syncData();
      setDataRef(nullptr);
    }
  }
  updateUi();
}

// Without force, data already held stays. With force, a null drops the data and the summary keeps
// its last values.
void SourceInfo::setData(const DataRef& d, bool force) {
  {
    const auto held = holdLabels();
    if (data_ && !force) return;
    setDataRef(d);
    if (d) syncData();
  }
  updateUi();
}

void SourceInfo::saveCatalog(bool changed) {
  DatasetRef ds = dataset();
  if (ds) ds->saveAfterStore(changed);
}

// Without loaded data each getter answers the summary itself, so the result is then false.
bool SourceInfo::labelsDifferFromSaved() const {
  const auto held = holdLabels();
  return getCount() != defaultCount || get_status() != defaultStatus.load() || getImageClass() != defaultImageClass;
}

void SourceInfo::clearData() {
  auto held = holdLabels();
  // Has to be found before the data is dropped, because afterwards there is nothing left to
  // compare with the summary.
  const bool changed = labelsDifferFromSaved() || catalogHoldsUnsaved_;
  setDataRef(nullptr);
  held.unlock();
  saveCatalog(changed);
  // The tile showed the dropped labels (a status set in passing, a count
  // drawn meanwhile): it shows the saved values again.
  if (nme::isMainThread()) fireWatcher();
}

// The label file may lie elsewhere than the image, as dir follows the image name: "img/a.jpg" with
// labels in "lab/a.pndi" has dir "img". Errors are not reported here.
void SourceInfo::makeLabelFolder() const {
  std::error_code ec;
  const fs::path folder = fs::path(getDataPath()).parent_path();
  if (!folder.empty() && !fs::exists(folder, ec)) fs::create_directories(folder, ec);
}

bool SourceInfo::saveData(bool withCatalog) {
  return saveData([this, withCatalog](bool changed) {
    if (withCatalog) saveCatalog(changed);
  });
}

// Writes the file first, then the summary, then runs the catalog step. If the file cannot be
// written it returns false with the summary unchanged and the step not run. With no label path or
// no data there is nothing to write, and the rest still runs.
bool SourceInfo::saveData(const std::function<void(bool changed)>& catalogStep) {
  auto held = holdLabels();
  DataRef d = data();
  if (!dataPath.empty() && d) {
    std::error_code ec;
    std::string folder = resolve(dir);
    if (!dir.empty() && !fs::exists(folder, ec)) fs::create_directories(folder, ec);
    makeLabelFolder();
    bool ok = d->save(getDataPath(), std::nullopt, [](const std::string& error) { trace(error); });
    if (!ok) return false;
  }
  const bool changed = keepSavedSummary();
  // The catalog step runs without this method's hold on the labels, so other threads can reach
  // them during a slow write.
  held.unlock();
  if (catalogStep) catalogStep(changed);
  return true;
}

// Makes the current labels the saved state that clearData falls back to, and tells whether that
// changed anything the catalog records.
bool SourceInfo::keepSavedSummary() {
  const auto held = holdLabels();
  const bool changed = labelsDifferFromSaved();
  if (changed) {
    defaultCount = getCount();
    defaultStatus = get_status();
    defaultImageClass = getImageClass();
  }
  return changed;
}

void SourceInfo::onImport(bool keepExistingFile) {
  const auto held = holdLabels();
  DataRef d = loadData();
  if (!d) return;
  std::string path = getDataPath();
  set_status(Data::StatusGood);
  std::error_code ec;
  // The existing file stays untouched while the summary takes the imported values. The imported
  // data is then dropped, so the next load reads the file.
  if (keepExistingFile && !path.empty() && fs::exists(path, ec)) {
    trace("onImport - keeping existing file " + path);
    defaultCount = getCount();
    defaultImageClass = d->imageClass;
    defaultStatus = get_status();
    setDataRef(nullptr);
  } else {
    saveData(false);
  }
}

// --- status, use, counts, texts ------------------------------------------------------

int SourceInfo::get_status() const {
  const auto held = holdLabels();
  DataRef d = data();
  if (!d) return defaultStatus.load();
  // Label data is owned by the main thread; other threads read the status it
  // had when the source last looked.
  return nme::isMainThread() ? d->status : loadedStatus_.load();
}

// Loads the labels if needed. When none can be had nothing is stored, yet the given status is
// still returned.
int SourceInfo::set_status(int status) {
  {
    const auto held = holdLabels();
    if (DataRef d = loadData()) {
      d->status = status;
      loadedStatus_.store(status);
    }
  }
  updateUi();
  return status;
}

// The status outranks the stored use: bad or missing data is ignored, and unverified or unknown
// data has an unknown use whatever was set.
int SourceInfo::get_use() const {
  const auto held = holdLabels();
  DataRef d = data();
  if (!d || d->status == Data::StatusBad) return Data::UseIgnore;
  if (d->status == Data::StatusUnverified || d->status == Data::StatusUnknown) return Data::UseUnknown;
  return d->use;
}

int SourceInfo::set_use(int use) {
  {
    const auto held = holdLabels();
    if (DataRef d = loadData()) d->use = use;
  }
  updateUi();
  return use;
}

bool SourceInfo::isUnverified() const {
  const auto held = holdLabels();
  DataRef d = data();
  return d && (d->status == Data::StatusUnverified || d->status == Data::StatusBad);
}

bool SourceInfo::hasValidUsage() {
  const auto held = holdLabels();
  // Without this, get_use would answer "ignore" for a source whose labels are not loaded yet.
  loadData();
  int use = get_use();
  return use != Data::UseUnknown && use != Data::UseIgnore;
}

int SourceInfo::getCount() const {
  const auto held = holdLabels();
  DataRef d = data();
  return d ? countOf(*d) : defaultCount;
}

// With no polygon type chosen, a point list, even an empty one, decides the count. Five points
// with three inside the main circle give 3. Without a point list, polygons and text points are
// added up.
int SourceInfo::countOf(const Data& d) {
  if (countPolygonType < 0) {
    if (d.points) {
      CircleRef circle = d.get_mainCircle();
      if (!circle) return static_cast<int>(d.points->size());
      int inside = 0;
      for (const auto& p : *d.points)
        if (p && circle->contains(*p)) ++inside;
      return inside;
    }
    return static_cast<int>((d.polys ? d.polys->size() : 0) + (d.textPoints ? d.textPoints->size() : 0));
  }
  // For type 1, types 1, 2, 1 give 2; data without a type list gives 0.
  int n = 0;
  if (d.polyTypes)
    for (int t : *d.polyTypes)
      if (t == countPolygonType) ++n;
  return n;
}

OptString SourceInfo::getImageClass() const {
  const auto held = holdLabels();
  DataRef d = data();
  return d ? d->imageClass : defaultImageClass;
}

// Sets the summary as well, so the class survives dropping the labels and is no longer a
// difference from the saved state.
void SourceInfo::setImageClass(const OptString& imageClass) {
  const auto held = holdLabels();
  if (DataRef d = data()) d->imageClass = imageClass;
  defaultImageClass = imageClass;
}

void SourceInfo::setDepth(double d0, double d1) {
  {
    const auto held = holdLabels();
    depth0 = d0;
    depth1 = d1;
    if (DataRef d = data()) {
      d->depth0 = d0;
      d->depth1 = d1;
    }
  }
  updateUi();
}

std::string SourceInfo::getDepthText() const {
  const auto held = holdLabels();
  // Written as a negation so that NaN depths are "unknown" too, along with empty and reversed
  // ranges.
  if (!(depth0 < depth1)) return "unknown";
  // Rounds to tenths: 1.26 becomes 12.6, then 13.1, is cut to 13 and gives 1.3.
  auto tenth = [](double d) { return std::trunc(d * 10 + 0.5) * 0.1; };
  return nme::formatNumber(tenth(depth0)) + " .. " + nme::formatNumber(tenth(depth1));
}

std::string SourceInfo::get_subtitle() const {
  return (countPolygonType == 1 ? "rows:" : "count:") + std::to_string(getCount());
}

std::vector<std::string> SourceInfo::getReport() const {
  int status = get_status();
  // A status outside the table of names is shown as its number.
  std::string statusName = status >= 0 && status < static_cast<int>(Data::statusNames.size())
                               ? std::string(Data::statusNames[static_cast<size_t>(status)])
                               : std::to_string(status);
  return {name().value_or(""), dir, statusName, std::to_string(getCount())};
}

void SourceInfo::updateUi() {
  if (DatasetRef ds = dataset()) ds->setDirty();
  // Watchers touch display objects: only the main thread calls them.
  if (nme::isMainThread()) fireWatcher();
}

void SourceInfo::sizeIntoData() {
  const auto held = holdLabels();
  if (DataRef d = data()) {
    d->srcWidth = srcWidth.load();
    d->srcHeight = srcHeight.load();
  }
}

// The source's own size is set at once on the calling thread; the copy in the labels follows on
// the main thread.
void SourceInfo::setImageSizeAsync(int width, int height) {
  if (width == srcWidth.load() && height == srcHeight.load()) return;
  srcWidth = width;
  srcHeight = height;
  if (data()) {
    if (nme::isMainThread()) {
      sizeIntoData();
    } else {
      // The source may be gone by the time the main thread gets to this, so the task does not keep
      // it alive. It copies the size current at that moment, not the one passed here.
      std::weak_ptr<ItemInfo> weak = weak_from_this();
      nme::runOnMainThread([weak] {
        if (auto self = std::static_pointer_cast<SourceInfo>(weak.lock())) self->sizeIntoData();
      });
    }
  }
  if (DatasetRef ds = dataset()) ds->setDirty();
}

// Calls the watcher without checking the thread, so it belongs on the main thread. The watcher is
// called even when there is no bitmap.
void SourceInfo::setThumb(const nme::BitmapDataRef& bitmap) {
  if (ThumbnailRef t = thumb(); t && bitmap) t->fill(*bitmap);
  fireWatcher();
}

nme::BitmapDataRef SourceInfo::loadImage(int width, int height, ScaleMode mode) {
  return loadImage(width, height, mode, nullptr, nullptr);
}

nme::BitmapDataRef SourceInfo::loadImage(int width, int height, ScaleMode mode, nme::Matrix* matrix,
                                         const std::function<nme::BitmapDataRef()>& fullImage) {
  DatasetRef ds = dataset();
  if (!ds) return nullptr;
  nme::BitmapDataRef result = ds->loadImage(*this, width, height, mode, matrix, fullImage);
  // A request for 0 by 0 returns the full image, whose size is the source's true size. Results of
  // other requests are fitted and must not be recorded.
  if (width == 0 && height == 0 && result) {
    srcWidth = result->width();
    srcHeight = result->height();
    if (data()) {
      // The labels loaded may be the open image's with edits not saved yet
      // (its photograph read again after it changed on disk, or by an
      // export): the summary keeps what was saved, which a discard falls
      // back to and the catalog records.
      auto apply = [](SourceInfo& s) {
        if (s.syncData(false, true))
          if (DatasetRef d = s.dataset()) d->setDirty();
      };
      if (nme::isMainThread()) {
        apply(*this);
      } else {
        std::weak_ptr<ItemInfo> weak = weak_from_this();
        nme::runOnMainThread([weak, apply] {
          if (auto self = std::static_pointer_cast<SourceInfo>(weak.lock())) apply(*self);
        });
      }
    }
  }
  return result;
}

// --- tree node ------------------------------------------------------------------------

void SourceInfo::close() {
  // Mirrors create, which queues sources of unknown status for label reading.
  if (get_status() == Data::StatusUnknown)
    if (auto& q = queues().dropLabels) q(this);
  if (ThumbnailRef t = thumb()) {
    if (auto& q = queues().dropThumbnail) q(this);
    t->drop();
    setThumbnail(nullptr);
  }
}

void SourceInfo::getSourceList(SourceList& list) { list.push_back(asSource()); }

void SourceInfo::foreach(const SourceVisitor& onSource, const GroupVisitor&) {
  if (onSource) onSource(asSource());
}

// Needs an owning shared pointer, which create provides; calling it from the constructor or
// destructor would throw.
SourceRef SourceInfo::asSource() { return std::static_pointer_cast<SourceInfo>(shared_from_this()); }

}  // namespace pnd
