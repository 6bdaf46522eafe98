#include "tessel/host/Transform.h"

#include <cmath>

#include "tessel/host/ModelText.h"

namespace tessel {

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
  double det = m00 * m11 - m10 * m01;
  if (det == 0) {
    m00 = m01 = m10 = m11 = 0;
    tx = -tx;
    ty = -ty;
    return *this;
  }
  double r = 1 / det;
  double n00 = m11 * r, n11 = m00 * r, n01 = m01 * -r, n10 = m10 * -r;
  double ntx = -n00 * tx - n01 * ty;
  double nty = -n10 * tx - n11 * ty;
  m00 = n00;
  m01 = n01;
  m10 = n10;
  m11 = n11;
  tx = ntx;
  ty = nty;
  return *this;
}

nme::PointRef Transform::apply(const nme::Point& p) const {
  return nme::Point::make((m00 * p.x + m01 * p.y) + tx, (m10 * p.x + m11 * p.y) + ty);
}

TransformRef Transform::multiply(const Transform& o) const {
  auto r = make();
  r->m00 = m00 * o.m00 + m10 * o.m01;
  r->m10 = m00 * o.m10 + m10 * o.m11;
  r->m01 = m01 * o.m00 + m11 * o.m01;
  r->m11 = m01 * o.m10 + m11 * o.m11;
  r->tx = tx * o.m00 + ty * o.m01 + o.tx;
  r->ty = tx * o.m10 + ty * o.m11 + o.ty;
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
