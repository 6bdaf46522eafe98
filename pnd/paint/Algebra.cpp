#include "pnd/paint/Algebra.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"

namespace pnd::paint {

namespace {

// Up to four roots before they reach the caller's list.
struct Roots {
  std::array<double, 4> v{};
  int n = 0;
  void push(double r) { v[n++] = r; }
};

void selectionSort(double* r, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (r[j] < r[best]) best = j;
    if (best != i) std::swap(r[i], r[best]);
  }
}

// Writes the finite roots, in order, into the caller's list.
int deliver(const Roots& found, std::vector<double>& roots) {
  int n = 0;
  for (int i = 0; i < found.n; ++i) {
    if (!std::isfinite(found.v[i])) continue;
    if (static_cast<int>(roots.size()) <= n) roots.resize(n + 1);
    roots[n++] = found.v[i];
  }
  return n;
}

// The branches are chosen by comparing 729·r² with 2916·q³, while the
// formulas use R = r / 54 and Q = q / 9: near a double root the two forms
// round to opposite sides of equality.  An argument a rounding step past ±1
// is the end of the range (acos would give NaN and every root would be
// lost), and so is a gap R² − Q³ a rounding step below 0.
double arcCos(double x) {
  if (x >= 1) return 0;
  if (x <= -1) return std::numbers::pi;
  return std::acos(x);
}

double rootOfGap(double r2, double q3) { return r2 < q3 ? 0 : std::sqrt(r2 - q3); }

Roots quadratic(double a, double b, double c) {
  Roots r;
  if (std::fabs(a) < 1e-6) {
    if (std::fabs(b) >= 1e-7) r.push(-c / b);
    return r;
  }
  const double disc = b * b - 4 * a * c;
  if (disc > 0) {
    if (b == 0) {
      const double x = std::fabs(0.5 * std::sqrt(disc) / a);
      r.push(-x);
      r.push(x);
    } else {
      const double s = b > 0 ? 1 : -1;
      const double q = -0.5 * (b + s * std::sqrt(disc));
      const double r1 = q / a, r2 = c / q;
      r.push(r1 < r2 ? r1 : r2);
      r.push(r1 < r2 ? r2 : r1);
    }
  } else if (disc == 0) {
    r.push(-0.5 * b / a);
  }
  return r;
}

Roots cubic(double a, double b, double c, double d) {
  if (std::fabs(a) < 1e-5) return quadratic(b, c, d);
  const double k = 1 / a;
  const double A = b * k, B = c * k, C = d * k;
  const double q = A * A - 3 * B;
  const double r = 2 * A * A * A - 9 * A * B + 27 * C;
  const double Q = q / 9, R = r / 54;
  const double Q3 = Q * Q * Q, R2 = R * R;
  const double CR2 = 729 * r * r, CQ3 = 2916 * q * q * q;
  const double a3 = A / 3;
  Roots out;
  if (R == 0 && Q == 0) {
    out.push(-a3);
  } else if (CR2 == CQ3) {
    const double s = std::sqrt(Q);
    if (R > 0) {
      out.push(-2 * s - a3);
      out.push(s - a3);
    } else {
      out.push(-s - a3);
      out.push(2 * s - a3);
    }
  } else if (CR2 < CQ3) {
    const double s = std::sqrt(Q);
    const double theta = arcCos(R / (s * s * s));
    const double m = -2 * s;
    out.push(m * std::cos(theta / 3) - a3);
    out.push(m * std::cos((theta + 2 * std::numbers::pi) / 3) - a3);
    out.push(m * std::cos((theta - 2 * std::numbers::pi) / 3) - a3);
    selectionSort(out.v.data(), 3);
  } else {
    const double s = R >= 0 ? 1 : -1;
    const double U = -s * std::pow(std::fabs(R) + rootOfGap(R2, Q3), 0.3333333333333333);
    const double V = Q / U;
    out.push(U + V - a3);
  }
  return out;
}

// A complex square root as (real, imaginary) of a real value.
void realSqrt(double u, double& re, double& im) {
  if (u >= 0)
    re = std::sqrt(u);
  else
    im = std::sqrt(-u);
}

Roots quartic(double a, double b, double c, double d, double e) {
  if (std::fabs(a) < 1e-4) return cubic(b, c, d, e);
  const double k = 1 / a;
  const double A = b * k, B = c * k, C = d * k, D = e * k;
  Roots out;
  if (B == 0 && C == 0) {
    if (D == 0) {  // x³·(x + A)
      if (A == 0) {
        out.push(0);
      } else if (A > 0) {
        out.push(-A);
        out.push(0);
      } else {
        out.push(0);
        out.push(-A);
      }
      return out;
    }
    if (A == 0) {  // x⁴ + D
      if (D > 0) return out;
      const double r = std::sqrt(std::sqrt(-D));
      out.push(-r);
      out.push(r);
      return out;
    }
  }
  if (C == 0 && D == 0) {  // x²·(x² + A·x + B)
    out = quadratic(1, A, B);
    if ((out.n >= 1 && out.v[0] == 0) || (out.n >= 2 && out.v[1] == 0)) return out;
    out.push(0);
    selectionSort(out.v.data(), out.n);
    return out;
  }
  // The depressed quartic and its resolvent cubic u³ + rc·u² + sc·u + tc.
  const double AA = A * A;
  const double P = B - 0.375 * AA;
  const double Qd = C - 0.5 * A * (B - 0.25 * AA);
  const double Rd = D - 0.25 * (A * C - 0.25 * AA * (B - 0.1875 * AA));
  const double rc = 0.5 * P;
  const double sc = 0.25 * (0.25 * P * P - Rd);
  const double tc = -(0.125 * Qd * 0.125 * Qd);

  std::array<double, 3> u{0, 0, 0};
  const double qc = rc * rc - 3 * sc;
  const double rk = 2 * rc * rc * rc - 9 * rc * sc + 27 * tc;
  const double Q = qc / 9, R = rk / 54;
  const double Q3 = Q * Q * Q, R2 = R * R;
  const double CR2 = 729 * rk * rk, CQ3 = 2916 * qc * qc * qc;
  const double disc = (CR2 - CQ3) / 2125764;
  const double r3 = rc / 3;
  bool oneRealRoot = false;
  if (R == 0 && Q == 0) {
    u = {-r3, -r3, -r3};
  } else if (CR2 == CQ3) {
    const double s = std::sqrt(Q);
    if (R > 0)
      u = {-2 * s - r3, s - r3, s - r3};
    else
      u = {-s - r3, -s - r3, 2 * s - r3};
  } else if (CR2 < CQ3) {
    const double s = std::sqrt(Q);
    const double s3 = s * s * s;
    const double theta = arcCos(R / s3);
    const double m = -2 * s;
    u = {m * std::cos(theta / 3) - r3, m * std::cos((theta + 2 * std::numbers::pi) / 3) - r3,
         m * std::cos((theta - 2 * std::numbers::pi) / 3) - r3};
  } else {
    const double s = R >= 0 ? 1 : -1;
    const double U = -s * std::pow(std::fabs(R) + rootOfGap(R2, Q3), 0.3333333333333333);
    const double V = Q / U;
    u = {U + V - r3, -0.5 * (U + V) - r3, -(std::sqrt(3.0) / 2) * std::fabs(U - V)};
    oneRealRoot = true;
  }
  // A complex pair whose imaginary part vanished is a real double root.  The
  // double-root forms above already hold their real values: overwriting them
  // would turn two double roots into a zero square root and 0/0 below.
  if (disc == 0 && oneRealRoot) u[2] = u[1];

  double w1r = 0, w1i = 0, w2r = 0, w2i = 0;
  int k1 = 0, k2 = 0;
  if (disc <= 0) {
    const std::array<double, 3> mod{std::fabs(u[0]), std::fabs(u[1]), std::fabs(u[2])};
    const double top = std::max(std::max(mod[0], mod[1]), mod[2]);
    k1 = mod[0] == top ? 0 : mod[1] == top ? 1 : 2;
    const int o1 = k1 == 0 ? 1 : 0, o2 = k1 == 2 ? 1 : 2;
    const double second = std::max(mod[o1], mod[o2]);
    k2 = mod[0] == second ? 0 : mod[1] == second ? 1 : 2;
    realSqrt(u[k1], w1r, w1i);
    realSqrt(u[k2], w2r, w2i);
  } else {
    if (u[1] != 0 || u[2] != 0) {
      const double m = std::sqrt(std::sqrt(u[1] * u[1] + u[2] * u[2]));
      const double phi = std::atan2(u[2], u[1]);
      w1r = m * std::cos(phi / 2);
      w1i = m * std::sin(phi / 2);
    }
    w2r = w1r;
    w2i = -w1i;
  }
  const double denom = (w1i * w1i + w1r * w1r) * (w2i * w2i + w2r * w2r);
  double w3 =
      denom == 0 ? 0 : Qd / 8 * (w1i * w2i - w1r * w2r) / (w1i * w1i + w1r * w1r) / (w2i * w2i + w2r * w2r);
  // With one real resolvent root u0 and the pair w1, w2 conjugate, the term
  // above is -Qd / (8·|w1|²), which is ±√u0 (u0·|w1|⁴ = (Qd / 8)²).  When
  // the pair lies near 0 (two close pairs of roots, which rounding took for
  // one real pair and one complex) the quotient is rounding noise over
  // rounding noise and the roots came out between the pairs, where there is
  // none.  √u0 is the well-conditioned form of the same value.  With Qd
  // exactly 0 one of u0 and the pair is 0: a pair near 0 beside a larger u0
  // is that 0 (the quartic in x - h is then even, with roots ±√u0 ± w1r, of
  // which the two above are taken).
  if (disc > 0 && u[0] >= 0) {
    if (Qd != 0)
      w3 = std::copysign(std::sqrt(u[0]), -Qd);
    else if (u[0] > w1r * w1r + w1i * w1i)
      w3 = std::sqrt(u[0]);
  }
  const double h = A / 4;
  const double z0 = w1r + w2r + w3 - h;
  const double z1 = -w1r - w2r + w3 - h;
  if (disc <= 0) {
    if (u[k1] >= 0 && u[k2] >= 0) {
      out.push(z0);
      out.push(z1);
      out.push(-w1r + w2r - w3 - h);
      out.push(w1r - w2r - w3 - h);
      selectionSort(out.v.data(), 4);
    }
  } else {
    out.push(z0);
    out.push(z1);
    selectionSort(out.v.data(), 2);
  }
  return out;
}

}  // namespace

int Algebra::solveQuadratic(double a, double b, double c, std::vector<double>& roots) {
  return deliver(quadratic(a, b, c), roots);
}

int Algebra::solveCubic(double a, double b, double c, double d, std::vector<double>& roots) {
  return deliver(cubic(a, b, c, d), roots);
}

int Algebra::solveQuartic(double a, double b, double c, double d, double e, std::vector<double>& roots) {
  return deliver(quartic(a, b, c, d, e), roots);
}

double Algebra::solveQuartic01(double a, double b, double c, double d, double e, double f, double g,
                               double h) {
  std::vector<double> roots;
  const int n = solveQuartic(a, b, c, d, e, roots);
  std::string text = "[";
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + nme::formatNumber(roots[i]);
  corvane::io::trace(text + "]");
  for (int i = 0; i < n; ++i) {
    const double t = roots[i];
    if (!(t > MINT && t < MAXT)) continue;
    const double t2 = f * t * t + g * t + h;
    corvane::io::trace(" -> t2 " + nme::formatNumber(t2));
    if (t2 > MINT && t2 < MAXT) return t;
  }
  return -1;
}

void Algebra::sortRoots(std::vector<double>& roots, int n) {
  if (n > static_cast<int>(roots.size())) n = static_cast<int>(roots.size());
  selectionSort(roots.data(), n);
}

}  // namespace pnd::paint
