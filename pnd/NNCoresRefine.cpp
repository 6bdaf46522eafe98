// Quad refinement: a randomised local search that moves the corners of a
// vertical stack of quads so that each covers the core region of the map as
// fully as possible without reaching into the gaps between rows.
//
// The score of a quad is the sum of the score map over its interior (from
// per-row prefix sums, one lookup per row of each side) plus, when the map
// carries an edge channel, the smoothed edge map along its sides.  Every
// candidate is first held in bounds: grown to the box its quad started as,
// clamped into the map and kept between the neighbouring quads' lines.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/nme/Sys.h"
#include "pnd/NNCores.h"
#include "pnd/NNUtils.h"
#include "tessel/host/Error.h"
#include "tessel/host/GaussianFilter.h"

namespace pnd {

using tessel::Tensor;

namespace {

constexpr int kSweeps = 1000;
// Beyond any map: rows this far out are never visited, only compared.
constexpr int kFar = 1 << 30;

// floor(v + 0.5) held within lo..hi (NaN gives lo), so that a corner far
// outside the map never overflows an index.
int nearestIn(double v, int lo, int hi) {
  const double r = std::floor(v + 0.5);
  if (!(r > lo)) return lo;
  if (r > hi) return hi;
  return static_cast<int>(r);
}

int randomBelow(int k) { return std::min(k - 1, static_cast<int>(nme::Random::next() * k)); }

double offset(double step) { return (nme::Random::next() - 0.5) * step; }

std::vector<float> floatsOf(const Tensor& t) { return hostrt::as<hostrt::FloatArray>(t.getFloat32s())->items; }

class QuadSearch {
 public:
  QuadSearch(const Tensor& map, std::vector<Polygon>& quads) : quads_(quads) {
    H_ = map.height();
    W_ = map.width();
    const int C = map.dimensions() == 3 ? map.channels() : 1;
    if (map.dimensions() != 2 && map.dimensions() != 3)
      throw tessel::Error("NNCores.refineQuads - expects an image map");
    for (const Polygon& q : quads)
      if (q.size() < 4 || !q[0] || !q[1] || !q[2] || !q[3])
        throw std::invalid_argument("NNCores.refineQuads - a quad needs 4 corners");
    // The edge channel is read before the map becomes the score map.
    if (C > 2) {
      OwnedTensor edges(map.getChannel(2, false));
      edges->transform(-0.2, 1, true);
      OwnedTensor smoothed(tessel::GaussianFilter::runOnce(edges.get(), 10, 5));
      smoothed->add(edges.get(), true);
      edge_ = floatsOf(smoothed.get());
      hasEdge_ = true;
    }
    // Score map: -0.5 at or below 0.7, +0.5 from 0.825, linear between.
    map.transform(-0.7, 8, true);
    map.clip(0, 1, true);
    map.transform(-0.5, 1, true);
    const std::vector<float> a = floatsOf(map);
    rows_.assign(size_t(H_), std::vector<double>(size_t(W_) + 1, 0.0));
    for (int y = 0; y < H_; ++y)
      for (int x = 0; x < W_; ++x)
        rows_[y][x + 1] = rows_[y][x] + a[(size_t(y) * W_ + x) * C];  // channel 0: the cores
    for (const Polygon& q : quads) boxes_.push_back(NNCores::cloneRect(q));
    n_ = static_cast<int>(quads.size());
  }

  void search() {
    if (H_ <= 0 || W_ <= 0) return;
    for (int i = 0; i < n_; ++i) constrain(quads_[i], i);
    std::vector<double> scores(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i) scores[i] = score(quads_[i]);
    for (int r = 0; r < kSweeps; ++r) {
      for (int i = 0; i < n_; ++i) {
        const double tau = 10.0 * (1100 - r) / 1000.0;
        nme::Point d[4];
        for (nme::Point& di : d) {
          di.x = offset(tau);
          di.y = offset(tau);
        }
        const Polygon& q = quads_[i];
        Polygon c;
        for (int k = 0; k < 4; ++k) c.push_back(nme::Point::make(q[k]->x + d[k].x, q[k]->y + d[k].y));
        align(c, i, d);
        constrain(c, i);
        const double s = score(c);
        if (s > scores[i]) {
          scores[i] = s;
          quads_[i] = std::move(c);
        }
        if (i >= 1 && randomBelow(4) == 0) moveBoundary(i, tau, scores);
      }
    }
  }

 private:
  // Corners aligned with this quad's own other corners or with the
  // neighbours' (j = 0 without that neighbour leaves the corner).
  void align(Polygon& c, int i, const nme::Point d[4]) const {
    int j = randomBelow(6);
    if (i >= 1 && j == 0) c[0]->x = quads_[i - 1][3]->x + d[0].x;
    else if (j == 1) c[0]->x = c[3]->x + d[0].x;
    j = randomBelow(6);
    if (i >= 1 && j == 0) c[1]->x = quads_[i - 1][2]->x + d[1].x;
    else if (j == 1) c[1]->x = c[2]->x + d[1].x;
    j = randomBelow(6);
    if (i < n_ - 1 && j == 0) c[3]->x = quads_[i + 1][0]->x + d[3].x;
    else if (j == 1) c[3]->x = c[0]->x + d[3].x;
    j = randomBelow(6);
    if (i < n_ - 1 && j == 0) c[2]->x = quads_[i + 1][1]->x + d[2].x;
    else if (j == 1) c[2]->x = c[1]->x + d[2].x;
  }

  // The shared boundary of quads i - 1 and i moves by e1 on the left and e2
  // on the right; both are kept when their summed score improves.
  void moveBoundary(int i, double tau, std::vector<double>& scores) {
    const Polygon A = NNCores::cloneRect(quads_[i - 1]), B = NNCores::cloneRect(quads_[i]);
    Polygon a2 = NNCores::cloneRect(A), b2 = NNCores::cloneRect(B);
    const double e1 = offset(tau), e2 = offset(tau);
    a2[3]->y += e1;
    b2[0]->y += e1;
    a2[2]->y += e2;
    b2[1]->y += e2;
    quads_[i] = b2;
    constrain(a2, i - 1);
    quads_[i] = B;
    quads_[i - 1] = a2;
    constrain(b2, i);
    quads_[i - 1] = A;
    const double sA = score(a2), sB = score(b2);
    if (sA + sB > scores[i - 1] + scores[i]) {
      quads_[i - 1] = std::move(a2);
      quads_[i] = std::move(b2);
      scores[i - 1] = sA;
      scores[i] = sB;
    }
  }

  void constrain(Polygon& P, int i) const {
    const Polygon& B = boxes_[i];
    P[0]->x = std::min(P[0]->x, B[0]->x);
    P[0]->y = std::min(P[0]->y, B[0]->y);
    P[1]->x = std::max(P[1]->x, B[1]->x);
    P[1]->y = std::min(P[1]->y, B[1]->y);
    P[2]->x = std::max(P[2]->x, B[2]->x);
    P[2]->y = std::max(P[2]->y, B[2]->y);
    P[3]->x = std::min(P[3]->x, B[3]->x);
    P[3]->y = std::max(P[3]->y, B[3]->y);
    for (int k = 0; k < 4; ++k) {
      P[k]->x = std::max(0.0, std::min(W_ - 0.51, P[k]->x));
      P[k]->y = std::max(0.0, std::min(H_ - 0.51, P[k]->y));
    }
    if (i > 0) {
      const nme::Point& a = *quads_[i - 1][3];
      const double dx = quads_[i - 1][2]->x - a.x, dy = quads_[i - 1][2]->y - a.y;
      if (dx != 0)
        for (int k : {0, 1}) P[k]->y = std::max(P[k]->y, a.y + dy * (P[k]->x - a.x) / dx);
    }
    if (i + 1 < n_) {
      const nme::Point& a = *quads_[i + 1][0];
      const double dx = quads_[i + 1][1]->x - a.x, dy = quads_[i + 1][1]->y - a.y;
      if (dx != 0)
        for (int k : {3, 2}) P[k]->y = std::min(P[k]->y, a.y + dy * (P[k]->x - a.x) / dx);
    }
  }

  // One side's share of the interior sum: rows going down add the prefix
  // sums left of the side, rows going up subtract them.  Rows outside the
  // map hold nothing and are skipped.
  double area(const nme::Point& p, const nme::Point& q) const {
    const int y0 = nearestIn(p.y, -kFar, kFar), y1 = nearestIn(q.y, -kFar, kFar);
    double sum = 0;
    if (y0 < y1) {
      const double k = (q.x - p.x) / (q.y - p.y);
      for (int y = std::max(y0, 0); y < std::min(y1, H_); ++y)
        sum += rows_[y][nearestIn((y + 0.5 - p.y) * k + p.x, 0, W_)];
    } else if (y1 < y0) {
      const double k = (q.x - p.x) / (q.y - p.y);
      for (int y = std::max(y1 + 1, 0); y <= std::min(y0, H_ - 1); ++y)
        sum -= rows_[y][nearestIn((y + 0.5 - p.y) * k + p.x, 0, W_)];
    } else {
      // A flat side closes the row that the upright side at its start left
      // out: the bottom side (running left) the right side's last row, the
      // top side (running right) the left side's first row, which is taken
      // off like the left side's other rows.
      const double r = rows_[std::clamp(y0, 0, H_ - 1)][nearestIn(p.x, 0, W_)];
      sum += q.x < p.x ? r : -r;
    }
    return sum;
  }

  double edgeAt(int y, int x) const { return edge_[size_t(y) * W_ + x]; }

  double hEdge(const nme::Point& p, const nme::Point& q) const {
    const int x0 = nearestIn(p.x, -1, W_), x1 = std::min(W_ - 1, nearestIn(q.x, -1, W_) + 1);
    if (x1 - x0 <= 0) return 0;
    const double dx = q.x - p.x, dy = q.y - p.y;
    if (dx < 1) return 0;
    const double k = dy / dx;
    double sum = 0;
    for (int x = std::max(x0, 0); x < x1; ++x) sum += edgeAt(nearestIn((x + 0.5 - p.x) * k + p.y, 0, H_ - 1), x);
    return sum;
  }

  double vEdge(const nme::Point& p, const nme::Point& q) const {
    const int y0 = nearestIn(p.y, -2, H_) + 1, yEnd = std::min(nearestIn(q.y, -2, H_), H_);
    if (yEnd - y0 <= 0) return 0;
    const double dx = q.x - p.x, dy = q.y - p.y;
    if (dy < 1) return 0;
    const double k = dx / dy;
    double sum = 0;
    for (int y = std::max(y0, 0); y < yEnd; ++y) sum += edgeAt(y, nearestIn((y + 0.5 - p.y) * k + p.x, 0, W_ - 1));
    return sum;
  }

  static bool clockwise(const nme::Point& o, const nme::Point& a, const nme::Point& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x) > 0;
  }

  double score(const Polygon& q) const {
    if (!clockwise(*q[0], *q[1], *q[2]) || !clockwise(*q[0], *q[2], *q[3])) return -1;
    const double edges =
        hasEdge_ ? hEdge(*q[0], *q[1]) + hEdge(*q[3], *q[2]) + vEdge(*q[0], *q[3]) + vEdge(*q[1], *q[2]) : 0;
    return edges + area(*q[0], *q[1]) + area(*q[1], *q[2]) + area(*q[2], *q[3]) + area(*q[3], *q[0]);
  }

  std::vector<Polygon>& quads_;
  std::vector<Polygon> boxes_;
  std::vector<std::vector<double>> rows_;
  std::vector<float> edge_;
  bool hasEdge_ = false;
  int W_ = 0, H_ = 0, n_ = 0;
};

}  // namespace

std::vector<Polygon>& NNCores::refineQuads(const Tensor& map, QuadSet& quadSet) {
  QuadSearch search(map, quadSet.quads);
  search.search();
  return quadSet.quads;
}

}  // namespace pnd
