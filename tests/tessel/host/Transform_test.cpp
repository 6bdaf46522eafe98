// Affine transforms and extraction option codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessel/host/Transform.h"

using tessel::Transform;

// Checks affine transforms against maps small enough to work out by hand, covering their text
// form, inversion, composition, scaling, translation and export to a host object, and then the
// numeric option codes. A transform sends (x, y) to (m00*x + m01*y + tx, m10*x + m11*y + ty).
// Inverting, scaling and translating change the receiver, whereas multiplying and applying return
// new results, so tests clone a map they still need before inverting it.
TEST(Transform, TextForms) {
  EXPECT_EQ(Transform().toString(), "[ 1 0  0 | 0 1  0]");
  EXPECT_EQ(Transform::scaled(0.5, 0.25)->toString(), "[ 0.5 0  0 | 0 0.25  0]");
  EXPECT_EQ(Transform::full(1.0 / 3, -2e-20, 123456789012345678.0, 1e15, -0.0, 2.5)->toString(),
            "[ 0.333333333333333 -2e-20  -0 | 1.23456789012346e+17 1e+15  2.5]");
  // Values that are not finite read as C's "%.15g" writes them too.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Transform::full(std::nan(""), -std::nan(""), inf, -inf, 0, 0)->toString(), "[ nan -nan  0 | inf -inf  0]");
}

TEST(Transform, InvertInPlace) {
  // Undoing x' = 2x + 10 gives x = 0.5x' - 5, and y' = 4y + 20 gives y = 0.25y' - 5.
  auto t = Transform::full(2, 0, 0, 4, 10, 20);
  Transform& same = t->invert();
  EXPECT_EQ(&same, t.get());
  EXPECT_EQ(t->m00, 0.5);
  EXPECT_EQ(t->m11, 0.25);
  EXPECT_EQ(t->m01, 0.0);
  EXPECT_EQ(t->m10, 0.0);
  EXPECT_EQ(t->tx, -5);
  EXPECT_EQ(t->ty, -5);

  // The determinant is 1*4 - 2*2 = 0. Instead of dividing by it, the inversion clears the matrix
  // and negates the translation.
  auto singular = Transform::full(1, 2, 2, 4, 3, 5);
  singular->invert();
  EXPECT_EQ(singular->m00, 0);
  EXPECT_EQ(singular->m01, 0);
  EXPECT_EQ(singular->m10, 0);
  EXPECT_EQ(singular->m11, 0);
  EXPECT_EQ(singular->tx, -3);
  EXPECT_EQ(singular->ty, -5);

  // A general map and its inverse compose to the identity.
  auto g = Transform::full(1.5, 0.25, -0.5, 2, 7, -3);
  // The inner clone keeps g intact for the multiplication, since invert works in place.
  auto back = g->multiply(*g->clone()->invert().clone());
  nme::Point p(3, 4);
  auto q = back->apply(p);
  EXPECT_NEAR(q->x, 3, 1e-12);
  EXPECT_NEAR(q->y, 4, 1e-12);
}

TEST(Transform, MultiplyAppliesTheReceiverFirst) {
  auto a = Transform::scaled(2, 2);
  auto b = Transform::full(1, 0, 0, 1, 10, 0);
  nme::Point p(1, 1);
  // The point is doubled to (2, 2) and then shifted to (12, 2); the other order shifts to (11, 1)
  // first and gives (22, 2).
  auto ab = a->multiply(*b)->apply(p);
  EXPECT_EQ(ab->x, 12);
  EXPECT_EQ(ab->y, 2);
  auto ba = b->multiply(*a)->apply(p);
  EXPECT_EQ(ba->x, 22);
  EXPECT_EQ(ba->y, 2);
  EXPECT_EQ(p.x, 1);  // the argument is unchanged
}

// A map whose four matrix entries all differ, so that an entry read in the
// place of another (m01 for m10) shows in every answer.
TEST(Transform, EveryEntryKeepsItsPlaceInApplyInvertAndMultiply) {
  // Here x' = 2x + 3y + 11 and y' = 5x + 7y + 13, so (1, 0) goes to (13, 18). Swapping m01 and m10
  // would give (13, 16).
  auto t = Transform::full(2, 3, 5, 7, 11, 13);
  const struct {
    double x, y, wantX, wantY;
  } points[] = {{1, 0, 13, 18}, {0, 1, 14, 20}, {1, 1, 16, 25}};
  for (const auto& p : points) {
    auto q = t->apply(nme::Point(p.x, p.y));
    EXPECT_EQ(q->x, p.wantX) << p.x << "," << p.y;
    EXPECT_EQ(q->y, p.wantY) << p.x << "," << p.y;
  }
  // Determinant -1: the inverse is exact.
  EXPECT_EQ(t->clone()->invert().toString(), "[ -7 3  38 | 5 -2  -29]");
  // Then a shear x + 2y.
  EXPECT_EQ(t->multiply(*Transform::full(1, 2, 0, 1, 0, 0))->toString(), "[ 12 17  37 | 5 7  13]");
}

TEST(Transform, ScaleTranslateAndScaleAll) {
  EXPECT_EQ(Transform::full(0, -3, 3, 0, 0, 0)->getScale(), 3);
  // The y factor 5 has no part in the answer; the x scale alone is reported.
  EXPECT_EQ(Transform::scaled(2, 5)->getScale(), 2);
  Transform t1;
  // Each call acts after what the map already does. Scaling first leaves the later shift at 1,
  // while scaling after the shift doubles it to 2.
  t1.scaleAll(2);
  t1.translate(1, 1);
  auto p1 = t1.apply(nme::Point(0, 0));
  EXPECT_EQ(p1->x, 1);
  EXPECT_EQ(p1->y, 1);
  Transform t2;
  t2.translate(1, 1);
  t2.scaleAll(2);
  auto p2 = t2.apply(nme::Point(0, 0));
  EXPECT_EQ(p2->x, 2);
  EXPECT_EQ(p2->y, 2);
}

TEST(Transform, HostRecordCarriesTheSixFields) {
  auto t = Transform::full(1, 2, 3, 4, 5, 6);
  hostrt::Dyn o = t->toHost();
  const char* names[] = {"m00", "m01", "m10", "m11", "tx", "ty"};
  // The fields hold 1 to 6 in the order of the names, so two swapped fields would show.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hostrt::getFieldNumber(o, names[i]), i + 1) << names[i];
}

TEST(ExtractOptions, Codes) {
  using tessel::ExtractOptions;
  // The codes are pinned as literal numbers, so a renumbering fails here. Interpolation, border
  // and scaling are numbered separately, which is why 0 and 1 recur.
  EXPECT_EQ(ExtractOptions::INTERP_LINEAR, 1);
  EXPECT_EQ(ExtractOptions::BORDER_CLAMP, 1);
  EXPECT_EQ(ExtractOptions::SCALING_1275, 1);
  EXPECT_EQ(ExtractOptions::INTERP_NEAREST, 0);
  EXPECT_EQ(ExtractOptions::BORDER_ZERO, 0);
  EXPECT_EQ(ExtractOptions::SCALING_NONE, 0);
  EXPECT_EQ(ExtractOptions::SCALING_1on255, 2);
  EXPECT_EQ(ExtractOptions::SCALING_CUSTOM, 3);
  EXPECT_EQ(ExtractOptions::SCALING_128, 4);
}
