#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "pnd/geom/StableSort.h"

using pnd::stableMergeSort;

namespace {

using Item = std::pair<double, int>;  // key, list position

int ascending(const Item& a, const Item& b) { return a.first < b.first ? -1 : 1; }

std::vector<Item> items(std::initializer_list<double> keys) {
  std::vector<Item> v;
  for (double k : keys) v.emplace_back(k, int(v.size()));
  return v;
}

std::vector<int> positions(const std::vector<Item>& v) {
  std::vector<int> p;
  for (const auto& i : v) p.push_back(i.second);
  return p;
}

}  // namespace

TEST(StableSort, OrdersAndKeepsTiesInListOrder) {
  struct Case {
    const char* name;
    std::vector<Item> in;
    std::vector<int> out;
  } cases[] = {
      {"empty", items({}), {}},
      {"one", items({3}), {0}},
      {"reversed", items({3, 2, 1}), {2, 1, 0}},
      // A comparator that never answers 0 says "after" for equal keys; ties
      // still keep their list order.
      {"ties", items({2, 1, 2, 1, 2}), {1, 3, 0, 2, 4}},
      {"odd length", items({5, 4, 3, 2, 1, 0, 6}), {5, 4, 3, 2, 1, 0, 6}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    stableMergeSort(c.in, ascending);
    EXPECT_EQ(positions(c.in), c.out);
  }
}

TEST(StableSort, AnInconsistentComparatorKeepsEveryElement) {
  // Answers at random: no ordering at all.  Each element must come out once
  // and the comparator must only ever see elements of the list.
  std::mt19937 rng(7);
  for (int n : {2, 3, 17, 64, 1000}) {
    std::vector<Item> v;
    for (int i = 0; i < n; ++i) v.emplace_back(double(i), i);
    stableMergeSort(v, [&](const Item& a, const Item& b) {
      EXPECT_TRUE(a.second >= 0 && a.second < n && b.second >= 0 && b.second < n);
      return (rng() & 1) ? -1 : 1;
    });
    std::vector<int> p = positions(v);
    std::sort(p.begin(), p.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(p[size_t(i)], i) << n;
  }
}

TEST(StableSort, MovesElementsThatCannotBeCopied) {
  std::vector<std::unique_ptr<int>> v;
  for (int k : {3, 1, 2}) v.push_back(std::make_unique<int>(k));
  stableMergeSort(v, [](const auto& a, const auto& b) { return *a < *b ? -1 : 1; });
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(*v[0], 1);
  EXPECT_EQ(*v[1], 2);
  EXPECT_EQ(*v[2], 3);
}
