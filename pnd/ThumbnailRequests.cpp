/*
 * Queues sources in a vector whose slots are emptied rather than erased on removal. The scan in
 * choose skips empty slots, while the index chains each source's slots so that remove can go
 * straight to the earliest one. An entry number from choose holds only until the next take or
 * successful remove, since either may compact the vector and renumber it.
 */
#include "pnd/ThumbnailRequests.h"

#include <stdexcept>

namespace pnd {

void ThumbnailRequests::append(const CacheSource* source, size_t entry) {
  Chain& chain = index_[source];
  if (chain.count == 0)
    chain.head = entry;
  else
    entries_[chain.tail].next = entry;
  chain.tail = entry;
  ++chain.count;
}

void ThumbnailRequests::add(CacheSourceRef source) {
  if (!source) throw std::invalid_argument("ThumbnailRequests.add - no source");
  // Read before the move below, which leaves `source` null.
  const CacheSource* key = source.get();
  entries_.push_back({std::move(source), none});
  append(key, entries_.size() - 1);
  ++live_;
}

bool ThumbnailRequests::remove(const CacheSource* source) {
  auto it = index_.find(source);
  if (it == index_.end()) return false;
  take(it->second.head);
  return true;
}

std::optional<size_t> ThumbnailRequests::choose(double limit) const {
  std::optional<size_t> chosen;
  double best = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const CacheSource* s = entries_[i].source.get();
    if (!s) continue;
    double p = s->priority.load(std::memory_order_relaxed);
    // The strict comparison keeps the earlier of two equals: priorities 3, 1, 1 with limit 2
    // choose entry 1.
    if (p < limit && (!chosen || best > p)) {
      chosen = i;
      best = p;
    }
  }
  return chosen;
}

CacheSourceRef ThumbnailRequests::take(size_t entry) {
  if (entry >= entries_.size() || !entries_[entry].source)
    throw std::out_of_range("ThumbnailRequests.take - no such request");
  // The move nulls the slot, and that alone marks it as withdrawn.
  CacheSourceRef source = std::move(entries_[entry].source);
  auto it = index_.find(source.get());
  Chain& chain = it->second;
  if (chain.head == entry) {
    chain.head = entries_[entry].next;
  } else {
    // A source queued more than once: its few requests are walked.
    size_t before = chain.head;
    while (entries_[before].next != entry) before = entries_[before].next;
    entries_[before].next = entries_[entry].next;
    // Without this the next append would link the new request behind a slot that has left the
    // chain.
    if (chain.tail == entry) chain.tail = before;
  }
  entries_[entry].next = none;
  if (--chain.count == 0) index_.erase(it);
  --live_;
  compactWhenSparse();
  return source;
}

size_t ThumbnailRequests::count(const CacheSource* source) const {
  auto it = index_.find(source);
  return it == index_.end() ? 0 : it->second.count;
}

std::vector<CacheSourceRef> ThumbnailRequests::pending() const {
  std::vector<CacheSourceRef> out;
  out.reserve(live_);
  for (const Entry& e : entries_)
    if (e.source) out.push_back(e.source);
  return out;
}

// Drops the withdrawn entries once they outnumber the live ones, so the scan
// and the memory stay proportional to the requests queued.
void ThumbnailRequests::compactWhenSparse() {
  size_t withdrawn = entries_.size() - live_;
  // With 100 slots, 30 of them live, the 70 withdrawn trigger a compaction; 64 withdrawn beside 64
  // live do not.
  if (withdrawn < 64 || withdrawn <= live_) return;
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].source) continue;
    if (i != kept) entries_[kept].source = std::move(entries_[i].source);
    entries_[kept].next = none;
    ++kept;
  }
  entries_.resize(kept);
  // Slot numbers have changed, so the chains are rebuilt in order. Each key left here still has a
  // live entry, as take erases a chain that reaches zero.
  for (auto& [source, chain] : index_) chain = Chain{};
  for (size_t i = 0; i < entries_.size(); ++i) append(entries_[i].source.get(), i);
}

}  // namespace pnd
