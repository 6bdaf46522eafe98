/*
 * Checks what a save leaves on disk when it stops at the replace step, through a kill or through
 * an exception thrown by the replace hook. The old content must survive in both cases, but only
 * the exception case demands that the folder hold nothing else.
 */
#include <gtest/gtest.h>

#include "platform/io/ReplaceFile.h"
#include "pnd/labels/Data.h"
#include "support/KillAtReplace.h"
#include "tests/pnd/labels/LabelFileFixture.h"
#include "tests/pnd/labels/LabelFixtures.h"

using namespace pnd;
using namespace labels_test;

namespace {

DataRef labelsToSave() {
  auto d = Data::make();
  d->status = Data::StatusGood;
  for (int i = 0; i < 50; ++i) d->addPoly(poly({{double(i), 0}, {double(i), 5}, {i + 5.0, 5}}), i % 3);
  return d;
}

}  // namespace

TEST_F(LabelFolder, KilledSaveLeavesTheOldFile) {
  const std::string old = labelsToSave()->toJson();
  const std::string file = write("img.crv", old);
  auto d = labelsToSave();
  // The status must differ from the one on file, or a save that went through would pass the
  // comparison below.
  d->status = Data::StatusBad;
  ASSERT_TRUE(testsupport::killAtReplace([&] { d->save(file); }));
  EXPECT_EQ(readAll(file), old);
  // Anything else left behind is a hidden temporary.
  for (const auto& name : names())
    if (name != "img.crv") { EXPECT_EQ(name[0], '.') << name; }
}

TEST_F(LabelFolder, FailedSaveLeavesNoTemporary) {
  const std::string file = write("img.crv", "old labels");
  auto previous = corvane::io::testing::setReplaceHook(
      [](const std::string&, const std::string&) { throw std::runtime_error("disk gone"); });
  std::string error;
  const bool saved = labelsToSave()->save(file, std::nullopt, [&](const std::string& e) { error = e; });
  // The earlier hook goes back right after the save, so the throwing one does not reach later
  // tests.
  corvane::io::testing::setReplaceHook(previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "Could not save : disk gone");
  EXPECT_EQ(readAll(file), "old labels");
  EXPECT_EQ(names(), std::vector<std::string>{"img.crv"});
  EXPECT_TRUE(traces().empty());
}
