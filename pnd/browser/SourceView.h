#pragma once
// The dataset browser.  Only what the application shell reaches so far:
// construction with the open callback and the pane it docks; the dataset
// browser builds the tiles and the list here.

#include <functional>
#include <memory>
#include <vector>

#include "platform/gm2d/Pane.h"
#include "platform/gm2d/Widget.h"
#include "pnd/SourceInfo.h"
#include "pnd/dataset/Dataset.h"

namespace pnd {

class SourceView : public gm2d::Widget {
 public:
  using OnOpen = std::function<void(const SourceInfoRef&)>;
  static std::shared_ptr<SourceView> create(OnOpen onOpen);

  // The pane that presents the browser ("Source", kept when undocked).
  virtual gm2d::PaneRef getPane();

  // ---- the dataset shown and where the user is in it; every walk is over
  // the dataset's flat list of sources (tree order)
  virtual void setDataset(const DatasetRef& dataset);
  const DatasetRef& dataset() const { return dataset_; }
  // The source open in the labelling view; ends any multiple selection.
  virtual void setCurrent(const SourceInfoRef& source);
  const SourceInfoRef& current() const { return current_; }
  // The source step places away from the current one (no wrapping); the
  // first source when none is current; null past either end, without a
  // dataset, or when the current source is not in the list.
  virtual SourceInfoRef getNext(int step);
  // The next good source in that direction, wrapping, the current one left
  // out; null without a dataset or a current source, or when no other is good.
  virtual SourceInfoRef getNextMarked(int direction);
  // The first selected source after the current one in that direction,
  // else the first selected one met at all; null without a selection.
  virtual SourceInfoRef getNextSelected(int direction);
  virtual std::vector<SourceInfoRef> getMultiSelect();
  virtual void setMultiSelect(const std::vector<SourceInfoRef>& selection);
  // The sources to keep loaded around one: the previous, itself and the next two.
  virtual std::vector<SourceInfoRef> getPreload(const SourceInfoRef& source);

 protected:
  explicit SourceView(OnOpen onOpen) : gm2d::Widget({"SourceView"}, {}), onOpen_(std::move(onOpen)) {}
  OnOpen onOpen_;
  DatasetRef dataset_;
  SourceInfoRef current_;
  std::vector<SourceInfoRef> multiSelect_;
  std::weak_ptr<gm2d::Pane> pane_;  // the pane holds the browser
};

}  // namespace pnd
