#include "tessel/host/Transform.h"

#include <cmath>

#include "platform/nme/Matrix.h"
#include "tessel/host/ModelText.h"

namespace tessel {
namespace {

// The kit's matrix is the same map with other names: its a, b, c, d are
// m00, m10, m01, m11.  Inverting, composing and applying are its.
nme::Matrix asMatrix(const Transform& t) { return nme::Matrix(t.m00, t.m10, t.m01, t.m11, t.tx, t.ty); }

void assign(Transform& t, const nme::Matrix& m) {
  t.m00 = m.a;
  t.m10 = m.b;
  t.m01 = m.c;
  t.m11 = m.d;
  t.tx = m.tx;
  t.ty = m.ty;
}

}  // namespace

TransformRef Transform::full(double a, double b, double c, double d, double x, double y) {
  auto t = make();
  t->m00 = a;
  t->m01 = b;
  t->m10 = c;
  t->m11 = d;
  t->tx = x;
  t->ty = y;
  return t;
}

TransformRef Transform::scaled(double sx, double sy) {
  auto t = make();
  t->m00 = sx;
  t->m11 = sy;
  return t;
}

Transform& Transform::invert() {
  assign(*this, asMatrix(*this).invert());
  return *this;
}

nme::PointRef Transform::apply(const nme::Point& p) const { return asMatrix(*this).transformPoint(p); }

TransformRef Transform::multiply(const Transform& o) const {
  auto r = make();
  assign(*r, asMatrix(*this).concat(asMatrix(o)));
  return r;
}

void Transform::translate(double dx, double dy) {
  tx += dx;
  ty += dy;
}

void Transform::scaleAll(double s) {
  m00 *= s;
  m01 *= s;
  m10 *= s;
  m11 *= s;
  tx *= s;
  ty *= s;
}

double Transform::getScale() const { return std::sqrt(m00 * m00 + m01 * m01); }

std::string Transform::toString() const {
  // C's "%.15g" for every value, the not-finite ones included ("nan", "inf").
  using modeltext::number;
  return "[ " + number(m00) + " " + number(m01) + "  " + number(tx) + " | " + number(m10) + " " + number(m11) +
         "  " + number(ty) + "]";
}

hostrt::Dyn Transform::toHost() const {
  hostrt::Dyn o = hostrt::makeObject();
  const std::pair<const char*, double> fields[] = {{"m00", m00}, {"m01", m01}, {"m10", m10},
                                                   {"m11", m11}, {"tx", tx},   {"ty", ty}};
  for (auto [name, value] : fields) hostrt::setField(o, name, hostrt::makeFloat(value));
  return o;
}

}  // namespace tessel
