/*
 * Resolves a borehole's name to its id by a linear search.
 */
#include "pnd/dataset/Borehole.h"

namespace pnd {

std::string Downloader::nameToId(const std::string& name) const {
  if (boreholes)
    for (const auto& b : *boreholes)
      if (b && b->name == name) return b->id;
  return name;
}

}  // namespace pnd
