// The part every OpenCL layer shares: the context that made it (no
// reference: the model that owns the layers keeps its accelerator alive),
// the event of its last launch with the kernel time it adds up, and the
// run bracket:
//
//   cl_event* event = beginRun();   // just before the first enqueue
//   ... clEnqueueNDRangeKernel(..., event) ...
//   endRun("OpenCLMaxPool");
//
// beginRun starts the layer's run time and collects the previous launch's
// event; with per-layer timing it answers the slot the next launch returns
// its event in (else null).  endRun finishes the queue in accurate-timing
// mode ("Error in clFinish %s = %d\n", "Error waiting clFinish") and ends
// the run time.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/gpu/ClEntries.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/graph/Layer.h"

namespace tessel::ocl {

struct KernelEvent {
  cl_event event = nullptr;
  double kernelTime = 0;  // seconds, summed by collectEvent
  int32_t kernelCount = 0;
  bool pending = false;
};

// Waits for a pending event, adds its profiled time and releases it.
void collectEvent(KernelEvent& e);

// The bracket for any layer with a kernel event: OpenCLLayer's members,
// and the OpenCL convolution (a Conv2DBase carrying the same two fields).
cl_event* beginKernelRun(Layer& layer, KernelEvent& event);
void endKernelRun(Layer& layer, OpenCLContext& context, const char* displayName);

class OpenCLLayer : public Layer {
 public:
  explicit OpenCLLayer(OpenCLContext* context) : context_(context) {}
  // Collects a pending event.
  ~OpenCLLayer() override;
  std::string getName() const override { return "OpenCLLayer"; }

  cl_event* beginRun();
  void endRun(const char* displayName);

  OpenCLContext* openclContext() const { return context_.get(); }
  const KernelEvent& kernelEvent() const { return kernelEvent_; }
  // The option text of the current kernel ("" before the first build).
  const std::string& builtOptions() const { return builtOptions_; }

 protected:
  // The tensor's device buffer: inputs with their contents, outputs
  // without (their processor copy becomes stale).
  cl_mem inputBuffer(const Tensor& t);
  cl_mem outputBuffer(const Tensor& t);
  // One launch; false when it failed or the entry point is missing.
  bool enqueue(cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local, cl_event* event);
  // The kernel of `program` (an embedded .cl file's name) for these
  // options, asked again only when the option text differs from the one
  // the current kernel was built with.
  cl_kernel kernelFor(cl_kernel& current, const char* defineName, const char* program, const char* kernelName,
                      const std::string& options);

  // Counted: a layer made on a context keeps it, as the host may drop the
  // context's handle while it still holds the layer.
  Ref<OpenCLContext> context_;
  KernelEvent kernelEvent_;
  std::string builtOptions_;
};

// Sets the arguments in order; answers their return codes OR-ed together
// (numbers go as 32-bit integers, buffers as cl_mem).
inline cl_int setArgsFrom(cl_kernel, cl_uint) { return CL_SUCCESS; }
template <class T, class... Rest>
cl_int setArgsFrom(cl_kernel kernel, cl_uint index, const T& value, const Rest&... rest) {
  static_assert(std::is_same_v<T, cl_mem> || std::is_same_v<T, int32_t>, "kernel arguments: cl_mem or int32_t");
  auto set = Cl::clSetKernelArg();
  const cl_int err = set ? set(kernel, index, sizeof(T), &value) : CL_INVALID_OPERATION;
  return err | setArgsFrom(kernel, index + 1, rest...);
}
template <class... Args>
cl_int setKernelArgs(cl_kernel kernel, const Args&... args) {
  return setArgsFrom(kernel, 0, args...);
}

// Raises `message` after printing "Error setting kernel arg %d\n" when
// `err` is not 0.
void checkArgs(cl_int err, const char* message);

// The up-rounded quotient.
inline size_t roundUpDiv(int64_t a, int64_t b) { return static_cast<size_t>((a + b - 1) / b); }
inline size_t roundUpTo(int64_t a, int64_t m) { return roundUpDiv(a, m) * static_cast<size_t>(m); }

}  // namespace tessel::ocl
