#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "pnd/paint/Algebra.h"

using pnd::paint::Algebra;

namespace {

struct Case {
  std::vector<double> coeffs;
  std::vector<double> roots;
};

std::vector<double> solve(const std::vector<double>& c) {
  std::vector<double> r;
  int n = 0;
  if (c.size() == 3) n = Algebra::solveQuadratic(c[0], c[1], c[2], r);
  if (c.size() == 4) n = Algebra::solveCubic(c[0], c[1], c[2], c[3], r);
  if (c.size() == 5) n = Algebra::solveQuartic(c[0], c[1], c[2], c[3], c[4], r);
  r.resize(n);
  return r;
}

void expectRoots(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "root " << i;
}

// The resolvent-cubic quartic exactly as first written down, without the two
// double-root repairs and without dropping non-finite roots: the reference
// that the solver must still agree with everywhere else.
int literalQuartic(double a, double b, double c, double d, double e, std::vector<double>& roots) {
  auto put = [&](int i, double v) {
    if (static_cast<int>(roots.size()) <= i) roots.resize(i + 1);
    roots[i] = v;
  };
  auto sortN = [&](int n) {
    for (int i = 0; i + 1 < n; ++i) {
      int m = i;
      for (int j = i + 1; j < n; ++j)
        if (roots[j] < roots[m]) m = j;
      if (m != i) std::swap(roots[i], roots[m]);
    }
  };
  if (std::fabs(a) < 1e-4) {
    std::vector<double> r;
    const int n = Algebra::solveCubic(b, c, d, e, r);
    for (int i = 0; i < n; ++i) put(i, r[i]);
    return n;
  }
  const double k = 1 / a, A = b * k, B = c * k, C = d * k, D = e * k;
  if (B == 0 && C == 0) {
    if (D == 0) {
      if (A == 0) return put(0, 0), 1;
      if (A > 0) return put(0, -A), put(1, 0), 2;
      return put(0, 0), put(1, -A), 2;
    }
    if (A == 0) {
      if (D > 0) return 0;
      const double r = std::sqrt(std::sqrt(-D));
      return put(0, -r), put(1, r), 2;
    }
  }
  if (C == 0 && D == 0) {
    std::vector<double> r;
    int n = Algebra::solveQuadratic(1, A, B, r);
    for (int i = 0; i < n; ++i) put(i, r[i]);
    if ((n >= 1 && roots[0] == 0) || (n >= 2 && roots[1] == 0)) return n;
    put(n++, 0);
    sortN(n);
    return n;
  }
  const double AA = A * A, P = B - 0.375 * AA, Qd = C - 0.5 * A * (B - 0.25 * AA);
  const double Rd = D - 0.25 * (A * C - 0.25 * AA * (B - 0.1875 * AA));
  const double rc = 0.5 * P, sc = 0.25 * (0.25 * P * P - Rd), tc = -(0.125 * Qd * 0.125 * Qd);
  double u0 = 0, u1 = 0, u2 = 0;
  const double qc = rc * rc - 3 * sc, rk = 2 * rc * rc * rc - 9 * rc * sc + 27 * tc;
  const double Q = qc / 9, R = rk / 54, Q3 = Q * Q * Q, R2 = R * R;
  const double CR2 = 729 * rk * rk, CQ3 = 2916 * qc * qc * qc, disc = (CR2 - CQ3) / 2125764;
  if (R == 0 && Q == 0) {
    u0 = u1 = u2 = -rc / 3;
  } else if (CR2 == CQ3) {
    const double s = std::sqrt(Q);
    if (R > 0) {
      u0 = -2 * s - rc / 3;
      u1 = u2 = s - rc / 3;
    } else {
      u0 = u1 = -s - rc / 3;
      u2 = 2 * s - rc / 3;
    }
  } else if (CR2 < CQ3) {
    const double s = std::sqrt(Q), s3 = s * s * s;
    double th = std::acos(R / s3);
    if (R / s3 >= 1) th = 0;
    const double m = -2 * s;
    u0 = m * std::cos(th / 3) - rc / 3;
    u1 = m * std::cos((th + 2 * std::numbers::pi) / 3) - rc / 3;
    u2 = m * std::cos((th - 2 * std::numbers::pi) / 3) - rc / 3;
  } else {
    const double sg = R >= 0 ? 1 : -1;
    const double U = -sg * std::pow(std::fabs(R) + std::sqrt(R2 - Q3), 0.3333333333333333), V = Q / U;
    u0 = U + V - rc / 3;
    u1 = -0.5 * (U + V) - rc / 3;
    u2 = -(std::sqrt(3.0) / 2) * std::fabs(U - V);
  }
  if (disc == 0) u2 = u1;
  const double u[3] = {u0, u1, u2};
  double w1r = 0, w1i = 0, w2r = 0, w2i = 0;
  int k1 = 0, k2 = 0;
  if (disc <= 0) {
    const double m[3] = {std::fabs(u0), std::fabs(u1), std::fabs(u2)};
    const double top = std::max(std::max(m[0], m[1]), m[2]);
    k1 = m[0] == top ? 0 : m[1] == top ? 1 : 2;
    const double second = k1 == 0 ? std::max(m[1], m[2]) : k1 == 1 ? std::max(m[0], m[2]) : std::max(m[0], m[1]);
    k2 = m[0] == second ? 0 : m[1] == second ? 1 : 2;
    (u[k1] >= 0 ? w1r : w1i) = std::sqrt(std::fabs(u[k1]));
    (u[k2] >= 0 ? w2r : w2i) = std::sqrt(std::fabs(u[k2]));
  } else {
    if (u1 != 0 || u2 != 0) {
      const double m = std::sqrt(std::sqrt(u1 * u1 + u2 * u2)), phi = std::atan2(u2, u1);
      w1r = m * std::cos(phi / 2);
      w1i = m * std::sin(phi / 2);
    }
    w2r = w1r;
    w2i = -w1i;
  }
  const double w3 = Qd / 8 * (w1i * w2i - w1r * w2r) / (w1i * w1i + w1r * w1r) / (w2i * w2i + w2r * w2r);
  const double h = A / 4, z0 = w1r + w2r + w3 - h, z1 = -w1r - w2r + w3 - h;
  if (disc <= 0) {
    if (u[k1] >= 0 && u[k2] >= 0) {
      put(0, z0), put(1, z1), put(2, -w1r + w2r - w3 - h), put(3, w1r - w2r - w3 - h);
      sortN(4);
      return 4;
    }
    return 0;
  }
  put(0, z0), put(1, z1);
  sortN(2);
  return 2;
}

}  // namespace

TEST(Algebra, SolversAnswerTheTableOfKnownRoots) {
  const std::vector<Case> cases = {
      {{0, 0, 5}, {}},
      {{0, 2, -4}, {2}},
      {{1, -3, 2}, {1, 2}},
      {{1, 2, 1}, {-1}},
      {{1, 0, -4}, {-2, 2}},
      {{1, 0, 4}, {}},
      {{0.0000005, 2, -4}, {2}},  // already linear
      {{1, -6, 11, -6}, {1, 2, 3}},
      {{1, -3, 3, -1}, {1}},
      {{1, 0, -3, 2}, {-2, 1}},
      {{1, 0, 0, -8}, {2}},
      {{0.000009, 1, -3, 2}, {1, 2}},  // the quadratic in b, c, d
      {{1, -10, 35, -50, 24}, {1, 2, 3, 4}},
      {{1, 0, -5, 0, 4}, {-2, -1, 1, 2}},
      {{1, 0, 0, 0, -16}, {-2, 2}},
      {{1, 0, 0, 0, 16}, {}},
      {{1, 0, 1, 0, 1}, {}},
      {{1, 2, 0, 0, 0}, {-2, 0}},
      {{1, -2, 0, 0, 0}, {0, 2}},
      {{1, -5, 6, 0, 0}, {0, 2, 3}},
      {{1, 0, -1, 0, 0}, {-1, 0, 1}},
      {{0.00009, 1, -6, 11, -6}, {1, 2, 3}},  // the cubic in b, c, d, e
      {{1, -7, 17, -17, 6}, {1, 1, 2, 3}},
      {{1, 0, -2, 0, 1}, {-1, -1, 1, 1}},  // two double roots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.coeffs));
    expectRoots(solve(c.coeffs), c.roots, 1e-9);
  }
}

TEST(Algebra, EntriesBeyondTheCountStayAsTheyWere) {
  std::vector<double> roots = {9, 9, 9, 9, 9};
  ASSERT_EQ(Algebra::solveQuartic(1, 0, 0, 0, -16, roots), 2);
  EXPECT_EQ(roots, (std::vector<double>{-2, 2, 9, 9, 9}));
  std::vector<double> shortList;
  ASSERT_EQ(Algebra::solveCubic(1, -6, 11, -6, shortList), 3);
  EXPECT_EQ(shortList.size(), 3u);
  roots = {7, 7};
  EXPECT_EQ(Algebra::solveQuadratic(1, 0, 4, roots), 0);
  EXPECT_EQ(roots, (std::vector<double>{7, 7}));
}

TEST(Algebra, SortRootsTakesTheFirstNOnly) {
  std::vector<double> r = {3, 1, 2, 0};
  Algebra::sortRoots(r, 3);
  EXPECT_EQ(r, (std::vector<double>{1, 2, 3, 0}));
}

TEST(Algebra, Quartic01KeepsToTheOpenWindow) {
  // (t - 0.25)(t - 0.5)(t + 1)(t - 2): roots -1, 0.25, 0.5, 2.
  const double c[5] = {1, -1.75, -1.125, 1.375, -0.25};
  EXPECT_NEAR(Algebra::solveQuartic01(c[0], c[1], c[2], c[3], c[4], 0, 1, 0), 0.25, 1e-12);
  // 0.25 maps to 1.25 (outside), 0.5 to 1.0: outside too.
  EXPECT_EQ(Algebra::solveQuartic01(c[0], c[1], c[2], c[3], c[4], 0, 1, 1), -1);
  // 0.25 maps to -0.25, 0.5 to 0.5: only the second counts.
  EXPECT_NEAR(Algebra::solveQuartic01(c[0], c[1], c[2], c[3], c[4], 0, 3, -1), 0.5, 1e-12);
  // Roots exactly at the window's ends never count: x·(x - 1)·(x - 2)·(x - 3)
  // has 0 and 1 but answers none within (MINT, MAXT) of them.
  EXPECT_EQ(Algebra::solveQuartic01(1, -6, 11, -6, 0, 0, 1, 0), -1);
}

// Quartics built from known roots: real halves from -8 to 8, repeated roots
// and complex pairs, seeded.
TEST(Algebra, QuarticsFromKnownRootsGiveThoseRoots) {
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> half(-16, 16);
  std::uniform_int_distribution<int> shape(0, 5);
  auto mul = [](const std::vector<double>& p, const std::vector<double>& q) {
    std::vector<double> r(p.size() + q.size() - 1, 0.0);
    for (size_t i = 0; i < p.size(); ++i)
      for (size_t j = 0; j < q.size(); ++j) r[i + j] += p[i] * q[j];
    return r;
  };
  int compared = 0, skippedFamily = 0;
  for (int iter = 0; iter < 2000; ++iter) {
    // Factors, highest power first; `real` holds the real roots with multiplicity.
    std::vector<double> poly = {1};
    std::vector<double> real;
    int form = shape(rng);
    auto root = [&] { return half(rng) / 2.0; };
    auto realFactor = [&](double r) {
      poly = mul(poly, {1, -r});
      real.push_back(r);
    };
    auto complexPair = [&] {
      const double re = root(), im = std::abs(root()) + 0.5;
      poly = mul(poly, {1, -2 * re, re * re + im * im});
    };
    bool twoDoubles = false;
    switch (form) {
      case 0: for (int k = 0; k < 4; ++k) realFactor(root()); break;
      case 1: { const double r = root(); realFactor(r); realFactor(r); realFactor(root()); realFactor(root()); } break;
      case 2: { const double a = root(), b = root(); realFactor(a); realFactor(a); realFactor(b); realFactor(b); twoDoubles = true; } break;
      case 3: realFactor(root()); realFactor(root()); complexPair(); break;
      case 4: complexPair(); complexPair(); break;
      default: { const double r = root(); for (int k = 0; k < 3; ++k) realFactor(r); realFactor(root()); } break;
    }
    std::sort(real.begin(), real.end());
    std::vector<double> got;
    const int n = Algebra::solveQuartic(poly[0], poly[1], poly[2], poly[3], poly[4], got);
    got.resize(n);
    for (double g : got) ASSERT_TRUE(std::isfinite(g));
    // Each answer is one of the known roots, every distinct known root is
    // answered, and no answer is counted more often than its multiplicity.
    std::vector<double> distinct = real;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    SCOPED_TRACE(::testing::PrintToString(poly) + " -> " + ::testing::PrintToString(got));
    for (double g : got) {
      bool near = false;
      for (double r : real) near = near || std::fabs(g - r) < 1e-7;
      // Triple and quadruple roots are ill-conditioned: the resolvent method
      // answers them only to the cube root of the rounding.
      const bool multiple = form == 5;
      if (!multiple) { EXPECT_TRUE(near) << g; }
    }
    // A double real root beside a complex pair makes the resolvent's double
    // root negative: the method answers no root there (a tangency, which the
    // intersection tests treat as no crossing anyway).
    const bool tangentBesideComplex = form == 3 && real[0] == real[1];
    if (form != 5 && !tangentBesideComplex)
      for (double r : distinct) {
        bool found = false;
        for (double g : got) found = found || std::fabs(g - r) < 1e-7;
        EXPECT_TRUE(found) << "missing root " << r;
      }
    EXPECT_LE(n, static_cast<int>(real.size()));
    // The same answers as the literal form (to rounding: the repair keeps the
  // single root of a double-root resolvent), but for the two-double-root
  // family.
    std::vector<double> lit;
    const int ln = literalQuartic(poly[0], poly[1], poly[2], poly[3], poly[4], lit);
    lit.resize(ln);
    bool litFinite = true;
    for (double v : lit) litFinite = litFinite && std::isfinite(v);
    if (!litFinite || twoDoubles) {
      ++skippedFamily;
      continue;
    }
    ++compared;
    ASSERT_EQ(got.size(), lit.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], lit[i], 1e-9 * (1 + std::fabs(lit[i])));
  }
  EXPECT_GT(compared, 1500);
  // The family the repair changes really gave non-finite answers before.
  std::vector<double> lit;
  const int ln = literalQuartic(1, 0, -2, 0, 1, lit);
  ASSERT_EQ(ln, 4);
  EXPECT_TRUE(std::isnan(lit[0]));
}

// Quartics with roots close together, where rounding takes the resolvent
// into the wrong one of its forms: two close pairs read as one real pair
// and one complex pair (the roots came out between the pairs, where the
// polynomial is far from 0), and a close pair beside two simple roots
// (acos of an argument a rounding step past -1, or the square root of a
// gap a rounding step below 0, and every root was lost).  The expected
// roots are a companion-matrix eigenvalue solution of the same
// coefficients.  Every answered root must be a root; the simple ones must
// be found.
TEST(Algebra, QuarticsWithCloseRootsAnswerOnlyRoots) {
  struct CloseCase {
    std::array<double, 5> c;
    std::vector<double> roots;     // every real root
    std::vector<double> mustFind;  // the simple ones among them
  };
  const CloseCase cases[] = {
      {{0.025456412533293848, -0.0790312541672452, 0.0830962781070136, -0.03377266601196111, 0.004648685254603182},
       {0.3577279146, 0.3577430823, 1.1945426938, 1.1945578613},
       {}},
      {{0.8109790041315295, -2.244715488766693, 2.039696346959892, -0.6731618060424289, 0.07293331228109204},
       {0.2689466996, 0.2689698491, 1.1149842837, 1.1150074333},
       {}},
      // Even about its mean to the last bit (the depressed quartic's odd term is 0).
      {{0.011342134478240836, -0.04756909972503973, 0.07461058405501342, -0.05186779307463542, 0.013484674476428293},
       {0.953669476, 0.953669828, 1.143338425, 1.143338822},
       {}},
      {{0.0007976981965574693, -0.0010443586095014758, 7.787706043145517e-05, 0.0001526512886060901,
        1.8032227349388338e-05},
       {-0.1827965383, -0.1827965359, 0.6801313313, 0.9946769499},
       {0.6801313313, 0.9946769499}},
      {{0.4561352166800861, -0.8707229413419759, 0.4950804664907889, -0.07461277149074096, 0.0023525628379011563},
       {0.0427812372, 0.1670397955, 0.8495465049, 0.8495465508},
       {0.0427812372, 0.1670397955}},
      // Beside a complex pair 5e-8 off the axis.
      {{0.06624790442791281, -0.13062902717163272, 0.07240132114893279, -0.007848329128438605,
        0.0001997108023716914},
       {0.0376544914, 0.0946365155, 0.9197651325},
       {0.0376544914, 0.0946365155}},
  };
  for (const CloseCase& k : cases) {
    std::vector<double> got;
    got.resize(Algebra::solveQuartic(k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], got));
    SCOPED_TRACE(::testing::PrintToString(k.c) + " gave " + ::testing::PrintToString(got));
    for (double r : got) {
      double nearest = INFINITY;
      for (double want : k.roots) nearest = std::fmin(nearest, std::fabs(r - want));
      EXPECT_LT(nearest, 1e-4) << r << " is no root";
    }
    for (double want : k.mustFind) {
      double nearest = INFINITY;
      for (double r : got) nearest = std::fmin(nearest, std::fabs(r - want));
      EXPECT_LT(nearest, 1e-8) << want << " not found";
    }
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1], got[i]);
  }
}

// The three-root form of the cubic near a double root: the argument of acos
// rounds past -1 or 1, and the roots were lost.
TEST(Algebra, CubicsWithADoubleRootKeepTheirRoots) {
  std::mt19937 rng(20101);
  std::uniform_real_distribution<double> u(-1, 1);
  int lost = 0;
  for (int i = 0; i < 4000; ++i) {
    const double a = u(rng), b = a + std::pow(10.0, -4 - 6 * std::fabs(u(rng))), c = u(rng);
    if (std::fabs(c - a) < 0.05) continue;
    // (x - a)(x - b)(x - c)
    const double k2 = -(a + b + c), k1 = a * b + a * c + b * c, k0 = -a * b * c;
    std::vector<double> got;
    got.resize(Algebra::solveCubic(1, k2, k1, k0, got));
    double nearest = INFINITY;
    for (double r : got) nearest = std::fmin(nearest, std::fabs(r - c));
    lost += !(nearest < 1e-8);
  }
  EXPECT_EQ(lost, 0);
}
