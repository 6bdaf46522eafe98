#include "pnd/dataset/KeptLabels.h"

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

void KeptLabels::giveTo(SourceInfo& source) {
  if (!source.imageName) return;
  auto kept = byImage_.find(*source.imageName);
  if (kept == byImage_.end()) return;
  source.cocoRecords = kept->second.records;
  source.setData(kept->second.data, true);
  byImage_.erase(kept);
}

}  // namespace pnd
