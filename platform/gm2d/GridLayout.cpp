/*
 * Computes column and row sizes for a grid of layouts and places the cells in them. Both the size
 * queries and place start from tracks, which measures the cells; place then widens the tracks
 * through share or, when shrinking is on, cuts them through shrink, and finally gives each cell
 * its rectangle. The track sizes stay in the object until the next placement, so they describe the
 * last rectangle and not later changes to the items.
 */
#include "platform/gm2d/GridLayout.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "platform/gm2d/Skin.h"

namespace gm2d {

GridLayout::GridLayout(int columns, std::vector<double> colWeights, std::vector<double> rowWeights)
    : columns_(std::max(0, columns)), colWeights_(std::move(colWeights)), rowWeights_(std::move(rowWeights)) {
  const Skin& skin = Skin::getSkin();
  spaceX_ = skin.toPixels(4);
  spaceY_ = skin.toPixels(2);
}

GridLayout& GridLayout::add(const LayoutRef& item) {
  if (item) items_.push_back(item);
  return *this;
}

GridLayout& GridLayout::setSpacing(double x, double y) {
  spaceX_ = std::max(0.0, x);
  spaceY_ = std::max(0.0, y);
  return *this;
}

// With a column count of 0 the items form one row; the minimum of 1 keeps the divisions in rows
// and tracks valid for an empty grid.
int GridLayout::columns() const {
  if (columns_ > 0) return columns_;
  return std::max<int>(1, int(items_.size()));
}

int GridLayout::rows() const {
  int c = columns();
  // Rounds up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows.
  return int((items_.size() + c - 1) / c);
}

void GridLayout::tracks(bool best, std::vector<double>& cols, std::vector<double>& rows) const {
  int c = columns();
  cols.assign(c, 0);
  rows.assign(this->rows(), 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    Size s = best ? items_[i]->getBestSize() : items_[i]->getMinSize();
    double& cw = cols[i % c];
    double& rh = rows[i / c];
    cw = std::max(cw, s.width);
    rh = std::max(rh, s.height);
  }
}

namespace {
double total(const std::vector<double>& t, double space) {
  // Without this the unsigned size() - 1 would wrap around for a grid with no rows.
  if (t.empty()) return 0;
  return std::accumulate(t.begin(), t.end(), 0.0) + space * double(t.size() - 1);
}

// Shares `extra` among the tracks by weight.
void share(std::vector<double>& t, const std::vector<double>& weights, double extra) {
  if (extra <= 0 || t.empty()) return;
  std::vector<double> w(t.size(), weights.empty() ? 1.0 : 0.0);
  for (size_t i = 0; i < weights.size() && i < w.size(); ++i) w[i] = std::max(0.0, weights[i]);
  double sum = std::accumulate(w.begin(), w.end(), 0.0);
  if (sum <= 0) return;
  // With weights {1, 3} and 40 extra, the tracks grow by 10 and 30.
  for (size_t i = 0; i < t.size(); ++i) t[i] += extra * w[i] / sum;
}

// Takes `missing` from the tracks with weight, the largest first: they are
// cut down to one level, so small tracks (a line of text, an input) keep
// their size while a large one (a list, a long text) has room to give.
void shrink(std::vector<double>& t, const std::vector<double>& weights, double missing) {
  if (missing <= 0 || t.empty()) return;
  std::vector<size_t> giving;
  for (size_t i = 0; i < t.size(); ++i)
    if (weights.empty() || (i < weights.size() && weights[i] > 0)) giving.push_back(i);
  std::vector<double> sizes;
  for (size_t i : giving) sizes.push_back(t[i]);
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  // The level: the tracks above it give what lies above it.
  double level = 0, above = 0;
  // Lowers the level one track size at a time until enough is freed. For sizes 100, 60, 20 and 60
  // missing, the first step frees 100 - 60 = 40, the second could free 160 - 2 * 20 = 120, so the
  // level is (160 - 60) / 2 = 50 and the result 50, 50, 20. If the tracks together hold less than
  // what is missing, the level stays 0 and they collapse.
  for (size_t k = 0; k < sizes.size(); ++k) {
    above += sizes[k];
    const double next = k + 1 < sizes.size() ? sizes[k + 1] : 0;
    const double given = above - double(k + 1) * next;
    if (given >= missing) {
      level = (above - missing) / double(k + 1);
      break;
    }
  }
  for (size_t i : giving) t[i] = std::min(t[i], level);
}
}  // namespace

Size GridLayout::contentMinSize() const {
  std::vector<double> c, r;
  tracks(false, c, r);
  return {total(c, spaceX_), total(r, spaceY_)};
}

Size GridLayout::contentBestSize() const {
  std::vector<double> c, r;
  tracks(true, c, r);
  return {total(c, spaceX_), total(r, spaceY_)};
}

void GridLayout::place(double x, double y, double w, double h) {
  // Starts from best sizes; share ignores a negative remainder and shrink a negative shortage, so
  // at most one of them changes a direction.
  tracks(true, colWidths_, rowHeights_);
  share(colWidths_, colWeights_, w - total(colWidths_, spaceX_));
  share(rowHeights_, rowWeights_, h - total(rowHeights_, spaceY_));
  if (shrink_) {
    shrink(colWidths_, colWeights_, total(colWidths_, spaceX_) - w);
    shrink(rowHeights_, rowWeights_, total(rowHeights_, spaceY_) - h);
  }
  int c = columns();
  double cy = y;
  for (size_t r = 0; r < rowHeights_.size(); ++r) {
    double cx = x;
    for (int k = 0; k < c; ++k) {
      size_t i = r * c + k;
      // The last row may be only partly filled.
      if (i >= items_.size()) break;
      const LayoutRef& item = items_[i];
      double cw = colWidths_[k], ch = rowHeights_[r];
      Size b = item->getBestSize();
      // The limit to the track size matters after shrinking, when a cell's best size can exceed
      // its track.
      double iw = item->hStretch ? cw : std::min(b.width, cw);
      double ih = item->vStretch ? ch : std::min(b.height, ch);
      double ix = cx;
      if (!item->hStretch) {
        if (item->align == Align::Centre) ix += (cw - iw) / 2;
        if (item->align == Align::Right) ix += cw - iw;
      }
      double iy = item->vStretch ? cy : cy + (ch - ih) / 2;
      item->setRect(ix, iy, iw, ih);
      cx += cw + spaceX_;
    }
    cy += rowHeights_[r] + spaceY_;
  }
}

}  // namespace gm2d
