// Counted references: every long-lived native object derives from
// RefCountBase and is shared through Ref.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace tessel {

// Families of counted objects, for messages.
enum RefTypeId : int32_t {
  RefUnknown = 0,
  RefLayer = 1,
  RefLayerInfo = 2,
  RefTensor = 3,
  RefTensorData = 4,
  RefAccelerator = 5,
  RefModel = 6,
  RefQuantizationData = 7,
};

// The name of a family as the release message prints it.
const char* refTypeName(int32_t typeId);

class RefCountBase {
 public:
  explicit RefCountBase(int32_t typeId) : typeId_(typeId) {}
  virtual ~RefCountBase() = default;
  RefCountBase(const RefCountBase&) = delete;
  RefCountBase& operator=(const RefCountBase&) = delete;

  void addRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference and answers the count left; destroys the object at 0.
  // Releasing an object that has no reference left prints "bad <family>
  // release" and throws std::runtime_error("Bad reference count").
  int32_t release();

  int32_t refCount() const { return count_.load(std::memory_order_relaxed); }
  int32_t typeId() const { return typeId_; }

 private:
  std::atomic<int32_t> count_{0};
  int32_t typeId_;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : p_(p) {
    if (p_) p_->addRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  template <class U>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.detach())) {}
  // A failed release cannot leave a destructor: it ends the process.
  ~Ref() noexcept {
    if (p_) p_->release();
  }

  // The new object gains its reference before the old one loses its, so
  // assigning a reference to (another reference of) itself is safe.
  Ref& operator=(T* p) {
    if (p) p->addRef();
    T* old = p_;
    if (old) old->release();
    p_ = p;
    return *this;
  }
  Ref& operator=(const Ref& o) { return *this = o.p_; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->release();
    }
    return *this;
  }
  Ref& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(p_, nullptr); }

  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace tessel
