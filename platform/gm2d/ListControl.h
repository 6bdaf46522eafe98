#pragma once
// A list of rows, each an optional bitmap and a text.  A click selects the
// row under the pointer and reports it (`onSelect`); in multiple-selection
// mode a click toggles the row and `onMultiSelect` gets one flag per row.
// The rows scroll inside the list's rectangle (wheel or drag) and are cut
// at it, so a list placed smaller than its rows neither paints nor takes
// clicks outside its box; a press that scrolled chooses nothing.
// Attributes: `itemHeight` (pixels), `fill`, `shape`.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/ScrollWidget.h"
#include "platform/nme/BitmapData.h"

namespace gm2d {

class ListControl : public ScrollWidget {
 public:
  // select(row, NO_NOTIFY) selects without calling onSelect.
  static constexpr int NO_NOTIFY = 4;

  static std::shared_ptr<ListControl> create(Attribs attribs = {});

  std::function<void(int row)> onSelect;
  std::function<void(const std::vector<bool>& flags)> onMultiSelect;

  // While held, added rows are not shown; releasing shows them all.
  void holdUpdates(bool hold);
  void clear();
  void addRow(const nme::BitmapDataRef& bitmap, const std::string& text);
  int rowCount() const { return int(rows_.size()); }
  const std::string& rowText(int row) const { return rows_.at(row).text; }

  // Selects a row of the list (a row outside it selects nothing and calls
  // nothing); notifies unless flags hold NO_NOTIFY.
  void select(int row, int flags = 0);
  // The selected row, -1 when none.
  int getSelected() const { return selected_; }

  // Switches to multiple selection with one initial flag per row (missing
  // flags are false).
  void setMultiSelect(const std::vector<bool>& flags);
  bool isMultiSelect() const { return multi_; }
  const std::vector<bool>& getMultiSelected() const { return flags_; }

  // The row at a y of the rows (the list's own y plus its scroll), -1
  // outside the rows.
  int rowAt(double rowsY) const;
  double itemHeight() const;
  void redraw() override;
  void onLayout(double x, double y, double w, double h) override;

 protected:
  explicit ListControl(Attribs attribs) : ScrollWidget({"ListControl"}, std::move(attribs)) {}
  Size itemBestSize() const override;
  // One row: the rest scrolls.
  Size itemMinSize() const override;

 private:
  struct Row {
    nme::BitmapDataRef bitmap;
    std::string text;
  };
  void rebuildRows();
  void onClick(double rowsY);
  // The scroll extent: the rows' height in the list's width.
  void sizeRows();
  std::vector<Row> rows_;
  std::vector<bool> flags_;
  bool multi_ = false;
  bool held_ = false;
  int selected_ = -1;
  std::shared_ptr<nme::Sprite> marks_;  // the selected rows' highlight, under the rows
  std::shared_ptr<nme::Sprite> rowLayer_;
  nme::ListenerHandle click_;
};

}  // namespace gm2d
