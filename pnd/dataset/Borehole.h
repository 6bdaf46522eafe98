#pragma once
// What the dataset needs of the borehole imagery client: the borehole
// records of a survey provider, held by its downloader, and the group that
// shows one borehole's trays.  The client installs its own group through
// `Dataset::coreGroupFactory`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pnd/dataset/ItemInfo.h"

namespace pnd {

struct Borehole {
  std::string id;
  std::string name;
};
using BoreholeRef = std::shared_ptr<Borehole>;

class Downloader {
 public:
  virtual ~Downloader() = default;
  // The provider's boreholes in list order; none until fetched.
  std::optional<std::vector<BoreholeRef>> boreholes;
  // The id of the first borehole of that name; the name itself when none.
  virtual std::string nameToId(const std::string& name) const;
};
using DownloaderRef = std::shared_ptr<Downloader>;

// A group of one borehole's trays under `parent`.
using CoreGroupFactory = std::function<GroupRef(const DatasetRef& dataset, const GroupRef& parent,
                                                const BoreholeRef& borehole, const DownloaderRef& downloader)>;

}  // namespace pnd
