#pragma once
// The label list panel.  Only what the application shell reaches so far:
// construction with the categories and the choice callback, the pane it
// docks, the category and mode changes; the label list builds its rows here.

#include <functional>
#include <memory>
#include <string>

#include "platform/gm2d/Pane.h"
#include "platform/gm2d/Widget.h"
#include "pnd/labels/LabelInfo.h"

namespace pnd {

class LabelView : public gm2d::Widget {
 public:
  using OnChoice = std::function<void(const LabelInfoRef&)>;
  static std::shared_ptr<LabelView> create(const LabelInfoList& categories, OnChoice onChoice);

  // The pane that presents the panel ("Labels", kept when undocked).
  virtual gm2d::PaneRef getPane();
  virtual void setLabelInfo(const LabelInfoList& categories);
  // Selects the row; reports the choice when notify is set.
  virtual void setLabel(int index, bool notify = true);
  virtual void setMode(const std::string& mode);

 protected:
  LabelView(LabelInfoList categories, OnChoice onChoice)
      : gm2d::Widget({"LabelView"}, {}), categories_(std::move(categories)), onChoice_(std::move(onChoice)) {}
  LabelInfoList categories_;
  OnChoice onChoice_;
  std::weak_ptr<gm2d::Pane> pane_;  // the pane holds the panel
};

}  // namespace pnd
