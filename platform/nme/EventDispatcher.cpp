/*
 * Keeps listeners in a shared registry and runs those that match an event's type. Adding a
 * listener gives back a handle that knows the registry only weakly, plus an id, so a handle may
 * outlive its dispatcher. Dispatching resets the event, takes a snapshot of the matching entries
 * and calls each through `runGuarded`.
 */
#include "platform/nme/EventDispatcher.h"

#include <algorithm>

#include "platform/nme/Failure.h"

namespace nme {

void detail::ListenerRegistry::remove(uint64_t id) {
  auto it = std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e->id == id; });
  if (it == entries.end()) return;
  (*it)->removed = true;
  entries.erase(it);
}

ListenerHandle& ListenerHandle::operator=(ListenerHandle&& o) noexcept {
  if (this != &o) {
    // The listener held so far is removed first, or it would stay registered with no handle to it.
    remove();
    registry_ = std::move(o.registry_);
    id_ = o.id_;
    // Id 0 means empty, so the destructor of `o` leaves the moved listener in place.
    o.id_ = 0;
  }
  return *this;
}

void ListenerHandle::remove() {
  if (id_ == 0) return;
  if (auto r = registry_.lock()) r->remove(id_);
  id_ = 0;
  registry_.reset();
}

bool ListenerHandle::active() const {
  auto r = registry_.lock();
  if (!r || id_ == 0) return false;
  return std::any_of(r->entries.begin(), r->entries.end(), [this](const auto& e) { return e->id == id_; });
}

EventDispatcher::EventDispatcher() : registry_(std::make_shared<detail::ListenerRegistry>()) {}

ListenerHandle EventDispatcher::addEventListener(const std::string& type, Listener listener) {
  auto e = std::make_shared<detail::ListenerEntry>();
  e->type = type;
  e->fn = std::move(listener);
  e->id = registry_->nextId++;
  registry_->entries.push_back(e);
  return ListenerHandle(registry_, e->id);
}

bool EventDispatcher::hasEventListener(const std::string& type) const {
  return std::any_of(registry_->entries.begin(), registry_->entries.end(),
                     [&](const auto& e) { return e->type == type; });
}

bool EventDispatcher::invokeListeners(Event& event) {
  // The registry and each entry stay alive through the calls even when a
  // listener drops this object or its own handle.
  std::shared_ptr<detail::ListenerRegistry> keep = registry_;
  // Listeners may add or remove entries while they run, which would invalidate iterators into
  // `entries`.
  std::vector<std::shared_ptr<detail::ListenerEntry>> snapshot;
  for (const auto& e : keep->entries)
    if (e->type == event.type) snapshot.push_back(e);
  event.currentTarget = this;
  for (const auto& e : snapshot) {
    if (e->removed || !e->fn) continue;
    runGuarded([&] { e->fn(event); });
    if (event.immediatePropagationStopped()) return false;
  }
  return true;
}

bool EventDispatcher::dispatchEvent(Event& event) {
  event.resetDispatch();
  event.target = this;
  event.eventPhase = Event::Phase::AtTarget;
  invokeListeners(event);
  event.currentTarget = nullptr;
  return !event.isDefaultPrevented();
}

}  // namespace nme
