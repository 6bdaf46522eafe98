#include <gtest/gtest.h>

#include "pnd/geom/CMap.h"

using namespace pnd;

TEST(CMap, GraphColours) {
  EXPECT_EQ(CMap::graphCols,
            (std::array<uint32_t, 7>{0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0x0000FF, 0xFFFF00, 0xFFFFFF}));
}

// The generated tables against the published maps' telling entries (channels
// truncated: viridis 1 is 0x440255, 255 is 0xFDE724).
TEST(CMap, GeneratedTables) {
  struct Case {
    const char* name;
    const std::array<uint32_t, 256>& map;
    int index;
    uint32_t colour;
  } cases[] = {
      {"viridis", CMap::viridis, 0, 0x440154}, {"viridis", CMap::viridis, 1, 0x440255},
      {"viridis", CMap::viridis, 128, 0x20908C}, {"viridis", CMap::viridis, 255, 0xFDE724},
      {"plasma", CMap::plasma, 0, 0x0C0786},   {"plasma", CMap::plasma, 255, 0xEFF821},
      {"inferno", CMap::inferno, 0, 0x000003}, {"inferno", CMap::inferno, 255, 0xFCFEA4},
      {"magma", CMap::magma, 0, 0x000003},     {"magma", CMap::magma, 255, 0xFBFCBF},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "[" + std::to_string(c.index) + "]");
    EXPECT_EQ(c.map[c.index], c.colour);
  }
  for (auto* m : {&CMap::viridis, &CMap::plasma, &CMap::inferno, &CMap::magma})
    for (uint32_t c : *m) EXPECT_EQ(c >> 24, 0u);
}

// Every entry of every table against the published data: an FNV-1a hash of
// the red, green and blue bytes of all 256 entries in order, computed apart
// from the generator from the same data (channels times 255, truncated).
// Rounding instead of truncating, or another release's data, changes it.
TEST(CMap, WholeTablesMatchThePublishedData) {
  auto fnv = [](const std::array<uint32_t, 256>& map) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint32_t c : map)
      for (int shift : {16, 8, 0}) h = (h ^ ((c >> shift) & 0xFF)) * 0x100000001b3u;
    return h;
  };
  struct Case {
    const char* name;
    const std::array<uint32_t, 256>& map;
    uint64_t hash;
    uint32_t quarter, threeQuarters;  // entries 64 and 192
  } cases[] = {
      {"viridis", CMap::viridis, 0x90c6ad65c23a4182u, 0x3A528B, 0x5EC961},
      {"plasma", CMap::plasma, 0xf6c435109a1ec502u, 0x7E03A7, 0xF89540},
      {"inferno", CMap::inferno, 0x6141c43a197621e9u, 0x570F6D, 0xF98E08},
      {"magma", CMap::magma, 0x31dde46d7e819339u, 0x50127B, 0xFB8861},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fnv(c.map), c.hash);
    EXPECT_EQ(c.map[64], c.quarter);
    EXPECT_EQ(c.map[192], c.threeQuarters);
  }
}

TEST(CMap, RandPalette) {
  EXPECT_EQ(CMap::randPalette(6),
            (std::vector<uint32_t>{0x000000, 0x656B79, 0xCAD6F2, 0x2F416B, 0x94ACE4, 0xF9175D}));
  auto p = CMap::randPalette(600);
  ASSERT_EQ(p.size(), 600u);
  for (int i = 0; i < 344; ++i) EXPECT_EQ(p[i + 256], p[i]);
  EXPECT_TRUE(CMap::randPalette(0).empty());
  EXPECT_TRUE(CMap::randPalette(-3).empty());
}

TEST(CMap, NameColours) {
  EXPECT_EQ(CMap::name2Col("abc"), 0xFF2441C2u);
  EXPECT_EQ(CMap::name2Col(""), 0xFF000000u);
  EXPECT_EQ(CMap::paletteFromName({}), std::vector<uint32_t>{});
  EXPECT_EQ(CMap::paletteFromName({"abc", ""}), (std::vector<uint32_t>{0xFF2441C2, 0xFF000000}));
  // The standard check value: CRC-32 of "123456789" is 0xCBF43926.
  EXPECT_EQ(CMap::name2Col("123456789"), 0xFFF43926u);
}

TEST(CMap, Default32BitIsSharedAndOpaque) {
  const auto& a = CMap::getDefault32Bit();
  const auto& b = CMap::getDefault32Bit();
  EXPECT_EQ(&a, &b);
  ASSERT_EQ(a.size(), 256u);
  EXPECT_EQ(a[0], 0xFF440154u);
  EXPECT_EQ(a[255], 0xFFFDE724u);
}
