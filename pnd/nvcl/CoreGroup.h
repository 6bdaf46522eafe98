#pragma once
// One remote borehole in a dataset's tree: a group that, the first time it
// is expanded, fetches the borehole's tray list through the downloader and
// makes one image source per tray, whose image and label files lie in the
// downloader's cache folder.  While the list is fetched its title carries
// "(loading)".  Loading happens once: collapsing and expanding again, or a
// failed download, changes nothing.

#include <atomic>
#include <memory>

#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/GroupInfo.h"
#include "pnd/nvcl/Downloader.h"

namespace pnd::nvcl {

class CoreGroup : public GroupInfo {
 public:
  // The dataset's borehole-group factory: a CoreGroup for a borehole this
  // client listed, a plain "borehole" group for any other.
  static GroupRef make(const DatasetRef& dataset, const GroupRef& parent, const pnd::BoreholeRef& borehole,
                       const pnd::DownloaderRef& downloader);
  // Makes `make` the dataset's borehole-group factory.
  static void install();

  CoreGroup(const DatasetRef& dataset, const GroupRef& parent, NvclBoreholeRef borehole,
            std::shared_ptr<Downloader> downloader);

  NvclBoreholeRef borehole;
  // Set by the first expansion; loading happens at most once.
  std::atomic<bool> hasExpanded{false};
  // From the start of loading until the tray list has arrived.
  std::atomic<bool> isWaiting{false};
  std::shared_ptr<Downloader> downloader;

  // The name, followed by "(loading)" while waiting.
  OptString getTitle() const override;
  // As a group's; expanding starts loading (in the background).
  bool set_isExpanded(bool value) override;
  // Starts loading once: at once when the borehole holds its trays, else
  // through the downloader, in the background (`async`) or on this thread.
  void checkChildren(bool async) override;
  // One source per tray range; the tree is told once.
  void onCoreList(bool async);
  // Never empty: its trays come on demand.
  bool isEmpty() const override { return false; }
};

}  // namespace pnd::nvcl
