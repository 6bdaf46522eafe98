// The label bar test of the range reader: photographs without a bar are
// turned away before any network run.
#include <gtest/gtest.h>

#include "pnd/MetaText.h"
#include "pnd/cores/CoresTestSupport.h"

namespace pnd {
namespace {

using RangeLabel = corestest::CoresTest;

TEST_F(RangeLabel, NoBarNoReadingAndNoRun) {
  auto model = corestest::pickModel({0, 1, 2}, {}, {});
  const struct {
    const char* name;
    float value;
  } cases[] = {{"uniformly light", 0.5f}, {"uniformly dark", -0.5f}, {"grey", 0.f}};
  for (const auto& c : cases) {
    const tessel::Tensor image = corestest::drawn(64, 48, 3, [&](int, int, int) { return c.value; });
    int calls = 0;
    EXPECT_FALSE(MetaText::readMeta(*model, image, [&](int, const std::string&, double, int, bool) { ++calls; }))
        << c.name;
    EXPECT_EQ(calls, 0) << c.name;
    image.release();
  }
}

}  // namespace
}  // namespace pnd
