// Connected pixel groups through the real labelling.
#include "tessel/host/Connected.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TensorTestSupport.h"
#include "tessel/host/DataType.h"

namespace {

using namespace tensortest;
using tessel::Connected;
using tessel::ConnectedPixels;
using tessel::ConnectedPixelsRef;
using tessel::DataType;

// Labels small digit images and checks the groups, the label map and the masks that come out.
// SetUp binds the library once the base fixture has prepared it, image() turns rows of digits into
// a tensor, and label() reads a group id back from the map. Box sizes here are differences of the
// first and last pixel, so a single pixel has width 0.
class ConnectedTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The static's initialiser runs once per process, so later tests reuse the binding made by the
    // first.
    static bool bound = [] {
      Connected::initClass(libraryLoader());
      return true;
    }();
    (void)bound;
  }
};

// A UInt8 image from rows of digits.
Tensor image(const std::vector<std::string>& rows) {
  // Rows must be equally long and at least one must be given, as rows[0] sets the width: {"555",
  // "555"} gives shape [2, 3].
  std::vector<int32_t> v;
  for (const auto& row : rows)
    for (char c : row) v.push_back(c - '0');
  return Tensor::create(ints(v), DataType::UInt8,
                        ints({static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size())}));
}

std::vector<uint8_t> bytesOf(const Dyn& buffer) { return items<hostrt::ByteArrayValue>(hostrt::getField(buffer, "b")); }

// The map is [height, width], so y goes first.
int label(const Connected& c, int x, int y) { return static_cast<int>(c.map.get(y, x)); }

TEST_F(ConnectedTest, OneImageLabellingTreatsTheGroupOfTheFirstPixelAsBackground) {
  Connected c(image({"000000", "022200", "022200", "000030"}));
  EXPECT_TRUE(c.hasBackground);
  EXPECT_EQ(c.map.toString(), "Tensor([4,6] x Int32)");
  EXPECT_EQ(c.width, 6);
  EXPECT_EQ(c.height, 4);
  ASSERT_GE(c.groups.size(), 2u);
  const int background = label(c, 0, 0);
  const std::vector<ConnectedPixelsRef> rest = c.getNonBackground();
  EXPECT_EQ(rest.size(), c.groups.size() - 1);
  for (const auto& g : rest) EXPECT_NE(g->id, background);

  // The 3 x 2 block: width and height leave out the last column and row.
  const ConnectedPixelsRef block = c.groups[static_cast<size_t>(label(c, 1, 1))];
  // The block spans columns 1 to 3 and rows 1 to 2: width 3 - 1 = 2, height 2 - 1 = 1, hence a
  // mask of 2 x 1 bytes, although 6 pixels are counted.
  EXPECT_EQ(block->value, 2);
  EXPECT_EQ(block->count, 6);
  EXPECT_EQ(block->width(), 2);
  EXPECT_EQ(block->height(), 1);
  EXPECT_EQ(bytesOf(block->getMask()), (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(block->corners.size(), 8u);

  // One pixel: width and height 0, an empty mask without asking the library.
  const ConnectedPixelsRef dot = c.groups[static_cast<size_t>(label(c, 4, 3))];
  EXPECT_EQ(dot->width(), 0);
  EXPECT_TRUE(bytesOf(dot->getMask()).empty());

  EXPECT_EQ(c.getNonZero().size(), 2u);
  // The block has 6 pixels and the dot 1, so a minimum of 5 keeps just the block.
  EXPECT_EQ(c.getNonZero(5).size(), 1u);
  EXPECT_EQ(c.getNonZero(5)[0]->value, 2);

  std::vector<ConnectedPixelsRef> copy = c.getNonBackground();
  copy.clear();
  EXPECT_EQ(c.getNonBackground().size(), rest.size());
}

TEST_F(ConnectedTest, MinimumCountConstrainsToTheImageAndKeepsIds) {
  Connected c(image({"1100300", "1100011", "0000011"}), {}, 2);
  EXPECT_FALSE(c.hasBackground);
  ASSERT_EQ(c.groups.size(), 2u);
  for (const auto& g : c.groups) {
    EXPECT_GT(g->value, 0);
    EXPECT_EQ(label(c, g->x0, g->y0), g->id);
  }
  // The lone pixel was between the two blocks in label order, so the second
  // survivor's id is no longer its index.
  EXPECT_EQ(label(c, 4, 0), 1);
  // Dropped groups keep their label in the map, so after a minimum count a label must not index
  // groups: label 2 would read past the end of these two.
  EXPECT_EQ(c.groups[1]->id, 2);
  EXPECT_EQ(c.getNonBackground().size(), 2u);
}

TEST_F(ConnectedTest, OneGroupWithBackgroundLeavesNothing) {
  Connected c(image({"555", "555"}));
  ASSERT_EQ(c.groups.size(), 1u);
  EXPECT_TRUE(c.getNonBackground().empty());
  const ConnectedPixelsRef row = Connected(image({"000", "777"}), {}, 1).groups.at(0);
  EXPECT_EQ(row->height(), 0);
  EXPECT_EQ(row->width(), 2);
}

TEST_F(ConnectedTest, GroupsKeepTheMapAliveAndBoxChecksSurface) {
  ConnectedPixelsRef block;
  {
    Connected c(image({"0000", "0440", "0440", "0000"}), {}, 1);
    block = c.groups.at(0);
    Dyn buffer = hostrt::makeBytes(std::vector<uint8_t>(8));
    // The map is 4 wide, so 5 columns overrun it; the next box fits but needs 9 bytes where the
    // buffer has 8.
    EXPECT_EQ(errorOf([&] { c.getMask(block->id, buffer, 0, 0, 5, 1); }), "cpGetMask - box outside the map");
    EXPECT_EQ(errorOf([&] { c.getMask(block->id, buffer, 0, 0, 3, 3); }), "Bad output data");
  }
  EXPECT_EQ(bytesOf(block->getMask()), (std::vector<uint8_t>{1}));
}

TEST(ConnectedPixelsText, IdValueCount) {
  // The text form needs no map, so a null owner will do.
  ConnectedPixels g(nullptr, 0);
  g.value = 1;
  g.count = 7;
  EXPECT_EQ(g.toString(), "ConnectedPixels(0,1,7)");
}

}  // namespace
