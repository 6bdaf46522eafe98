#pragma once
// max and min that answer NaN when either operand is NaN (std::max and
// std::min answer one of the operands depending on their order).

#include <cmath>

namespace pnd {

inline double nanMax(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return a > b ? a : b;
}

inline double nanMin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return a < b ? a : b;
}

}  // namespace pnd
