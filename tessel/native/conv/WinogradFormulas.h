// The three transforms of F(6x6, 3x3), written once for any value type T
// that has +, - and * (T with T, and T with a float constant): float in the
// scalar form, a vector in the vector forms.  Every form evaluates the same
// expressions in the same order, so a vector lane rounds exactly as the
// scalar value does.
//
// Kernel transform G (8 x 3), input transform B^T (8 x 8) and output
// transform A^T (6 x 8):
//
//   G                       B^T                                      A^T
//   1     0     0           1  0   -5.25  0     5.25  0    -1  0     1 1  1  1   1  32  32 0
//  -2/9  -2/9  -2/9         0  1    1    -4.25 -4.25  1     1  0     0 1 -1  2  -2  16 -16 0
//  -2/9   2/9  -2/9         0 -1    1     4.25 -4.25 -1     1  0     0 1  1  4   4   8   8 0
//   1/90  1/45  2/45        0  0.5  0.25 -2.5  -1.25  2     1  0     0 1 -1  8  -8   4  -4 0
//   1/90 -1/45  2/45        0 -0.5  0.25  2.5  -1.25 -2     1  0     0 1  1 16  16   2   2 0
//   1/45  1/90  1/180       0  2    4    -2.5  -5     0.5   1  0     0 1 -1 32 -32   1  -1 1
//   1/45 -1/90  1/180       0 -2    4     2.5  -5    -0.5   1  0
//   0     0     1           0 -1    0     5.25  0    -5.25  0  1
//
// No fused multiply-adds here: the vector forms keep these roundings.
// This header is included by the files compiled for the vector sets; it
// holds templates only, instantiated there with their own vector types.
#pragma once

namespace tessel {

// G applied to the three taps w0, w1, w2: eight values.
template <class T>
inline void winogradKernelColumn(const T w[3], T k[8]) {
  const float c1 = -0.22222222f;   // -2/9
  const float c2 = 0.011111111f;   // 1/90
  const float c3 = 0.0055555557f;  // 1/180
  const T w1x2 = w[1] * 2.0f;
  k[0] = w[0];
  k[1] = ((w[0] + w[1]) + w[2]) * c1;
  k[2] = ((w[0] - w[1]) + w[2]) * c1;
  k[3] = ((w[0] + w1x2) + w[2] * 4.0f) * c2;
  k[4] = ((w[0] - w1x2) + w[2] * 4.0f) * c2;
  k[5] = ((w[0] * 4.0f + w1x2) + w[2]) * c3;
  k[6] = ((w[0] * 4.0f - w1x2) + w[2]) * c3;
  k[7] = w[2];
}

// B^T applied to eight values d0 .. d7.
template <class T>
inline void winogradInputColumn(const T d[8], T r[8]) {
  r[0] = (d[4] - d[2]) * 5.25f + (d[0] - d[6]);
  const T p = (d[1] + d[5]) - d[3] * 4.25f;
  const T q = (d[2] + d[6]) - d[4] * 4.25f;
  r[1] = q + p;
  r[2] = q - p;
  const T rr = ((d[1] * 0.25f + d[5]) - d[3] * 1.25f) * 2.0f;
  const T s = (d[2] * 0.25f + d[6]) - d[4] * 1.25f;
  r[3] = s + rr;
  r[4] = s - rr;
  const T t = ((d[5] * 0.25f + d[1]) - d[3] * 1.25f) * 2.0f;
  const T u = (d[6] - d[4] * 5.0f) + d[2] * 4.0f;
  r[5] = u + t;
  r[6] = u - t;
  r[7] = (d[3] - d[5]) * 5.25f + (d[7] - d[1]);
}

// A^T applied to eight values m0 .. m7: six values.
template <class T>
inline void winogradOutputColumn(const T m[8], T o[6]) {
  const T a1 = m[1] + m[2], s1 = m[1] - m[2];
  const T a3 = m[3] + m[4], s3 = m[3] - m[4];
  const T a5 = m[5] + m[6], s5 = m[5] - m[6];
  o[0] = ((m[0] + a1) + a3) + a5 * 32.0f;
  o[1] = (s1 + s3 * 2.0f) + s5 * 16.0f;
  o[2] = (a1 + a3 * 4.0f) + a5 * 8.0f;
  o[3] = (s1 + s3 * 8.0f) + s5 * 4.0f;
  o[4] = (a1 + a3 * 16.0f) + a5 * 2.0f;
  o[5] = ((s1 + s3 * 32.0f) + s5) + m[7];
}

}  // namespace tessel
