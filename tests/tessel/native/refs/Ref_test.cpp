// Counted references.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tessel/native/core/Ref.h"

using tessel::Ref;
using tessel::RefCountBase;

namespace {
// Exercises an intrusive reference count, both through bare addRef and release and through Ref.
// Counted's constructor and destructor move gAlive up and down, so a test can see a destruction
// without touching the freed object. The tests that read gAlive set it to 0 first, since they all
// share it.
int gAlive = 0;
struct Counted : RefCountBase {
  explicit Counted(int32_t type = tessel::RefTensor) : RefCountBase(type) { ++gAlive; }
  ~Counted() override { --gAlive; }
};
}  // namespace

TEST(Ref, OneReferenceOneReleaseDestroys) {
  gAlive = 0;
  auto* c = new Counted;
  EXPECT_EQ(c->refCount(), 0);
  c->addRef();
  // A new object starts at 0, so this release undoes the only addRef. It returns the count left
  // and destroys c, which must not be used afterwards.
  EXPECT_EQ(c->release(), 0);
  EXPECT_EQ(gAlive, 0);
}

TEST(Ref, SelfAssignmentKeepsTheOnlyReference) {
  gAlive = 0;
  Ref<Counted> r(new Counted);
  Ref<Counted>& same = r;
  r = same;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->refCount(), 1);
  r = r.get();
  EXPECT_EQ(r->refCount(), 1);
  Ref<Counted> other = r;
  r = other;  // another reference to the same object
  EXPECT_EQ(r->refCount(), 2);
  other = nullptr;
  r = nullptr;
  EXPECT_EQ(gAlive, 0);
}

TEST(Ref, ReleasingAtZeroReportsTheFamily) {
  struct Case {
    int32_t type;
    const char* line;
  } cases[] = {{tessel::RefTensor, "bad Tensor release\n"},
               {tessel::RefLayer, "bad Layer release\n"},
               {tessel::RefQuantizationData, "bad QuantizationData release\n"},
               {42, "bad Unknown release\n"}};
  for (const Case& c : cases) {
    auto* fresh = new Counted(c.type);
    testing::internal::CaptureStdout();
    try {
      fresh->release();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Bad reference count");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    // The refused release has still taken the count from 0 to -1 but has not destroyed the object,
    // so the delete below is needed.
    EXPECT_EQ(fresh->refCount(), -1);
    delete fresh;
  }
}

TEST(Ref, NullAndMoves) {
  gAlive = 0;
  { Ref<Counted> empty; }
  Ref<Counted> a(new Counted);
  Ref<RefCountBase> base = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(base->refCount(), 1);
  Ref<RefCountBase> copy = base;
  EXPECT_EQ(base->refCount(), 2);
  base = nullptr;
  copy = nullptr;
  EXPECT_EQ(gAlive, 0);
}
