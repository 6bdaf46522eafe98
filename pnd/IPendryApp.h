// How the labelling view and the batch runner reach the application shell
// without knowing its class.  The shell implements it; every operation is
// called on the main thread only and reports no error to its caller.
//
// The labelling view uses the first four: the counted labels were redrawn,
// refresh the status line, the current label category (none while no
// category is current), switch the tool by name.  The batch runner uses the
// last two: the stage (to size its dialog), and a source's label data was
// just replaced and written (the shell reloads the open image when it is
// that source; for any other source it does nothing).
#pragma once

#include <memory>
#include <string>

namespace nme {
class Stage;
}

namespace pnd {

class LabelInfo;
class IBatchSource;

class IPendryApp {
 public:
  virtual ~IPendryApp() = default;

  virtual void onPointsChange() = 0;
  virtual void updateStatus() = 0;
  // Spelled so: the name is the interface's own.
  virtual std::shared_ptr<LabelInfo> getLabeInfo() = 0;
  virtual void setMode(const std::string& mode) = 0;
  virtual std::shared_ptr<nme::Stage> getStage() = 0;
  virtual void onSourceWritten(const std::shared_ptr<IBatchSource>& source) = 0;
};

}  // namespace pnd
