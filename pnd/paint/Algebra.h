#pragma once
// Real roots of polynomials of degree two to four on doubles.  A solver
// writes its roots ascending at indices 0, 1, ... of the caller's list,
// growing it when short, and answers their number; entries beyond that number
// are left as they were.  No solver answers a root that is not finite.

#include <vector>

namespace pnd::paint {

class Algebra {
 public:
  // The open parameter window of solveQuartic01.
  static constexpr double MINT = 0.00001;
  static constexpr double MAXT = 0.99999;

  // a·x² + b·x + c = 0; a repeated root is reported once.
  static int solveQuadratic(double a, double b, double c, std::vector<double>& roots);
  // a·x³ + b·x² + c·x + d = 0; a repeated root is reported once.
  static int solveCubic(double a, double b, double c, double d, std::vector<double>& roots);
  // a·x⁴ + ... + e = 0 by the resolvent cubic: the general path reports a
  // root once per multiplicity, the special forms (x³(x + A), x⁴ + D,
  // x²(x² + Ax + B)) once.
  static int solveQuartic(double a, double b, double c, double d, double e, std::vector<double>& roots);
  // The first root t of the quartic a..e strictly inside (MINT, MAXT) whose
  // mapped value f·t² + g·t + h is inside it too; -1 when there is none.
  static double solveQuartic01(double a, double b, double c, double d, double e, double f, double g,
                               double h);
  // Selection sort of the first n entries ascending (the earliest of equal
  // values is taken first).
  static void sortRoots(std::vector<double>& roots, int n);
  static double max(double a, double b) { return a > b ? a : b; }

  // The two roots (-b - s) / 2a and (-b + s) / 2a of a·x² + b·x + c (a not
  // 0, s the square root of the discriminant), the one of them that would
  // subtract nearly equal values taken as c / q instead: with a tiny by
  // rounding (a curve's coordinate all but linear) the plain form divides
  // noise by noise.
  struct RootPair {
    double minus, plus;
  };
  static RootPair quadraticPair(double a, double b, double c, double s) {
    const double q = b >= 0 ? -0.5 * (b + s) : -0.5 * (b - s);
    if (q == 0) return {0, 0};  // b and s both 0: the double root 0
    return b >= 0 ? RootPair{q / a, c / q} : RootPair{c / q, q / a};
  }
};

}  // namespace pnd::paint
