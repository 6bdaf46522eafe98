// Lists of the browser's sources by their labels' state, and the select-by
// filter that turns such a list into the multi-selection.

#include <stdexcept>
#include <string>

#include "platform/io/Trace.h"
#include "pnd/browser/SourceView.h"

namespace pnd {

namespace {
// Matches keep the order of the dataset's source list, and a null dataset gives an empty list.
template <class Keep>
std::vector<SourceInfoRef> sourcesWhere(const DatasetRef& dataset, Keep keep) {
  std::vector<SourceInfoRef> out;
  if (!dataset) return out;
  for (const auto& source : dataset->getSourceList())
    if (keep(*source)) out.push_back(source);
  return out;
}
}  // namespace

std::vector<SourceInfoRef> SourceView::getVerifiedSourceList() const {
  return sourcesWhere(dataset_, [](const SourceInfo& s) { return !s.isUnverified(); });
}

std::vector<SourceInfoRef> SourceView::getGoodSourceList() const {
  return sourcesWhere(dataset_, [](const SourceInfo& s) { return s.get_status() == Data::StatusGood; });
}

// Turns the filter name into candidates, narrows them by count and hands their ids to
// setSelection. An unknown name throws before that call, so the old selection stands; without a
// dataset even an unknown name is ignored. "Selected" falls back to the current source when no
// multi-selection exists.
void SourceView::selectBy(const std::string& filter, int minCount, int maxCount) {
  if (!dataset_) return;
  std::vector<SourceInfoRef> candidates;
  if (filter == "All")
    candidates = sourcesWhere(dataset_, [](const SourceInfo&) { return true; });
  else if (filter == "Selected")
    candidates = getSelectedSourceList();
  else if (filter == "Verified")
    candidates = getVerifiedSourceList();
  else if (filter == "Good")
    candidates = getGoodSourceList();
  else
    throw std::runtime_error("Unknown filter type:" + filter);

  // A negative maxCount means no upper bound, while 0 is a real one: 0 and 0 keep only sources
  // with count 0, and 2 and -1 keep those with 2 or more.
  if (minCount > 0 || maxCount >= 0)
    std::erase_if(candidates, [&](const SourceInfoRef& s) {
      const int count = s->getCount();
      return count < minCount || (maxCount >= 0 && count > maxCount);
    });
  // No match leaves the previous selection in place instead of clearing it.
  if (candidates.empty()) {
    corvane::io::trace("No matching files found");
    return;
  }
  corvane::io::trace("Found:" + std::to_string(candidates.size()) + " items");
  std::set<int> ids;
  for (const auto& s : candidates) ids.insert(s->id());
  setSelection(std::move(ids));
}

}  // namespace pnd
