/*
 * Checks a circle held as the two end points of a diameter, whose centre, radius and squared
 * diameter follow from those fields, and a point that also carries a type and an optional text.
 * The last test joins them by passing a text point through the point interface into the circle's
 * containment check.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pnd/geom/Circle.h"
#include "pnd/geom/TextPoint.h"

using namespace pnd;
using nme::Point;

TEST(Circle, Properties) {
  Circle c(0, 0, 10, 0);
  EXPECT_EQ(c.centreX(), 5);
  EXPECT_EQ(c.centreY(), 0);
  EXPECT_EQ(c.rad(), 5);
  EXPECT_EQ(c.diam2(), 100);
  Circle s(10, 0, 0, 0);
  EXPECT_EQ(s.centreX(), 5);
  EXPECT_EQ(s.rad(), 5);
  Circle z(3, 4, 3, 4);
  EXPECT_EQ(z.rad(), 0);
  EXPECT_EQ(z.diam2(), 0);
}

TEST(Circle, PropertiesUnderTheirAccessorNames) {
  const Circle c(2, 1, 8, 9);  // centre (5, 5), diameter 10
  EXPECT_EQ(c.get_centreX(), 5);
  EXPECT_EQ(c.get_centreY(), 5);
  EXPECT_EQ(c.get_diam2(), 100);
  EXPECT_EQ(c.get_rad(), 5);
}

TEST(Circle, ContainsIsInclusiveAndOrderFree) {
  struct Case {
    double x, y;
    bool inside;
  } cases[] = {{10, 0, true},      {0, 0, true},   {5, 5, true}, {5, -5, true}, {10.001, 0, false},
               {5, 5.001, false}, {NAN, 0, false}, {5, NAN, false}};
  // The same diameter with its ends swapped; both circles must give the same answer for each
  // point.
  Circle a(0, 0, 10, 0), b(10, 0, 0, 0);
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(a.contains(Point::make(c.x, c.y)), c.inside);
    EXPECT_EQ(b.contains(Point(c.x, c.y)), c.inside);
  }
  // With both ends equal the radius is 0, and the one point still contained is the centre itself.
  Circle z(3, 4, 3, 4);
  EXPECT_TRUE(z.contains(3, 4));
  EXPECT_FALSE(z.contains(3, 4.0000001));
  EXPECT_FALSE(z.contains(2.9999999, 4));
}

TEST(Circle, NullPointAndClone) {
  Circle c(0, 0, 10, 0);
  EXPECT_THROW(c.contains(nme::PointRef()), std::invalid_argument);
  auto k = c.clone();
  // The ends are now x 0 and 20, so the clone's radius becomes 10 while the original keeps x1 at
  // 10.
  k->x1 = 20;
  EXPECT_EQ(c.x1, 10);
  EXPECT_EQ(k->rad(), 10);
}

TEST(TextPoint, ValuesAndText) {
  auto t = TextPoint::make(2, 3, "a");
  EXPECT_EQ(t->type, 0);
  nme::PointRef pos = t->getPosition();
  EXPECT_EQ(pos->x, 2);
  EXPECT_EQ(pos->y, 3);
  // The position is detached in both directions: neither object sees the other's later change.
  pos->x = 9;
  EXPECT_EQ(t->x, 2);
  t->y = 8;
  EXPECT_EQ(pos->y, 3);

  // The type is printed before the text although it is passed after it, and an absent text reads
  // "null" while an empty one leaves nothing.
  EXPECT_EQ(TextPoint(1.5, 2, std::nullopt, 7).toString(), "Text(1.5,2,7,null)");
  EXPECT_EQ(TextPoint(1.5, 2, "abc", 3).toString(), "Text(1.5,2,3,abc)");
  EXPECT_EQ(TextPoint(12.0, -0.25, "", -1).toString(), "Text(12,-0.25,-1,)");
}

TEST(TextPoint, IsAPoint) {
  nme::PointRef p = TextPoint::make(5, 0, "edge", 4);
  // The object's own text form and clone, through the Point interface.
  EXPECT_EQ(p->toString(), "Text(5,0,4,edge)");
  nme::PointRef k = p->clone();
  auto kt = std::dynamic_pointer_cast<TextPoint>(k);
  ASSERT_TRUE(kt);
  EXPECT_NE(k.get(), p.get());
  EXPECT_EQ(kt->text, "edge");
  kt->text = "changed";
  EXPECT_EQ(std::static_pointer_cast<TextPoint>(p)->text, "edge");
  EXPECT_TRUE(Circle(0, 0, 10, 0).contains(p));
}
