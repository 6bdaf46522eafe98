/*
 * Keeps the display tree and answers questions that depend on an object's place in it. Containers
 * hold their children by reference while a child refers back weakly, so a parent and child do not
 * keep each other alive. Placement, colour, stage lookup and event bubbling all climb the parent
 * links, so the child list and those links must change together. Objects put in the tree need to
 * be owned by a shared_ptr, since containers hand out references to themselves.
 */
#include "platform/nme/DisplayObject.h"

#include <atomic>
#include <limits>
#include <stdexcept>

#include "platform/nme/Stage.h"

namespace nme {
namespace {

// Atomic, so objects made on several threads still get distinct default names.
std::atomic<uint64_t> nextInstance{1};

}  // namespace

DisplayObject::DisplayObject() : name("instance" + std::to_string(nextInstance.fetch_add(1))) {}

DisplayObject::~DisplayObject() = default;

// The temporary reference is gone on return, so the pointer holds only while something else owns
// the parent. Use parentRef to keep it alive.
DisplayObjectContainer* DisplayObject::parent() const { return parent_.lock().get(); }

std::shared_ptr<DisplayObjectContainer> DisplayObject::parentRef() const { return parent_.lock(); }

// The search starts at the object itself, so a stage returns itself; an object outside any stage
// gets null.
Stage* DisplayObject::stage() const {
  const DisplayObject* o = this;
  while (o) {
    if (auto s = dynamic_cast<const Stage*>(o)) return const_cast<Stage*>(s);
    o = o->parent();
  }
  return nullptr;
}

Matrix DisplayObject::concatenatedMatrix() const {
  Matrix m = localMatrix();
  for (const DisplayObject* p = parent(); p; p = p->parent()) m.concat(p->localMatrix());
  return m;
}

ColorTransform DisplayObject::concatenatedColorTransform() const {
  ColorTransform c = transform.colorTransform;
  for (const DisplayObject* p = parent(); p; p = p->parent()) {
    ColorTransform outer = p->transform.colorTransform;
    // ColorTransform::concat applies its argument first, so the ancestor must be the receiver, and
    // a copy because concat works in place. A child offset of 10 under a parent multiplier of 0.5
    // gives 5; the other way round it would stay 10.
    c = outer.concat(c);
  }
  return c;
}

Point DisplayObject::localToGlobal(const Point& p) const {
  Point r;
  concatenatedMatrix().apply(p.x, p.y, r.x, r.y);
  return r;
}

Point DisplayObject::globalToLocal(const Point& p) const {
  Matrix m = concatenatedMatrix();
  // A matrix that cannot be used yields NaN coordinates instead of an exception, so callers must
  // be ready for them.
  if (!m.isUsable()) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    return Point(nan, nan);
  }
  m.invert();
  Point r;
  m.apply(p.x, p.y, r.x, r.y);
  return r;
}

// Looks at this object's own matrix only, not at its ancestors'.
bool DisplayObject::hasUsablePlacement() const { return localMatrix().isUsable(); }

DisplayObjectRef DisplayObject::find(const std::string&) const { return nullptr; }

bool DisplayObject::dispatchEvent(Event& event) {
  // The path is fixed when the dispatch starts and kept alive through it.
  std::vector<std::shared_ptr<DisplayObject>> path;
  // Yields nothing for an object no shared_ptr owns; with an empty path its listeners are then
  // called directly below.
  if (auto self = weak_from_this().lock()) path.push_back(self);
  if (event.bubbles)
    for (auto p = parentRef(); p; p = p->parentRef()) path.push_back(p);
  event.resetDispatch();
  event.target = this;
  event.eventPhase = Event::Phase::AtTarget;
  if (path.empty()) {
    invokeListeners(event);
  } else {
    for (size_t i = 0; i < path.size(); ++i) {
      // Index 0 is the target; everything after it is an ancestor, nearest first.
      if (i == 1) event.eventPhase = Event::Phase::Bubbling;
      if (!path[i]->invokeListeners(event)) break;
      // Tested after the object's listeners have been invoked, so stopping propagation spares only
      // the ancestors.
      if (event.propagationStopped()) break;
    }
  }
  event.currentTarget = nullptr;
  return !event.isDefaultPrevented();
}

// --- containers ---

DisplayObjectRef DisplayObjectContainer::addChild(const DisplayObjectRef& child) {
  return addChildAt(child, -1);
}

// Moves the child if it already has a parent. The checks precede the detaching, so a refused child
// stays where it was.
DisplayObjectRef DisplayObjectContainer::addChildAt(const DisplayObjectRef& child, int index) {
  if (!child) throw std::invalid_argument("addChild - null child");
  auto* asContainer = dynamic_cast<DisplayObjectContainer*>(child.get());
  // Without this the parent links could form a loop and every climb to the root would never end.
  if (asContainer && asContainer->contains(this))
    throw std::invalid_argument("addChild - an object cannot be added to itself or a descendant");
  if (dynamic_cast<Stage*>(child.get())) throw std::invalid_argument("addChild - the stage cannot be a child");
  // The argument may refer to the very slot in the old parent's list that detachChild erases, so a
  // copy is held.
  DisplayObjectRef keep = child;
  if (auto old = child->parentRef()) {
    int at = old->getChildIndex(child);
    if (at >= 0) old->detachChild(static_cast<size_t>(at));
  }
  // Counted after detaching, as a move within one container shortens the list: moving A to index 2
  // in A, B, C gives B, C, A. An index out of range appends.
  int n = numChildren();
  if (index < 0 || index > n) index = n;
  children_.insert(children_.begin() + index, keep);
  keep->parent_ = std::static_pointer_cast<DisplayObjectContainer>(shared_from_this());
  return keep;
}

void DisplayObjectContainer::detachChild(size_t index) {
  // Cleared before the erase, which may drop the last reference to the child.
  children_[index]->parent_.reset();
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
}

DisplayObjectRef DisplayObjectContainer::removeChild(const DisplayObjectRef& child) {
  int at = getChildIndex(child);
  if (at < 0) throw std::invalid_argument("removeChild - not a child of this object");
  return removeChildAt(at);
}

DisplayObjectRef DisplayObjectContainer::removeChildAt(int index) {
  // getChildAt does the range check that detachChild lacks, and c keeps the child alive for the
  // caller.
  DisplayObjectRef c = getChildAt(index);
  detachChild(static_cast<size_t>(index));
  return c;
}

// Both ends are inclusive: 1 to 3 of five children leaves the first and last. An end past the list
// is clamped, and an empty list returns before the range is checked.
void DisplayObjectContainer::removeChildren(int begin, int end) {
  int n = numChildren();
  if (n == 0) return;
  if (end >= n) end = n - 1;
  if (begin < 0 || begin > end) throw std::out_of_range("removeChildren - index out of range");
  // Keep the removed children alive until the list is consistent.
  std::vector<DisplayObjectRef> gone(children_.begin() + begin, children_.begin() + end + 1);
  for (auto& c : gone) c->parent_.reset();
  children_.erase(children_.begin() + begin, children_.begin() + end + 1);
}

DisplayObjectRef DisplayObjectContainer::getChildAt(int index) const {
  if (index < 0 || index >= numChildren()) throw std::out_of_range("getChildAt - index out of range");
  return children_[static_cast<size_t>(index)];
}

// With duplicate names the first in child order wins.
DisplayObjectRef DisplayObjectContainer::getChildByName(const std::string& childName) const {
  for (const auto& c : children_)
    if (c->name == childName) return c;
  return nullptr;
}

int DisplayObjectContainer::getChildIndex(const DisplayObjectRef& child) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i] == child) return static_cast<int>(i);
  return -1;
}

// Climbs from the object, so the cost is its depth, not the size of this subtree. A container
// contains itself.
bool DisplayObjectContainer::contains(const DisplayObject* object) const {
  for (const DisplayObject* o = object; o; o = o->parent())
    if (o == this) return true;
  return false;
}

// Resolves one name per level: "a/b/c" looks up "a" here and passes "b/c" on to it. Only the first
// child of that name is followed, and a non-container in mid-path gives null.
DisplayObjectRef DisplayObjectContainer::find(const std::string& path) const {
  size_t slash = path.find('/');
  std::string head = path.substr(0, slash);
  DisplayObjectRef child = getChildByName(head);
  if (!child || slash == std::string::npos) return child;
  return child->find(path.substr(slash + 1));
}

}  // namespace nme
