#pragma once
// The interface through which the labelling view and the batch runner reach
// the application shell; its six operations in their order.

#include <memory>
#include <string>

namespace nme {
class Stage;
}

namespace pnd {

class LabelInfo;
class SourceInfo;

class IPendryApp {
 public:
  virtual ~IPendryApp() = default;
  // The view redrew its points or text points.
  virtual void onPointsChange() = 0;
  // The status-bar hint for the view's mouse mode.
  virtual void updateStatus() = 0;
  // The current label category, or null.
  virtual std::shared_ptr<LabelInfo> getLabeInfo() = 0;
  // Shows the mode's tool pressed and switches the view to it.
  virtual void setMode(const std::string& mode) = 0;
  // The stage that shows the shell.
  virtual std::shared_ptr<nme::Stage> getStage() = 0;
  // The batch runner rewrote the source's label file.
  virtual void onSourceWritten(const std::shared_ptr<SourceInfo>& source) = 0;
};

}  // namespace pnd
