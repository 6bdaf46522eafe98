/*
 * Carries labels and summaries across a rescan, matched by image name; sources without a name are
 * passed over. `KeptLabels` gives each entry out once and then forgets it, while `KeptSummaries`
 * is filled by `of` and afterwards only read. In both, the first entry for a name wins, so newer
 * trees must be added before earlier ones.
 */
#include "pnd/dataset/KeptLabels.h"

#include "pnd/dataset/CatalogKeys.h"
#include "pnd/dataset/GroupInfo.h"
#include "pnd/dataset/SourceInfo.h"

namespace pnd {

void KeptLabels::keepFrom(const GroupRef& group) {
  if (!group) return;
  group->foreach(
      [this](const SourceRef& s) {
        if (!s->imageName) return;
        DataRef d = s->data() ? s->data() : s->loadData();
        if (d) byImage_.try_emplace(*s->imageName, Kept{d, s->cocoRecords});
      },
      nullptr);
}

void KeptLabels::keepAlso(KeptLabels&& earlier) {
  // `try_emplace` leaves an entry already here untouched, so the newer tree's labels win over the
  // earlier ones.
  for (auto& [image, kept] : earlier.byImage_) byImage_.try_emplace(image, std::move(kept));
  earlier.byImage_.clear();
}

void KeptLabels::giveTo(SourceInfo& source) {
  if (!source.imageName) return;
  auto kept = byImage_.find(*source.imageName);
  if (kept == byImage_.end()) return;
  source.cocoRecords = kept->second.records;
  source.setData(kept->second.data, true);
  byImage_.erase(kept);
}

std::shared_ptr<const KeptSummaries> KeptSummaries::of(const GroupRef& group,
                                                      const std::shared_ptr<const KeptSummaries>& earlier) {
  auto kept = std::make_shared<KeptSummaries>();
  if (group) {
    group->foreach(
        [&kept](const SourceRef& s) {
          if (!s->imageName) return;
          Summary summary{s->get_status(), s->getImageClass(), s->dataPath};
          // A summary that says nothing is not stored, since it would block the earlier one for
          // that image in the merge below.
          if (summary.status != Data::StatusUnknown || summary.imageClass || !summary.dataPath.empty())
            kept->byImage_.try_emplace(*s->imageName, std::move(summary));
        },
        nullptr);
  }
  if (earlier)
    for (const auto& [image, summary] : earlier->byImage_) kept->byImage_.try_emplace(image, summary);
  return kept;
}

hostrt::Dyn KeptSummaries::entryFor(const std::string& imageName, const hostrt::Dyn& entry) const {
  auto it = byImage_.find(imageName);
  // An image kept only for its label file also gets its entry back unchanged; `labelFileOf`
  // answers the path.
  if (it == byImage_.end() || (it->second.status == Data::StatusUnknown && !it->second.imageClass)) return entry;
  const CatalogKeys& k = catalogKeys();
  hostrt::Dyn copy = hostrt::makeObject();
  auto& o = *hostrt::as<hostrt::ObjectValue>(copy);
  // A null or non-object entry leaves the copy with just the kept fields.
  if (auto* given = hostrt::as<hostrt::ObjectValue>(entry)) o.fields = given->fields;
  if (it->second.status != Data::StatusUnknown) o.set(k.status, hostrt::makeInt(it->second.status));
  if (it->second.imageClass) o.set(k.imageClass, hostrt::makeString(*it->second.imageClass));
  return copy;
}

std::optional<std::string> KeptSummaries::labelFileOf(const std::string& imageName) const {
  auto it = byImage_.find(imageName);
  if (it == byImage_.end() || it->second.dataPath.empty()) return std::nullopt;
  return it->second.dataPath;
}

}  // namespace pnd
