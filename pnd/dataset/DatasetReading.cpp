// Reading a dataset's catalog: the remote, the cache folder, the categories
// and the tree, built on a worker behind the shell's progress dialog, or on
// the calling thread without a shell.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "platform/io/Trace.h"
#include "platform/json/Json.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "platform/nme/Thread.h"
#include "pnd/dataset/CatalogKeys.h"
#include "pnd/dataset/Dataset.h"

namespace pnd {

using corvane::io::trace;
using hostrt::Dyn;

namespace {

hostrt::ObjectValue* record(const Dyn& v) { return hostrt::as<hostrt::ObjectValue>(v); }
hostrt::ArrayValue* list(const Dyn& v) { return hostrt::as<hostrt::ArrayValue>(v); }

Dyn member(const Dyn& v, int key) {
  auto* o = record(v);
  return o ? o->get(key) : Dyn();
}

bool isText(const Dyn& v) { return v.type() == htString; }

// A member that should be a list, a record or a text and is something else
// is read as missing; the first such member of a read is traced.  So is a
// text holding a NUL character: the names and paths the texts give reach
// the system only as far as it, so the name would stand for another file.
class KindCheck {
 public:
  Dyn list(const Dyn& v, const char* what) { return check(v, pnd::list(v) != nullptr, what); }
  Dyn record(const Dyn& v, const char* what) { return check(v, pnd::record(v) != nullptr, what); }
  OptString text(const Dyn& v, const char* what) {
    if (check(v, isText(v), what).isNull()) return std::nullopt;
    std::string t = hostrt::toText(v);
    if (t.find('\0') != std::string::npos) {
      warn(std::string("Catalog - ignoring ") + what + " holding a NUL character");
      return std::nullopt;
    }
    return t;
  }
  // Whether anything of the wrong kind was met.
  bool met() const { return warned_.load() || nul_.load(); }

 private:
  Dyn check(const Dyn& v, bool right, const char* what) {
    if (v.isNull() || right) return v;
    if (!warned_.exchange(true)) trace(std::string("Catalog - ignoring ") + what + " of the wrong kind");
    return nullptr;
  }
  void warn(const std::string& line) {
    if (!nul_.exchange(true)) trace(line);
  }
  std::atomic<bool> warned_{false};
  std::atomic<bool> nul_{false};
};

bool isGroupType(const Dyn& type) {
  if (!isText(type)) return false;
  const std::string& t = hostrt::as<hostrt::StringValue>(type)->text;
  return t == "group" || t == "drillhole" || t == "drillhole_variation";
}

bool isBoreholeEntry(const Dyn& entry) {
  Dyn type = member(entry, catalogKeys().type);
  return isText(type) && hostrt::as<hostrt::StringValue>(type)->text == "borehole";
}

// An integer-valued number as a key; none for anything else.
std::optional<long long> integerKey(const Dyn& v) {
  if (v.type() != htInt && v.type() != htFloat) return std::nullopt;
  double d = hostrt::toNumber(v);
  if (!(std::fabs(d) < 9.0e15) || d != std::floor(d)) return std::nullopt;
  return static_cast<long long>(d);
}

// The "id"s of the image entries, through groups.
void collectImageIds(const Dyn& entries, std::unordered_set<long long>& ids, int depth = 0) {
  auto* l = list(entries);
  if (!l || depth > corvane::json::kMaxDepth) return;
  const CatalogKeys& k = catalogKeys();
  for (int i = 0; i < l->length(); ++i) {
    Dyn e = l->at(i);
    if (isGroupType(member(e, k.type))) {
      collectImageIds(member(e, k.files), ids, depth + 1);
    } else if (auto id = integerKey(member(e, k.id))) {
      ids.insert(*id);
    }
  }
}

// A copy of the record with "id" set.
Dyn withId(const Dyn& entry, int id) {
  Dyn copy = hostrt::makeObject();
  auto& o = *hostrt::as<hostrt::ObjectValue>(copy);
  o.fields = record(entry)->fields;
  o.set(catalogKeys().id, hostrt::makeInt(id));
  return copy;
}

Remote readRemote(const Dyn& r, KindCheck& kinds) {
  const CatalogKeys& k = catalogKeys();
  Dyn type = member(r, k.type);
  std::string t = isText(type) ? hostrt::toText(type) : std::string();
  if (t == "aws")
    return Remote::Aws(kinds.text(member(r, k.awsKeyId), "a key id").value_or(""),
                       kinds.text(member(r, k.awsSecret), "a secret").value_or(""));
  if (t == "local") return Remote::LocalDir();
  if (t == "network") return Remote::NetworkDir(kinds.text(member(r, k.dir), "a folder").value_or(""));
  throw std::runtime_error("Unkown remote:" + hostrt::toText(type));
}

}  // namespace

struct Dataset::ReadState {
  KindCheck kinds;
  // The COCO image ids whose annotations went to a source of this read.
  std::unordered_set<long long> annotated;
  std::unordered_set<long long> repeated;
  // An entry was passed over (no image named, a borehole group); with the
  // members of the wrong kind, what the tree leaves out of the catalog.
  std::atomic<bool> skipped{false};
  bool leftOut() const { return skipped.load() || kinds.met(); }
  // COCO form: the image ids the catalog lists, those its annotations of
  // unlisted images name, the ids given to its sources so far, and the next
  // one to try for an image without an id of its own.
  std::unordered_set<long long> listedIds;
  std::unordered_set<long long> strayIds;
  std::unordered_set<int> givenIds;
  int nextFreeId = 1;
  // The catalog's image ids are in use (a COCO catalog, or ids listed by
  // hand): every node of the read then takes an id none of them has, as
  // allocated ids would meet them (the root's 1 in a new process, a
  // group's next ones).
  bool ownIds = false;

  // The lowest id no image lists, no annotation of an unlisted image names
  // and no node of this read was given.
  int freeId() {
    while (listedIds.count(nextFreeId) || strayIds.count(nextFreeId) || givenIds.count(nextFreeId)) ++nextFreeId;
    givenIds.insert(nextFreeId);
    return nextFreeId++;
  }

  // The id an image is written under, one no other image of the catalog
  // has: its own when the tree's 32-bit ids hold it (a whole number from
  // 0) and no earlier image has it, else a free one.  Sharing an id (or
  // saturating to one) would hand one image's labels to another at the
  // next open.
  std::optional<int> freeIdFor(const Dyn& entry) {
    const std::optional<long long> own = integerKey(member(entry, catalogKeys().id));
    if (own && *own >= 0 && *own <= std::numeric_limits<int>::max() && givenIds.insert(int(*own)).second)
      return std::nullopt;
    return freeId();
  }

  // Before the tree is built: the root keeps its id unless an image lists
  // it, and no free id is handed out twice.
  void reserveRootId(Dataset& ds, const std::function<GroupRef(int)>& makeRoot) {
    if (!ownIds || !ds.root) return;
    const int id = ds.root->id();
    if ((listedIds.count(id) || strayIds.count(id)) && ds.root->children.empty())
      ds.root = makeRoot(freeId());
    else
      givenIds.insert(id);
  }
};

// One past the largest image id the annotations of unlisted images name
// (those the node counter could reach); 0 when there is none.
int Dataset::strayIdEnd() const {
  constexpr long long kReachable = std::numeric_limits<int>::max() / 2;
  long long end = 0;
  for (const Dyn& a : strayAnnotations)
    if (auto id = integerKey(member(a, catalogKeys().imageId)); id && *id >= 0 && *id < kReachable)
      end = std::max(end, *id + 1);
  return static_cast<int>(end);
}

void Dataset::fromDynamic(const Dyn& catalog, const OptString&, Completion onComplete) {
  const CatalogKeys& k = catalogKeys();
  auto state = std::make_shared<ReadState>();
  KindCheck& kinds = state->kinds;
  Dyn top = kinds.record(catalog, "a catalog");
  if (Dyn r = member(top, k.remote)) remote = readRemote(r, kinds);
  // The writer's key first; older catalogs name it "cache".
  Dyn cacheValue = member(top, k.cacheDir);
  if (cacheValue.isNull()) cacheValue = member(top, k.cache);
  if (OptString cache = kinds.text(cacheValue, "a cache folder")) cacheDir = cache;

  std::optional<CategoryIdMap> idMap;
  if (Dyn cats = kinds.list(member(top, k.categories), "a category list")) {
    // A category passed over is not written again: the catalog is kept first.
    bool skipped = false;
    idMap = setCategories(cats, &skipped);
    if (skipped) state->skipped = true;
  }

  readState_ = state;
  auto newRoot = [this](int id) { return makeRoot(id); };
  if (Dyn files = kinds.list(member(top, k.files), "a file list")) {
    collectImageIds(files, state->listedIds);
    state->ownIds = !state->listedIds.empty();
    state->reserveRootId(*this, newRoot);
    trace("Parse files " + root->toString() + "...");
    parseFileTree(root, files, nullptr, std::move(onComplete));
    trace("ok");
    return;
  }
  if (Dyn images = kinds.list(member(top, k.images), "an image list")) {
    cocoFormat = true;
    remote = Remote::LocalDir();
    cocoInfo = member(top, k.info);
    cocoLicenses = member(top, k.licenses);
    strayAnnotations.clear();
    AnnotationMapRef byImage;
    collectImageIds(images, state->listedIds);
    const std::unordered_set<long long>& listed = state->listedIds;
    if (Dyn annotations = kinds.list(member(top, k.annotations), "an annotation list")) {
      auto map = std::make_shared<AnnotationMap>();
      auto* l = list(annotations);
      for (int i = 0; i < l->length(); ++i) {
        Dyn a = l->at(i);
        if (idMap && record(a)) {
          auto category = integerKey(member(a, k.categoryId));
          record(a)->set(k.categoryId, hostrt::makeInt(category ? idMap->lookup(*category) : 0));
        }
        auto imageId = integerKey(member(a, k.imageId));
        if (!record(a) || !imageId || !listed.count(*imageId)) {
          // Not the program's to show: written back as it was read.
          strayAnnotations.push_back(a);
          if (imageId) state->strayIds.insert(*imageId);
          continue;
        }
        Dyn& forImage = (*map)[*imageId];
        if (!forImage) forImage = hostrt::makeArray();
        hostrt::as<hostrt::ValueArray>(forImage)->items.push_back(a);
      }
      byImage = map;
    } else {
      trace("No annotations?");
    }
    state->ownIds = true;
    state->reserveRootId(*this, newRoot);
    parseFileTree(root, images, byImage, std::move(onComplete));
    return;
  }
  endRead();
  readFailure_ = "No images found.";
  trace(*readFailure_);
  update();
  trace("complete..");
  if (onComplete) onComplete(false);
}

void Dataset::parseFileTree(const GroupRef& group, const Dyn& entries, AnnotationMapRef annotations,
                            Completion onComplete) {
  const int counted = countFiles(entries);
  nme::Sys::println("Found:" + std::to_string(counted));
  const long long total = counted == 0 ? 1 : counted;
  CatalogSeams& seams = catalogSeams();
  if (!readState_) readState_ = std::make_shared<ReadState>();

  if (!seams.hasShell()) {
    parseFiles(group, entries, annotations.get(), [] { return true; });
    endRead();
    update();
    if (onComplete) onComplete(true);
    return;
  }

  struct Job {
    std::atomic<bool> keepGoing{true};
    long long done = 0;  // the worker's alone
  };
  auto job = std::make_shared<Job>();
  seams.createProgress("Reading Dataset", [job] { job->keepGoing.store(false); });
  auto perItem = [job, total] {
    const int before = static_cast<int>(static_cast<double>(job->done * 100) / static_cast<double>(total));
    ++job->done;
    const int after = static_cast<int>(static_cast<double>(job->done * 100) / static_cast<double>(total));
    if (before != after)
      nme::runOnMainThread([after] {
        if (auto& set = catalogSeams().setProgress) set(std::clamp(after, 0, 100));
      });
    return job->keepGoing.load();
  };
  if (seams.pauseCache) seams.pauseCache();
  auto self = shared_from_this();
  auto closeProgress = seams.closeProgress;
  auto resumeCache = seams.resumeCache;
  nme::Thread::create([self, group, entries, annotations, perItem, onComplete, closeProgress, resumeCache] {
    bool ok = false;
    OptString failure;
    try {
      ok = self->parseFiles(group, entries, annotations.get(), perItem);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (failure) trace("Could not open dataset: " + *failure);
    nme::runOnMainThread([self, ok, failure, onComplete, closeProgress, resumeCache] {
      if (resumeCache) resumeCache();
      if (closeProgress) closeProgress();
      self->readFailure_ = failure;
      self->endRead();
      self->update();
      if (onComplete) onComplete(ok);
    });
  });
}

bool Dataset::parseFiles(const GroupRef& group, const Dyn& entries, const AnnotationMap* annotations,
                         const std::function<bool()>& perItem) {
  auto* l = list(entries);
  if (!l || !group) return true;
  const CatalogKeys& k = catalogKeys();
  std::shared_ptr<ReadState> state = readState_ ? readState_ : std::make_shared<ReadState>();
  KindCheck& kinds = state->kinds;
  const CatalogSeams& seams = catalogSeams();
  auto self = shared_from_this();
  for (int i = 0; i < l->length(); ++i) {
    if (seams.beforeEntry) seams.beforeEntry();
    Dyn entry = kinds.record(l->at(i), "an entry");
    if (!entry) continue;
    Dyn type = member(entry, k.type);
    if (isGroupType(type)) {
      auto g = GroupInfo::create(self, group, kinds.text(member(entry, k.name), "a name"), nullptr,
                                 hostrt::toText(type), state->ownIds ? state->freeId() : -1);
      group->add(g);
      if (!parseFiles(g, kinds.list(member(entry, k.files), "a file list"), annotations, perItem)) return false;
      continue;
    }
    if (isBoreholeEntry(entry)) {
      // Borehole groups are rebuilt from the borehole client, never read as sources.
      trace("Skipping borehole group " + hostrt::toText(member(entry, k.name)));
      state->skipped = true;
      continue;
    }
    OptString dataPath = kinds.text(member(entry, k.dataPath), "a label path");
    OptString imageName = kinds.text(member(entry, k.imageName), "an image name");
    if (!imageName) imageName = kinds.text(member(entry, k.path), "an image path");
    if (!imageName) {
      if (OptString fileName = kinds.text(member(entry, k.fileName), "a file name")) {
        imageName = fileName->compare(0, 5, "data/") == 0 ? *fileName : "data/" + *fileName;
        dataPath = "";
      }
    }
    Dyn forImage;
    if (annotations)
      if (auto id = integerKey(member(entry, k.id))) {
        if (auto it = annotations->find(*id); it != annotations->end()) {
          if (state->annotated.insert(*id).second) {
            forImage = it->second;
          } else if (state->repeated.insert(*id).second) {
            // Given to every image of the id, they would be written once
            // per image and doubled again at each open.
            trace("Catalog - image id " + std::to_string(*id) +
                  " is listed more than once; its annotations stay with the first");
          }
        }
      }
    if (!imageName && !dataPath) {
      // Nothing names an image or a label file: nothing to show.
      trace("Catalog - skipping an entry without an image name");
      state->skipped = true;
    } else {
      Dyn sourceEntry = entry;
      if (state->ownIds)
        if (std::optional<int> id = state->freeIdFor(entry)) {
          // A native catalog's ids are not written back.
          if (cocoFormat)
            trace("Catalog - image " + imageName.value_or("") + " is written under the free id " +
                  std::to_string(*id));
          sourceEntry = withId(entry, *id);
        }
      SourceRef source;
      try {
        source = SourceInfo::create({.dataset = self, .parent = group, .imageName = imageName, .dataPath = dataPath,
                                     .entry = sourceEntry, .annotations = forImage});
      } catch (const std::exception& e) {
        // Which entry failed, or the user cannot find it in a large catalog.
        throw std::runtime_error(std::string(e.what()) + " (image " + (imageName ? *imageName : *dataPath) + ")");
      }
      group->add(source);
    }
    if (perItem && !perItem()) return false;
  }
  return true;
}

void Dataset::endRead() {
  if (readState_ && readState_->leftOut()) catalogLeftOut_ = true;
  readState_ = nullptr;
}

int Dataset::countFiles(const Dyn& entries) {
  auto* l = list(entries);
  if (!l) return 0;
  const CatalogKeys& k = catalogKeys();
  int count = 0;
  for (int i = 0; i < l->length(); ++i) {
    Dyn e = l->at(i);
    Dyn type = member(e, k.type);
    if (isText(type) && hostrt::as<hostrt::StringValue>(type)->text == "group")
      count += countFiles(member(e, k.files));
    else
      ++count;
  }
  return count;
}

void Dataset::load(const std::string& path, std::function<void()> callback) {
  try {
    Dyn catalog = corvane::json::parse(nme::ByteArray::readFile(path).toString());
    fromDynamic(catalog, path, [callback](bool ok) {
      if (ok && callback) callback();
    });
  } catch (...) {
    // Dropped without a message.
  }
}

}  // namespace pnd
