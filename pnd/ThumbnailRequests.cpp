#include "pnd/ThumbnailRequests.h"

#include <algorithm>
#include <stdexcept>

namespace pnd {

void ThumbnailRequests::add(CacheSourceRef source) {
  if (!source) throw std::invalid_argument("ThumbnailRequests.add - no source");
  index_[source.get()].push_back(entries_.size());
  entries_.push_back(std::move(source));
  ++live_;
}

bool ThumbnailRequests::remove(const CacheSource* source) {
  auto it = index_.find(source);
  if (it == index_.end()) return false;
  size_t entry = it->second.front();
  it->second.erase(it->second.begin());
  if (it->second.empty()) index_.erase(it);
  entries_[entry].reset();
  --live_;
  compactWhenSparse();
  return true;
}

std::optional<size_t> ThumbnailRequests::choose(double limit) const {
  std::optional<size_t> chosen;
  double best = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const CacheSource* s = entries_[i].get();
    if (!s) continue;
    double p = s->priority.load(std::memory_order_relaxed);
    if (p < limit && (!chosen || best > p)) {
      chosen = i;
      best = p;
    }
  }
  return chosen;
}

CacheSourceRef ThumbnailRequests::take(size_t entry) {
  if (entry >= entries_.size() || !entries_[entry])
    throw std::out_of_range("ThumbnailRequests.take - no such request");
  CacheSourceRef source = std::move(entries_[entry]);
  unindex(source.get(), entry);
  --live_;
  compactWhenSparse();
  return source;
}

size_t ThumbnailRequests::count(const CacheSource* source) const {
  auto it = index_.find(source);
  return it == index_.end() ? 0 : it->second.size();
}

std::vector<CacheSourceRef> ThumbnailRequests::pending() const {
  std::vector<CacheSourceRef> out;
  out.reserve(live_);
  for (const auto& s : entries_)
    if (s) out.push_back(s);
  return out;
}

void ThumbnailRequests::unindex(const CacheSource* source, size_t entry) {
  auto it = index_.find(source);
  auto& list = it->second;
  list.erase(std::find(list.begin(), list.end(), entry));
  if (list.empty()) index_.erase(it);
}

// Drops the withdrawn entries once they outnumber the live ones, so the scan
// and the memory stay proportional to the requests queued.
void ThumbnailRequests::compactWhenSparse() {
  size_t withdrawn = entries_.size() - live_;
  if (withdrawn < 64 || withdrawn <= live_) return;
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i]) continue;
    if (i != kept) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  for (auto& [source, list] : index_) list.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].get()].push_back(i);
}

}  // namespace pnd
