#pragma once
// The dataset browser.  Only what the application shell reaches so far:
// construction with the open callback and the pane it docks; the dataset
// browser builds the tiles and the list here.

#include <functional>
#include <memory>

#include "platform/gm2d/Pane.h"
#include "platform/gm2d/Widget.h"
#include "pnd/SourceInfo.h"

namespace pnd {

class SourceView : public gm2d::Widget {
 public:
  using OnOpen = std::function<void(const SourceInfoRef&)>;
  static std::shared_ptr<SourceView> create(OnOpen onOpen);

  // The pane that presents the browser ("Source", kept when undocked).
  virtual gm2d::PaneRef getPane();

 protected:
  explicit SourceView(OnOpen onOpen) : gm2d::Widget({"SourceView"}, {}), onOpen_(std::move(onOpen)) {}
  OnOpen onOpen_;
  std::weak_ptr<gm2d::Pane> pane_;  // the pane holds the browser
};

}  // namespace pnd
