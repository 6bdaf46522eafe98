// The lists of sources the shell's commands and batch runs work over (new
// lists in the dataset's flat order; no job list consults the selection),
// and the selection by filter and label count.

#include <stdexcept>
#include <string>

#include "platform/io/Trace.h"
#include "pnd/browser/SourceView.h"

namespace pnd {

namespace {
// Null entries are skipped before the predicate runs, so a predicate may take its source by
// reference. A null dataset gives an empty list.
template <class Keep>
std::vector<SourceInfoRef> sourcesWhere(const DatasetRef& dataset, Keep keep) {
  std::vector<SourceInfoRef> out;
  if (!dataset) return out;
  for (const auto& source : dataset->getSourceList())
    if (source && keep(*source)) out.push_back(source);
  return out;
}
}  // namespace

std::vector<SourceInfoRef> SourceView::getBatchJobs() const {
  return sourcesWhere(dataset_, [](const SourceInfo& s) {
    const int status = s.get_status();
    return status == Data::StatusUnknown || status == Data::StatusUnprocessed;
  });
}

// Chosen by exclusion: a status other than good or bad qualifies, whereas getBatchJobs names the
// two statuses it accepts.
std::vector<SourceInfoRef> SourceView::getBatchReporcessJobs() const {
  // The traced number is the size of the whole source list, not of the jobs returned.
  if (dataset_) corvane::io::trace(std::to_string(dataset_->getSourceList().size()));
  return sourcesWhere(dataset_, [](const SourceInfo& s) {
    const int status = s.get_status();
    return status != Data::StatusGood && status != Data::StatusBad;
  });
}

std::vector<SourceInfoRef> SourceView::getSourceList() const {
  return sourcesWhere(dataset_, [](const SourceInfo&) { return true; });
}

std::vector<SourceInfoRef> SourceView::getUnverifiedSourceList() const {
  return sourcesWhere(dataset_, [](const SourceInfo& s) { return s.isUnverified(); });
}

std::vector<SourceInfoRef> SourceView::getVerifiedSourceList() const {
  return sourcesWhere(dataset_, [](const SourceInfo& s) { return !s.isUnverified(); });
}

std::vector<SourceInfoRef> SourceView::getGoodSourceList() const {
  return sourcesWhere(dataset_, [](const SourceInfo& s) { return s.get_status() == Data::StatusGood; });
}

// No value means that there is no multi-selection; an empty list means that one exists but holds
// no source of this dataset, for example only group ids. Testing multiSelect_ here keeps
// getSelectedSourceList from falling back to the current source.
std::optional<std::vector<SourceInfoRef>> SourceView::getMultiSelection() const {
  if (!dataset_ || !multiSelect_) return std::nullopt;
  return getSelectedSourceList();
}

void SourceView::selectBy(const std::string& filter, int countMin, int countMax) {
  if (!dataset_) return;
  std::vector<SourceInfoRef> candidates;
  if (filter == "All")
    candidates = getSourceList();
  else if (filter == "Selected")
    candidates = getSelectedSourceList();
  else if (filter == "Verified")
    candidates = getVerifiedSourceList();
  else if (filter == "Good")
    candidates = getGoodSourceList();
  else
    throw std::runtime_error("Unknown filter type:" + filter);

  // The defaults of "no limit" are a countMin of 0 or less and a negative countMax, which skip
  // this pass. With 1 and 3, counts 1 to 3 stay; with 0 and 0, only unlabelled counts of 0 do.
  if (countMin > 0 || countMax >= 0) {
    std::erase_if(candidates, [&](const SourceInfoRef& s) {
      const int count = s->getCount();
      return count < countMin || (countMax >= 0 && count > countMax);
    });
  }
  // Returning here keeps the earlier selection, since setSelection replaces it as a whole.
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
