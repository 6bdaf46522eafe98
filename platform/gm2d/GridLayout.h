#pragma once
// Grids of layouts: cells in rows, filled left to right, top to bottom.
// Each column is as wide as its widest cell's best width, each row as high
// as its highest cell.  Extra width (height) is shared among the columns
// (rows) in proportion to their weights; with no weights given every track
// has weight 1, with weights given a missing one is 0, and weights that sum
// to 0 leave the extra space unused.  A cell that stretches fills its track;
// one that does not keeps its best size, aligned left (or as set) and
// centred vertically.
//
// Given less than its best size a grid overflows, unless it shrinks to fit
// (`setShrink`): then the tracks with weight give up the missing space, the
// largest first (cut down to one level), so small tracks (a label, an
// input) keep their size while a list or a long text shrinks; a track with
// weight 0 gives nothing.

#include <vector>

#include "platform/gm2d/Layout.h"

namespace gm2d {

class GridLayout : public Layout {
 public:
  // columns 0: one row, as many columns as cells.
  static std::shared_ptr<GridLayout> create(int columns, std::vector<double> colWeights = {},
                                            std::vector<double> rowWeights = {}) {
    return std::shared_ptr<GridLayout>(new GridLayout(columns, std::move(colWeights), std::move(rowWeights)));
  }

  GridLayout& add(const LayoutRef& item);
  GridLayout& setSpacing(double x, double y);
  GridLayout& setShrink(bool shrink) { shrink_ = shrink; return *this; }
  const std::vector<LayoutRef>& items() const { return items_; }
  void clearItems() { items_.clear(); }
  int columns() const;
  int rows() const;

  // Track sizes of the last setRect (tests and callers that draw grids).
  const std::vector<double>& columnWidths() const { return colWidths_; }
  const std::vector<double>& rowHeights() const { return rowHeights_; }

 protected:
  GridLayout(int columns, std::vector<double> colWeights, std::vector<double> rowWeights);
  Size contentMinSize() const override;
  Size contentBestSize() const override;
  void place(double x, double y, double w, double h) override;

 private:
  void tracks(bool best, std::vector<double>& cols, std::vector<double>& rows) const;
  int columns_;
  std::vector<double> colWeights_, rowWeights_;
  double spaceX_, spaceY_;
  bool shrink_ = false;
  std::vector<LayoutRef> items_;
  std::vector<double> colWidths_, rowHeights_;
};

// One row: a cell per column.
inline std::shared_ptr<GridLayout> HorizontalLayout(std::vector<double> weights = {}) {
  return GridLayout::create(0, std::move(weights), {});
}
// One column: a cell per row.
inline std::shared_ptr<GridLayout> VerticalLayout(std::vector<double> weights = {}) {
  return GridLayout::create(1, {}, std::move(weights));
}

}  // namespace gm2d
