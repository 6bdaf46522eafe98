#pragma once
// The label category panel: one row per category, its drawn icon and its
// name.  Choosing a row makes that category the current one through the
// choice callback.  The panel remembers the last text category and the last
// other category chosen, so that switching the mouse mode between text
// digitising and the other modes brings the matching category back.
//
// Construction already selects the first non-text row (row 0 when every
// category is a text one) and reports it, before the caller holds the panel.
// An empty list selects and reports nothing; a remembered row that a new list
// does not have, or has with the other kind, is taken afresh from that list.

#include <functional>
#include <memory>
#include <string>

#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/MenuItem.h"
#include "platform/gm2d/Pane.h"
#include "platform/gm2d/Widget.h"
#include "platform/nme/BitmapData.h"
#include "pnd/labels/LabelInfo.h"

namespace pnd {

class LabelView : public gm2d::Widget {
 public:
  using OnChoice = std::function<void(const LabelInfoRef&)>;
  static std::shared_ptr<LabelView> create(const LabelInfoList& categories, OnChoice onChoice);
  // A panel of a derived class, built in two phases like the plain one.
  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    auto view = std::make_shared<T>(std::forward<Args>(args)...);
    view->construct();
    return view;
  }

  // The pane that presents the panel ("Labels", kept when undocked, no
  // frame fill); the same pane on every call.
  virtual gm2d::PaneRef getPane();
  // Rebuilds the rows and selects the remembered non-text row (reported).
  virtual void setLabelInfo(const LabelInfoList& categories);
  // Remembers and selects the row without the list's notification; reports
  // it when notify is set.  A row outside the list does nothing.
  virtual void setLabel(int index, bool notify = true);
  // "digitizeText" brings back the remembered text row, any other mode the
  // remembered other row, when that row is not the selected one.
  virtual void setMode(const std::string& mode);
  // Remembers the row as the last of its kind.
  void updateLast(int index);
  // The list's choice: remembered and reported.
  void selectLabel(int index);

  // The category's icon: toPixels(24) square, transparent, drawn in its
  // colour by its type with an outline in the contrast colour (black when
  // the colour's bytes sum to 384 or more, else white).
  static nme::BitmapDataRef createBitmap(const LabelInfo& label);
  // One item per category (icon, shortcut "0" to "9" for ids 0 to 9) whose
  // choice calls onLabel with it; answers the menu.
  static gm2d::MenuItemRef addMenuItems(const gm2d::MenuItemRef& menu, const LabelInfoList& labels,
                                        const OnChoice& onLabel);

  const std::shared_ptr<gm2d::ListControl>& list() const { return labelList_; }
  int lastTextId() const { return lastTextId_; }
  int lastNonTextId() const { return lastNonTextId_; }

 protected:
  // Stores the arguments; `construct` builds the list and selects.
  LabelView(LabelInfoList categories, OnChoice onChoice)
      : gm2d::Widget({"LabelView"}, {}), categories_(std::move(categories)), onChoice_(std::move(onChoice)) {}
  void construct();
  LabelInfoList categories_;
  OnChoice onChoice_;
  std::weak_ptr<gm2d::Pane> pane_;  // the pane holds the panel

 private:
  bool isTextRow(int index) const;
  // Scrolls the list so that the row is shown whole (nothing before the
  // list has its size).
  void showRow(int index);
  bool inRange(int index) const { return index >= 0 && index < static_cast<int>(categories_.size()); }
  void report(int index) const;

  std::shared_ptr<gm2d::ListControl> labelList_;
  int lastTextId_ = -1;
  int lastNonTextId_ = -1;
};

}  // namespace pnd
