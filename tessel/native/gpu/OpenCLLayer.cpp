/*
 * Carries a kernel launch from option text to measured time: kernelFor supplies the kernel,
 * beginRun settles the previous launch's event and may offer a slot for a new one, enqueue
 * launches, and endRun closes the timing. An event is not waited for in its own run but at the
 * next beginRun or in the destructor, so kernel times lag one launch behind.
 */
#include "tessel/native/gpu/OpenCLLayer.h"

#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ClSources.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/graph/RunUtilities.h"

namespace tessel::ocl {

void collectEvent(KernelEvent& e) {
  if (!e.pending) return;
  // The fields are cleared before the wait, so a second call does nothing and the event is
  // released once.
  e.pending = false;
  cl_event event = e.event;
  e.event = nullptr;
  if (!event) return;
  if (auto wait = Cl::clWaitForEvents()) wait(1, &event);
  cl_ulong start = 0, end = 0;
  if (auto profile = Cl::clGetEventProfilingInfo()) {
    profile(event, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr);
    profile(event, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr);
  }
  if (auto release = Cl::clReleaseEvent()) release(event);
  // Profiling counters are in nanoseconds: a difference of 2500000 adds 0.0025 seconds. Without
  // the profiling entry point both stay 0 and only the count grows.
  e.kernelTime += static_cast<double>(end - start) * 1e-9;
  e.kernelCount += 1;
}

OpenCLLayer::~OpenCLLayer() { collectEvent(kernelEvent_); }

cl_event* beginKernelRun(Layer& layer, KernelEvent& event) {
  layer.beginTiming();
  // The old event must be collected before its slot is handed out again, or the next launch would
  // overwrite the handle and it could not be released. This wait falls inside the new run's time.
  collectEvent(event);
  if (!perLayerTiming()) return nullptr;
  event.pending = true;
  return &event.event;
}

void endKernelRun(Layer& layer, OpenCLContext& context, const char* displayName) {
  if (accurateTiming()) {
    auto finish = Cl::clFinish();
    // The -99 stands in for a missing clFinish and takes the same error path as a failed one.
    const cl_int err = finish ? finish(context.queue) : -99;
    if (err != CL_SUCCESS) {
      std::printf("Error in clFinish %s = %d\n", displayName, err);
      std::fflush(stdout);
      throwToHost("Error waiting clFinish");
    }
  }
  layer.endTiming();
}

cl_event* OpenCLLayer::beginRun() { return beginKernelRun(*this, kernelEvent_); }

void OpenCLLayer::endRun(const char* displayName) { endKernelRun(*this, *context_, displayName); }

cl_mem OpenCLLayer::inputBuffer(const Tensor& t) {
  return toMem(t.data()->getAccelerator(&t, context_.get(), true, false, LayoutNhwc));
}

cl_mem OpenCLLayer::outputBuffer(const Tensor& t) {
  return toMem(t.data()->getAccelerator(&t, context_.get(), false, true, LayoutNhwc));
}

bool OpenCLLayer::enqueue(cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local,
                          cl_event* event) {
  auto launch = Cl::clEnqueueNDRangeKernel();
  if (!launch) {
    if (event) kernelEvent_.pending = false;
    return false;
  }
  const cl_int err = launch(context_->queue, kernel, dims, nullptr, global, local, 0, nullptr, event);
  // A failed launch yields no event, so the slot is withdrawn and collectEvent will not wait on
  // it.
  if (err != CL_SUCCESS && event) {
    kernelEvent_.pending = false;
    kernelEvent_.event = nullptr;
  }
  return err == CL_SUCCESS;
}

cl_kernel OpenCLLayer::kernelFor(cl_kernel& current, const char* defineName, const char* program,
                                 const char* kernelName, const std::string& options) {
  // The layer has one option text for all its kernels. With two kernel slots, the first call after
  // a change would store the new text and the second would then keep its outdated kernel, so such
  // a layer must compare and rebuild them together.
  if (current && options == builtOptions_) return current;
  current = nullptr;  // a failed rebuild leaves the layer without a kernel
  current = makeKernel(*context_, defineName, openclProgramSource(program), kernelName, options);
  builtOptions_ = options;
  return current;
}

// The code may be several results OR-ed together, so the printed number need not be one that
// occurred: -50 and -51 combine to -49.
void checkArgs(cl_int err, const char* message) {
  if (err == CL_SUCCESS) return;
  std::printf("Error setting kernel arg %d\n", err);
  throwToHost(message);
}

}  // namespace tessel::ocl
