// The browser's job lists: the sources of the bound dataset that a batch
// run processes, picked by status.  No list consults the selection.

#include <string>

#include "platform/io/Trace.h"
#include "pnd/browser/SourceView.h"

namespace pnd {

namespace {

template <class Keep>
std::vector<SourceInfoRef> sourcesWhere(const DatasetRef& dataset, Keep keep) {
  std::vector<SourceInfoRef> out;
  if (!dataset) return out;
  for (const auto& source : dataset->getSourceList())
    if (source && keep(source->get_status())) out.push_back(source);
  return out;
}

}  // namespace

std::vector<SourceInfoRef> SourceView::getBatchJobs() const {
  return sourcesWhere(dataset_, [](int status) {
    return status == Data::StatusUnknown || status == Data::StatusUnprocessed;
  });
}

std::vector<SourceInfoRef> SourceView::getBatchReporcessJobs() const {
  if (dataset_) corvane::io::trace(std::to_string(dataset_->getSourceList().size()));
  return sourcesWhere(dataset_, [](int status) { return status != Data::StatusGood && status != Data::StatusBad; });
}

std::vector<SourceInfoRef> SourceView::getSourceList() const {
  return sourcesWhere(dataset_, [](int) { return true; });
}

}  // namespace pnd
