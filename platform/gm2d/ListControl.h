#pragma once
// A list of rows, each an optional bitmap and a text.  A click selects the
// row under the pointer and reports it (`onSelect`); in multiple-selection
// mode a click toggles the row and `onMultiSelect` gets one flag per row.
// Attributes: `itemHeight` (pixels), `fill`, `shape`.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Widget.h"
#include "platform/nme/BitmapData.h"

namespace gm2d {

class ListControl : public Widget {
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

  // The row at a local y, -1 outside the rows.
  int rowAt(double localY) const;
  double itemHeight() const;
  void redraw() override;
  void onLayout(double x, double y, double w, double h) override;

 protected:
  explicit ListControl(Attribs attribs) : Widget({"ListControl"}, std::move(attribs)) {}
  Size itemBestSize() const override;

 private:
  struct Row {
    nme::BitmapDataRef bitmap;
    std::string text;
  };
  void rebuildRows();
  void onClick(double localY);
  std::vector<Row> rows_;
  std::vector<bool> flags_;
  bool multi_ = false;
  bool held_ = false;
  int selected_ = -1;
  std::shared_ptr<nme::Sprite> rowLayer_;
  nme::ListenerHandle click_;
};

}  // namespace gm2d
