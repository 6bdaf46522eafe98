#pragma once
// Listener lists.  `addEventListener` answers a handle; destroying the handle
// removes the listener, so a listener never outlives the object that added
// it.  A listener removed during a dispatch (by itself or another one) is not
// called again in that dispatch; one added during a dispatch waits for the
// next.  Every listener runs inside a catch: a failure goes to the failure
// handler and the next listener still runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nme/Event.h"

namespace nme {

using Listener = std::function<void(Event&)>;

namespace detail {
struct ListenerEntry {
  std::string type;
  Listener fn;
  uint64_t id = 0;
  bool removed = false;
};
struct ListenerRegistry {
  std::vector<std::shared_ptr<ListenerEntry>> entries;
  uint64_t nextId = 1;
  void remove(uint64_t id);
};
}  // namespace detail

// Owns one listener; move-only.  `detach` leaves the listener in place for
// the dispatcher's whole life.
class [[nodiscard]] ListenerHandle {
 public:
  ListenerHandle() = default;
  ListenerHandle(std::weak_ptr<detail::ListenerRegistry> registry, uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  ListenerHandle(ListenerHandle&& o) noexcept : registry_(std::move(o.registry_)), id_(o.id_) { o.id_ = 0; }
  ListenerHandle& operator=(ListenerHandle&& o) noexcept;
  ListenerHandle(const ListenerHandle&) = delete;
  ListenerHandle& operator=(const ListenerHandle&) = delete;
  ~ListenerHandle() { remove(); }

  // Removes the listener now (nothing when already gone).
  void remove();
  void detach() { id_ = 0; registry_.reset(); }
  bool active() const;

 private:
  std::weak_ptr<detail::ListenerRegistry> registry_;
  uint64_t id_ = 0;
};

class EventDispatcher {
 public:
  EventDispatcher();
  virtual ~EventDispatcher() = default;
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  ListenerHandle addEventListener(const std::string& type, Listener listener);
  bool hasEventListener(const std::string& type) const;

  // Sends the event to this object's listeners (display objects also along
  // their ancestors when the event bubbles).  Answers !isDefaultPrevented().
  virtual bool dispatchEvent(Event& event);

  // The listeners of this object only, with `currentTarget` set; answers
  // false when the event stopped immediately.
  bool invokeListeners(Event& event);

 private:
  std::shared_ptr<detail::ListenerRegistry> registry_;
};

}  // namespace nme
