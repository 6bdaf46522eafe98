/*
 * Builds the tree group of a remote borehole and fills it with tray sources on demand. Expanding
 * leads to checkChildren, which lets one call through, and from there, directly or by the
 * downloader's callback, to onCoreList, which adds the children and notifies the tree. isWaiting
 * spans the time between and drives the title. install() has to run before a dataset can build its
 * borehole groups through make().
 */
#include "pnd/nvcl/CoreGroup.h"

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "pnd/dataset/SourceInfo.h"

namespace pnd::nvcl {

namespace {

// Used for the trace; a position without a range shows as null, so a list with a gap at 0 begins
// "[null,".
std::string rangesText(const std::optional<RangeList>& ranges) {
  if (!ranges) return "null";
  std::string text = "[";
  for (size_t i = 0; i < ranges->size(); ++i) text += (i ? "," : "") + ((*ranges)[i] ? (*ranges)[i]->toString() : "null");
  return text + "]";
}

}  // namespace

GroupRef CoreGroup::make(const DatasetRef& dataset, const GroupRef& parent, const pnd::BoreholeRef& borehole,
                         const pnd::DownloaderRef& downloader) {
  // The cast gives null for another kind of downloader; that, or a null record from recordOf,
  // leads to the plain group below.
  auto client = std::dynamic_pointer_cast<Downloader>(downloader);
  if (NvclBoreholeRef own = client ? client->recordOf(borehole) : nullptr)
    return std::make_shared<CoreGroup>(dataset, parent, own, client);
  return GroupInfo::create(dataset, parent, borehole ? OptString(borehole->name) : std::nullopt, nullptr, "borehole");
}

void CoreGroup::install() { Dataset::coreGroupFactory = &CoreGroup::make; }

CoreGroup::CoreGroup(const DatasetRef& dataset, const GroupRef& parent, NvclBoreholeRef b,
                     std::shared_ptr<Downloader> d)
    : GroupInfo(dataset, parent, b ? OptString(b->name) : std::nullopt, nullptr, "borehole"),
      borehole(std::move(b)),
      downloader(std::move(d)) {
  expanded = false;  // collapsed even without a name
}

OptString CoreGroup::getTitle() const {
  if (!isWaiting) return name();
  return name().value_or("") + "(loading)";
}

bool CoreGroup::set_isExpanded(bool value) {
  GroupInfo::set_isExpanded(value);
  if (value) checkChildren(true);
  return expanded;
}

void CoreGroup::checkChildren(bool async) {
  // exchange sets the flag and returns its old value in one step, so of two threads arriving
  // together only one goes on. Without a borehole the flag is not touched.
  if (!borehole || hasExpanded.exchange(true)) return;
  isWaiting = true;
  // Both parts must be present; a borehole with counts but no ranges still goes to the downloader.
  if (borehole->images() && borehole->ranges()) {
    onCoreList(async);
    return;
  }
  if (!downloader) return;  // stays loading: nothing can fetch the trays
  // The callback holds this shared pointer, so the group stays alive until the answer comes. The
  // group must already be owned by a shared_ptr, so loading cannot start in the constructor.
  auto self = std::static_pointer_cast<CoreGroup>(shared_from_this());
  if (async)
    downloader->getCoreListAsync(borehole, [self] { self->onCoreList(true); });
  else
    downloader->getCoreListSync(borehole, [self] { self->onCoreList(false); });
}

void CoreGroup::onCoreList(bool async) {
  // Cleared before the result is looked at, so the title loses "(loading)" even when there are no
  // ranges.
  isWaiting = false;
  const std::optional<BoreholeImages> images = borehole->images();
  // A copy, so the loop below does not follow later changes to the borehole's own list.
  const std::optional<RangeList> ranges = borehole->ranges();
  corvane::io::trace("onCoreList " + (images ? images->toString() : std::string("null")) + " " +
                     rangesText(ranges) + " " + (async ? "true" : "false"));
  if (ranges) {
    const GroupRef self = std::static_pointer_cast<GroupInfo>(shared_from_this());
    for (size_t i = 0; i < ranges->size(); ++i) {
      // A tray number the service did not list has no depths: no source.
      if (!(*ranges)[i]) continue;
      const Range& range = *(*ranges)[i];
      const int tray = int(i);
      // A borehole that already held its trays can get here without a downloader; its sources then
      // have no paths.
      const std::optional<std::string> dataPath = downloader ? downloader->getDataPath(*borehole, tray) : std::nullopt;
      const std::optional<std::string> imagePath =
          downloader ? downloader->getImagePath(*borehole, tray) : std::nullopt;
      // A source's name is its image name less the extension: the ".jpg"
      // keeps the range's own points in the tray's name.
      SourceRef source = SourceInfo::create({.dataset = dataset(),
                                             .parent = self,
                                             .imageName = "Tray " + std::to_string(tray) + " " + range.toString() + ".jpg",
                                             .dataPath = dataPath,
                                             .loadNow = false,
                                             .imagePath = imagePath});
      source->srcRef = makeTrayRef(borehole, tray);
      // Two zero depths count as unset and take the listed range; a source that already has 0 to
      // 5.5 keeps its own.
      if (source->depth0 == 0 && source->depth1 == 0) {
        source->depth0 = range.start;
        source->depth1 = range.end;
      }
      children.push_back(source);
    }
  }
  if (async) {
    fireRootWatcher();
  } else {
    // The notice is handed to the main thread, and the captured pointer keeps the group alive
    // until it runs there.
    auto self = std::static_pointer_cast<CoreGroup>(shared_from_this());
    nme::runOnMainThread([self] { self->fireRootWatcher(); });
  }
}

}  // namespace pnd::nvcl
