// Compute back ends on the program's side.  An Accelerator carries one
// native accelerator context (a handle of kind "Accelerator", or null for the
// processor); the subclasses are the OpenCL, CUDA, clDNN and Core ML
// contexts (Backends.h).  `fromArgs` chooses one from the command line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class Model;

class Accelerator {
 public:
  using Dyn = hostrt::Dyn;

  Accelerator() = default;
  virtual ~Accelerator() = default;
  Accelerator(const Accelerator&) = delete;
  Accelerator& operator=(const Accelerator&) = delete;

  // The native context; null for the base and for Core ML.
  const Dyn& handle() const { return handle_; }

  // Runs a whole model and answers its output, or null to let the model
  // evaluate its own layers (the base and every context but clDNN).
  virtual Tensor runModel(Model& model);
  virtual std::string toString() const { return "Accelerator"; }

  // Where fromArgs gets its device lists and makes its contexts: the real
  // library by default, synthetic lists in tests.
  struct Source {
    std::function<Dyn()> oclPlatforms;  // as ClCtx::get_platforms answers them
    std::function<Dyn()> cudaDevices;
    std::function<Dyn()> cldnnDevices;
    std::function<std::shared_ptr<Accelerator>(const Dyn& platform, const Dyn& device)> makeCl;
    std::function<std::shared_ptr<Accelerator>(const Dyn& device)> makeCuda;
    std::function<std::shared_ptr<Accelerator>(const Dyn& device)> makeCldnn;
    static const Source& library();
  };

  // The back end chosen by the first "-opencl", "-cuda", "-cldnn" or
  // "-coreml" option of `args` (removed from it), or null.  A device-list
  // request prints the list and ends the process with code 0 when verbose.
  static std::shared_ptr<Accelerator> fromArgs(std::vector<std::string>& args, bool verbose,
                                               const Source& source = Source::library());

 protected:
  // Stores the native context and numbers it for its text form.
  void setHandle(Dyn handle);
  // "Accelerator#<serial>" for a context, "" for none: never an address.
  std::string handleText() const;

 private:
  Dyn handle_;
  int serial_ = 0;
};

}  // namespace tessel
