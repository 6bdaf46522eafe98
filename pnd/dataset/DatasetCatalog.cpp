// Writing a dataset's catalog: the tree as catalog records, the native or
// the COCO form, written whole through the crash-safe writer.
#include <exception>
#include <filesystem>

#include "platform/io/KeepCopy.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "platform/nme/Sys.h"
#include "pnd/dataset/CatalogKeys.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/Json.h"

namespace pnd {

using corvane::io::trace;
using hostrt::Dyn;

namespace {

Dyn text(const std::string& s) { return hostrt::makeString(s); }
Dyn optText(const OptString& s) { return s ? hostrt::makeString(*s) : Dyn(); }

Dyn remoteRecord(const Remote& remote) {
  const CatalogKeys& k = catalogKeys();
  Dyn r = hostrt::makeObject();
  auto& o = *hostrt::as<hostrt::ObjectValue>(r);
  switch (remote.kind()) {
    case Remote::Case::LocalDir: o.set(k.type, text("local")); break;
    case Remote::Case::NetworkDir:
      o.set(k.type, text("network"));
      o.set(k.dir, text(remote.dir()));
      break;
    case Remote::Case::Aws:
      // The secret access key stays in memory.
      o.set(k.type, text("aws"));
      o.set(k.awsKeyId, text(remote.accessKeyId()));
      break;
  }
  return r;
}

// A copy of an annotation record with its "id" set in place to `id`; a
// value that is not a record as it is.
Dyn numberedCopy(const Dyn& record, int id) {
  auto* original = hostrt::as<hostrt::ObjectValue>(record);
  if (!original) return record;
  Dyn out = hostrt::makeObject();
  auto& o = *hostrt::as<hostrt::ObjectValue>(out);
  o.fields = original->fields;
  o.set(catalogKeys().id, hostrt::makeInt(id));
  return out;
}

}  // namespace

bool Dataset::save(bool force) {
  catalogRequests.push_back({false, force});
  if (!filename) return true;
  // Written now, the catalog would list only what the scan has walked so far.
  if (scanUnfinished_) {
    trace("Catalog not written, the scan of its folder has not ended: " + *filename);
    setDirty();
    return false;
  }
  if (cocoFormat && !force) {
    trace("No autosave");
    // Asked to save, so something changed: the next forced save must write.
    setDirty();
    return true;
  }
  bool written = true;
  clearDirty();
  const CatalogKeys& k = catalogKeys();
  try {
    Dyn record = hostrt::makeObject();
    auto& o = *hostrt::as<hostrt::ObjectValue>(record);
    o.set(k.remote, remoteRecord(remote));
    o.set(k.cacheDir, optText(cacheDir));
    Dyn annotations = cocoFormat ? hostrt::makeArray() : Dyn();
    writtenRecords_.clear();
    Dyn files = filesToDynamic(root, annotations);
    if (files) o.set(cocoFormat ? k.images : k.files, files);
    if (cocoFormat) {
      auto& list = *hostrt::as<hostrt::ValueArray>(annotations);
      // Annotations of images the catalog did not list go back as read,
      // each numbered by its place like every other record: their own ids
      // would meet those of the records written before them.
      for (const Dyn& stray : strayAnnotations) list.items.push_back(numberedCopy(stray, list.length()));
      o.set(k.annotations, annotations);
      trace("getCategories...");
      o.set(k.categories, getCategories());
      if (cocoInfo) o.set(k.info, cocoInfo);
      if (cocoLicenses) o.set(k.licenses, cocoLicenses);
    }
    std::string json = Json::encode(record, nullptr, " ");
    nme::Sys::println("Save " + *filename);
    if (catalogLeftOut_) {
      // What the read could not take stays in the copy; when no copy can
      // be made, nothing is written over the catalog.
      std::error_code ec;
      if (std::filesystem::exists(*filename, ec))
        trace("Kept the catalog as " + corvane::io::keepCopy(*filename) + ": it holds entries that could not be read");
      catalogLeftOut_ = false;
    }
    corvane::io::replaceFile(*filename, json);
    // What was written for each COCO image is what its data comes back from.
    for (auto& [weak, first, count] : writtenRecords_) {
      SourceRef s = weak.lock();
      if (!s) continue;
      Dyn mine = hostrt::makeArray();
      auto& to = *hostrt::as<hostrt::ValueArray>(mine);
      auto& from = *hostrt::as<hostrt::ValueArray>(annotations);
      for (int i = first; i < first + count; ++i) to.items.push_back(from.at(i));
      s->cocoRecords = mine;
    }
  } catch (const std::exception& e) {
    trace(std::string("Error: ") + e.what());
    // Nothing was written: the next save tries again.
    setDirty();
    written = false;
  }
  writtenRecords_.clear();
  return written;
}

bool Dataset::saveIfDirty(bool force) {
  catalogRequests.push_back({true, force});
  if (!isDirty()) return true;
  catalogRequests.pop_back();
  const bool written = save(force);
  catalogRequests.back().ifDirty = true;
  return written;
}

Dyn Dataset::filesToDynamic(const GroupRef& group, const Dyn& annotations) {
  if (!group || group->children.empty()) return nullptr;
  const CatalogKeys& k = catalogKeys();
  auto* annotationList = hostrt::as<hostrt::ValueArray>(annotations);
  Dyn entries = hostrt::makeArray();
  auto& list = *hostrt::as<hostrt::ValueArray>(entries);
  list.items.reserve(group->children.size());
  for (const auto& child : group->children) {
    Dyn entry = hostrt::makeObject();
    auto& o = *hostrt::as<hostrt::ObjectValue>(entry);
    if (GroupRef g = child->asGroup()) {
      o.set(k.name, optText(g->name()));
      o.set(k.type, text(g->type));
      if (Dyn files = filesToDynamic(g, annotations)) o.set(k.files, files);
      list.items.push_back(std::move(entry));
      continue;
    }
    SourceRef s = child->asSource();
    if (!s) continue;
    // The source's entry in one piece: a worker changing its labels is let
    // finish first.
    const auto held = s->holdLabels();
    if (annotationList) {
      const int first = annotationList->length();
      if (DataRef d = s->data()) {
        d->getAnnotations(annotations, *s);
      } else if (auto* kept = hostrt::as<hostrt::ArrayValue>(s->cocoRecords)) {
        for (int i = 0; i < kept->length(); ++i)
          annotationList->items.push_back(Data::keptAnnotationCopy(kept->at(i), s->id(), annotationList->length()));
      }
      writtenRecords_.push_back({s, first, annotationList->length() - first});
    }
    s->enteredInCatalog();
    o.set(k.dataPath, text(s->dataPath));
    o.set(k.count, hostrt::makeInt(s->getCount()));
    o.set(k.status, hostrt::makeInt(s->get_status()));
    if (OptString cls = s->getImageClass()) o.set(k.imageClass, text(*cls));
    const std::string imageName = s->imageName.value_or("");
    if (annotationList) {
      o.set(k.id, hostrt::makeInt(s->id()));
      o.set(k.fileName, text(imageName.compare(0, 5, "data/") == 0 ? imageName.substr(5) : imageName));
      o.set(k.width, hostrt::makeInt(s->srcWidth.load()));
      o.set(k.height, hostrt::makeInt(s->srcHeight.load()));
    } else {
      o.set(k.imageName, optText(s->imageName));
      if (int w = s->srcWidth.load()) o.set(k.srcWidth, hostrt::makeInt(w));
      if (int h = s->srcHeight.load()) o.set(k.srcHeight, hostrt::makeInt(h));
    }
    if (s->trayId) o.set(k.trayId, text(*s->trayId));
    if (s->depth0 != 0 || s->depth1 != 0) {
      o.set(k.depth0, hostrt::makeFloat(s->depth0));
      o.set(k.depth1, hostrt::makeFloat(s->depth1));
    }
    list.items.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pnd
