/*
 * Ties a catalog path to a base folder, a tree of groups and sources, and the state derived from
 * them. `create` builds the object in two steps: the constructor only resolves the path, then
 * `init` makes the root, the image loader and the flat list. The tree is the master copy;
 * `flatSources` is a list that `update` rebuilds from it, so it has to run after the tree is
 * changed directly. A rescan goes through `clearFiles`, which sets labels or summaries aside
 * before closing the old tree and putting an empty root in its place. Once `close` has dropped the
 * root, lookups find nothing and adding throws.
 */
#include "pnd/dataset/Dataset.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Number.h"
#include "platform/nme/Sys.h"
#include "pnd/dataset/RemoteHandler.h"
#include "pnd/geom/CMap.h"

namespace pnd {

namespace fs = std::filesystem;
using corvane::io::trace;

namespace {

// A null borehole gives a group without a name. The downloader is accepted to fit the factory's
// signature and is not used.
GroupRef defaultCoreGroup(const DatasetRef& dataset, const GroupRef& parent, const BoreholeRef& borehole,
                          const DownloaderRef&) {
  return GroupInfo::create(dataset, parent, borehole ? OptString(borehole->name) : std::nullopt, nullptr,
                           "borehole");
}

// Sources made on catalog and scan workers may ask for the default dataset,
// so neither the slot nor its lock is destroyed while the process ends.
DatasetRef& defaultDatasetSlot() {
  static DatasetRef& slot = *new DatasetRef;
  return slot;
}

std::mutex& defaultDatasetMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// Splits at both kinds of slash and keeps empty parts, so "a\b//c" gives "a", "b", "", "c". The
// result has at least one part, even for an empty path, which the constructor relies on when it
// takes `parts.size() - 1`.
std::vector<std::string> splitSlashes(const std::string& path) {
  std::vector<std::string> parts{std::string()};
  for (char c : path) {
    if (c == '/' || c == '\\')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// Joins the first `count` parts with forward slashes; `count` must not exceed the number of parts.
// Joining all the parts that `splitSlashes` gave turns backslashes into forward slashes and
// changes nothing else.
std::string join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::function<void(Dataset&)> Dataset::onDirty;
ImageLoaderFactory Dataset::imageLoaderFactory = &RemoteHandlerLocal::make;
CoreGroupFactory Dataset::coreGroupFactory = &defaultCoreGroup;

// Never destroyed: catalog workers may still reach it while the process ends.
CatalogSeams& Dataset::catalogSeams() {
  static CatalogSeams& seams = *new CatalogSeams(CatalogSeams::standard());
  return seams;
}

void Dataset::resetStatics() {
  onDirty = nullptr;
  catalogSeams() = CatalogSeams::standard();
  imageLoaderFactory = &RemoteHandlerLocal::make;
  coreGroupFactory = &defaultCoreGroup;
  // Taken only for the slot; the settings above are written without a lock. Whoever still holds
  // the old default dataset keeps it alive, and the next `getDefault` makes a new one.
  std::lock_guard<std::mutex> lock(defaultDatasetMutex());
  defaultDatasetSlot() = nullptr;
}

// --- construction -------------------------------------------------------------------

DatasetRef Dataset::create(const OptString& path, const std::optional<std::vector<std::string>>& images,
                           bool makeCacheDir) {
  auto ds = std::make_shared<Dataset>(Token{}, path, makeCacheDir);
  ds->init(images, makeCacheDir);
  return ds;
}

DatasetRef Dataset::getDefault() {
  std::lock_guard<std::mutex> lock(defaultDatasetMutex());
  DatasetRef& slot = defaultDatasetSlot();
  // The lock is held while the dataset is built, so two threads cannot each make one. Nothing that
  // `create` runs, the image loader factory included, may call `getDefault`, because the mutex is
  // not recursive.
  if (!slot) slot = create(std::string(), std::nullopt, false);
  return slot;
}

// Sorts the path into one of three cases. An existing folder becomes `baseDir` and leaves no
// filename; "cat.json" keeps its name with an empty `baseDir`; "data\cat.json" becomes
// "data/cat.json" with `baseDir` "data/". For "/cat.json" the parts are "" and "cat.json", so
// `baseDir` is "/". A null path leaves both unset.
Dataset::Dataset(Token, const OptString& path, bool) : filename(path) {
  if (!path) return;
  std::vector<std::string> parts = splitSlashes(*path);
  std::error_code ec;
  std::string forward = join(parts, parts.size());
  // With the error code form, a path that cannot be examined counts as no folder instead of
  // throwing.
  if (!forward.empty() && fs::is_directory(forward, ec)) {
    baseDir = forward + "/";
    filename = std::nullopt;
  } else if (parts.size() < 2) {
    baseDir = "";
  } else {
    filename = forward;
    baseDir = join(parts, parts.size() - 1) + "/";
  }
}

// Kept apart from the constructor because `shared_from_this` and `weak_from_this` work only once a
// shared pointer owns the object. `cacheDir` has to be set before `getRemoteHandler`, which passes
// it to the loader and then keeps that loader.
void Dataset::init(const std::optional<std::vector<std::string>>& images, bool makeCacheDir) {
  if (makeCacheDir) {
    cacheDir = defaultCacheDir;
    std::string path = getCacheDir();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      fs::create_directory(path, ec);
      // A cache folder that cannot be made is only traced; `cacheDir` stays set and construction
      // goes on.
      if (ec) trace("Could not create cacheDir:" + ec.message());
    }
  }
  root = makeRoot();
  if (images) {
    auto self = shared_from_this();
    for (const auto& image : *images) root->add(SourceInfo::create({.dataset = self, .parent = root, .imageName = image}));
  }
  getRemoteHandler();
  update();
}

GroupRef Dataset::makeRoot(int id) {
  GroupRef r = GroupInfo::create(nullptr, nullptr, std::nullopt, nullptr, std::nullopt, id);
  // The dataset owns the root, and the root owns this callback: a strong pointer here would form a
  // cycle and neither would be freed.
  std::weak_ptr<Dataset> weak = weak_from_this();
  r->setWatcher(this, [weak] {
    if (auto ds = weak.lock()) ds->onTreeChanged();
  });
  return r;
}

// --- observers ----------------------------------------------------------------------

void Dataset::addObserver(const void* owner, std::function<void()> callback) {
  observers_.push_back(Watcher{owner, std::move(callback)});
}

void Dataset::removeObserver(const void* owner) {
  for (auto it = observers_.begin(); it != observers_.end(); ++it)
    if (it->owner == owner) {
      observers_.erase(it);
      // Erasing invalidates the iterator, so the loop must end here. An owner that added several
      // observers has to call once for each.
      return;
    }
}

void Dataset::onTreeChanged() {
  // Working on the copy also means that an observer removed during the round is still called in
  // that round.
  auto list = observers_;  // an observer may add or remove observers
  for (const auto& o : list)
    if (o) o.callback();
}

// --- lookups ----------------------------------------------------------------------------

SourceRef Dataset::findSource(const OptString& id) const { return root ? root->findSource(id) : nullptr; }

ItemRef Dataset::findItem(const OptString& name) const {
  ItemRef found;
  if (!root) return found;
  root->foreach(
      [&](const SourceRef& s) {
        if (s->name() == name) found = s;
      },
      [&](const GroupRef& g) {
        if (g->name() == name) found = g;
      });
  return found;
}

OptString Dataset::getId(const SourceInfo& source) const {
  OptString id = root ? root->getId(source) : std::nullopt;
  return id ? id : source.name();
}

std::string Dataset::toString() const { return "Dataset(" + baseDir + "," + remote.toString() + ")"; }

// --- images -------------------------------------------------------------------------------

nme::BitmapDataRef Dataset::loadImage(SourceInfo& source, int width, int height, ScaleMode mode,
                                      nme::Matrix* matrix, const std::function<nme::BitmapDataRef()>& fullImage) {
  ImageLoaderRef loader = getRemoteHandler();
  return loader ? loader->loadImage(source, width, height, mode, matrix, fullImage) : nullptr;
}

std::string Dataset::getCacheDir() const {
  if (!cacheDir) return std::string();
  // A bare catalog name has no base folder: its cache folder is in the
  // current folder, never at the root of the file system.
  return baseDir.empty() ? *cacheDir : baseDir + "/" + *cacheDir;
}

std::string Dataset::getDhdTileDir(const OptString& name) const {
  std::string tiles = getCacheDir() + "/tiles/";
  if (!name) return tiles;
  return tiles + (downloader ? downloader->nameToId(*name) : *name);
}

ImageLoaderRef Dataset::getRemoteHandler() {
  // The loader is made on first use and kept, so a later change of the factory does not reach a
  // dataset that already has one.
  if (!remoteHandler_ && imageLoaderFactory) remoteHandler_ = imageLoaderFactory(baseDir, cacheDir, downloader);
  return remoteHandler_;
}

// --- changes --------------------------------------------------------------------------------

void Dataset::setDirty() {
  // The exchange lets just one of several racing callers see the old false value, so only that one
  // goes on to announce the change.
  if (dirty_.exchange(true)) return;
  if (nme::isMainThread()) {
    if (onDirty) onDirty(*this);
    return;
  }
  // The task may run after the last owner has let go of the dataset; the weak pointer neither
  // prolongs its life nor leaves the task with a dangling one. `onDirty` is likewise looked up
  // when the task runs, not now.
  std::weak_ptr<Dataset> weak = weak_from_this();
  nme::runOnMainThread([weak] {
    auto ds = weak.lock();
    if (ds && onDirty) onDirty(*ds);
  });
}

void Dataset::clearFiles() {
  // Sets the flag directly, so `onDirty` does not run here, and `setDirty` stays silent until the
  // flag is cleared.
  dirty_.store(true);
  // A tree an earlier scan left unfinished (stopped partway by this rescan,
  // or its folder could not be listed) holds only some of the photographs:
  // what was kept for the others is kept on.  Dropped, the rescan after it
  // lost them: a COCO catalog's labels, the label file a native catalog
  // named elsewhere, the status of an image whose label file is damaged.
  const bool partial = scanUnfinished_;
  KeptLabels earlier;
  if (partial) earlier.keepAlso(std::move(keptLabels));
  // The earlier labels were moved aside above when the last scan was unfinished. After a finished
  // scan they are dropped here, as the tree then stands for the whole catalog.
  keptLabels.clear();
  // The rescan's sources take allocated ids, and an image written under the
  // id an unlisted image's annotations name gets them at the next open.
  if (cocoFormat) ItemInfo::reserveIdsBelow(strayIdEnd());
  if (cocoFormat) {
    keptLabels.keepFrom(root);
    keptLabels.keepAlso(std::move(earlier));
  }
  keptSummaries = cocoFormat ? nullptr : KeptSummaries::of(root, partial ? keptSummaries : nullptr);
  // Everything to be kept has to be taken from the old tree before this. The ids reserved above
  // must also come first, since `makeRoot` allocates one for the new root.
  if (root) root->close();
  root = makeRoot();
  flatSources.clear();
}

void Dataset::addBoreholes(const DownloaderRef& d) {
  // Both checks come before any change, so a throw leaves the dataset as it was.
  if (!d || !d->boreholes) throw std::logic_error("addBoreholes - the borehole list has not been fetched");
  if (!root) throw std::logic_error("addBoreholes - the dataset is closed");
  downloader = d;
  // Drops the loader made with the old downloader; the next `getRemoteHandler` makes one with the
  // new.
  remoteHandler_ = nullptr;
  auto self = shared_from_this();
  for (const auto& borehole : *d->boreholes) root->add(coreGroupFactory(self, root, borehole, d));
}

// --- categories ------------------------------------------------------------------------------

std::optional<CategoryIdMap> Dataset::setCategories(const hostrt::Dyn& list, bool* skipped) {
  auto* entries = hostrt::as<hostrt::ArrayValue>(list);
  if (!entries) {
    categories = std::nullopt;
    return std::nullopt;
  }
  CategoryIdMap idMap;
  idMap.set(0, 0);
  categories = LabelInfoList{LabelInfo::make("Background", LabelType::LabelNone, 0, 0)};
  int n = entries->length();
  // One colour per entry is enough: `index` grows by at most one per entry, so `index - 1` never
  // passes `i`.
  std::vector<uint32_t> palette = CMap::randPalette(n);
  int index = 1;
  for (int i = 0; i < n; ++i) {
    hostrt::Dyn entry = entries->at(i);
    // An entry that is no record, or an id that is no number, names no
    // category id: read as 0 it took the background's place.
    if (!hostrt::as<hostrt::ObjectValue>(entry)) {
      trace("setCategories - skipping category entry of the wrong kind: " + hostrt::toText(entry));
      if (skipped) *skipped = true;
      continue;
    }
    std::string name = hostrt::toText(hostrt::getField(entry, "name"));
    hostrt::Dyn idValue = hostrt::getField(entry, "id");
    const bool idIsNumber = idValue.type() == htInt || idValue.type() == htFloat;
    // A null id counts as 0, and one that is no number becomes -1 so that the next test rejects
    // it.
    double id = idValue.isNull() ? 0.0 : idIsNumber ? hostrt::toNumber(idValue) : -1.0;
    // Written as `!(id >= 0)` so that NaN is rejected too. The upper limit lies below 2 to the
    // power 53, where a double still holds each whole number exactly and the cast to `long long`
    // cannot overflow.
    if (!(id >= 0) || id != std::floor(id) || id > 9.0e15) {
      trace("setCategories - skipping category " + name + " with id " + hostrt::toText(idValue));
      if (skipped) *skipped = true;
      continue;
    }
    auto catalogId = static_cast<long long>(id);
    if (name == "Background") {
      idMap.set(catalogId, 0);
      continue;
    }
    // A colour that is no number reads as none given.
    hostrt::Dyn col = hostrt::getField(entry, "col");
    const bool colIsNumber = col.type() == htInt || col.type() == htFloat;
    int colour = colIsNumber ? nme::saturatingInt(hostrt::toNumber(col))
                             : static_cast<int>(palette[static_cast<size_t>(index - 1)]);
    categories->push_back(LabelInfo::make(name, LabelType::LabelPoly, colour, index));
    idMap.set(catalogId, index);
    ++index;
  }
  return idMap;
}

hostrt::Dyn Dataset::getCategories() const {
  hostrt::Dyn list = hostrt::makeArray();
  if (!categories) return list;
  auto* out = hostrt::as<hostrt::ArrayValue>(list);
  for (const auto& c : *categories) {
    if (!c || c->type != LabelType::LabelPoly) continue;
    hostrt::Dyn record = hostrt::makeObject();
    hostrt::setField(record, "id", hostrt::makeInt(c->id));
    hostrt::setField(record, "col", hostrt::makeInt(c->colour));
    hostrt::setField(record, "name", hostrt::makeString(c->name));
    out->push(record);
  }
  return list;
}

// --- the sources ------------------------------------------------------------------------------

void Dataset::addSource(const SourceRef& source) {
  if (!root) throw std::logic_error("addSource - the dataset is closed");
  root->add(source);
  // Appended at the end, whatever the sort order; `update` puts the list in order.
  flatSources.push_back(source);
}

void Dataset::update() {
  flatSources.clear();
  if (!root) return;
  root->sort();
  // Each group has to be sorted before its children are visited, or the flat list would follow
  // their old order.
  root->foreach([this](const SourceRef& s) { flatSources.push_back(s); }, [](const GroupRef& g) { g->sort(); });
}

void Dataset::foreach(const SourceVisitor& onSource, const GroupVisitor& onGroup) const {
  if (!root) return;
  // The copy lets a visitor add or remove direct children of the root without upsetting this loop.
  auto children = root->children;
  for (const auto& child : children) child->foreach(onSource, onGroup);
}

void Dataset::matchDepths() {
  foreach(
      [](const SourceRef& s) {
        // Equal depths mean that no range is known. Such a source with tray id "T1" takes 10 to 12
        // from the first "T1" with that range in another group under the same grandparent. Sources
        // directly under the root have no grandparent and are left alone.
        if (s->depth0 != s->depth1 || !s->trayId || s->trayId->empty()) return;
        GroupRef parent = s->parent();
        GroupRef grand = parent ? parent->parent() : nullptr;
        if (!grand) return;
        for (const auto& sibling : grand->children) {
          GroupRef g = sibling->asGroup();
          if (!g || g == parent) continue;
          for (const auto& child : g->children) {
            SourceRef other = child->asSource();
            if (other && other->trayId == s->trayId && other->depth0 != other->depth1) {
              s->setDepth(other->depth0, other->depth1);
              return;
            }
          }
        }
      },
      nullptr);
}

void Dataset::close() {
  // Must come before the root is dropped, because the catalog is written from the tree.
  saveIfDirty(false);
  if (root) root->close();
  root = nullptr;
}

SourceList Dataset::getTrainingSet(bool verifiedOnly, double percent) const {
  SourceList out;
  if (root) collectTrainingSet(root, verifiedOnly, percent, out);
  return out;
}

// The percentage applies to each group's own sources; nested groups are handled by the recursion
// and do not count towards `n`.
void Dataset::collectTrainingSet(const GroupRef& group, bool verifiedOnly, double percent, SourceList& out) const {
  bool pooled = percent > 0 && verifiedOnly;
  SourceList pool;
  int n = 0;
  for (const auto& child : group->children) {
    if (GroupRef g = child->asGroup()) {
      collectTrainingSet(g, verifiedOnly, percent, out);
      continue;
    }
    SourceRef s = child->asSource();
    if (!s) continue;
    ++n;
    if (!verifiedOnly || s->get_status() == Data::StatusGood)
      out.push_back(s);
    else if (pooled)
      pool.push_back(s);
  }
  if (!pooled || pool.empty() || n == 0) return;
  // Every source not in the pool is a good one already taken. With 10 sources, 2 of them good, and
  // 50 percent, `have` is 2 and `want` is 5, so three are drawn.
  int have = n - static_cast<int>(pool.size());
  int want = static_cast<int>(n * percent / 100 + 0.5);
  // A small group still gets one source: 3 sources at 10 percent round to 0, which is raised to 1.
  if (want <= 0) want = 1;
  trace(" have " + std::to_string(have) + " / " + std::to_string(want) + " / " + std::to_string(n));
  // `have` stays fixed while `want` counts down to it. Each pick leaves the pool, so no source is
  // drawn twice, and an empty pool ends the loop when the percentage is over 100.
  while (have < want && !pool.empty()) {
    auto pick = static_cast<size_t>(nme::Random::next() * static_cast<double>(pool.size()));
    if (pick >= pool.size()) pick = pool.size() - 1;
    out.push_back(pool[pick]);
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
    --want;
  }
}

}  // namespace pnd
