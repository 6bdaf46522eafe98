/*
 * Loads optional shared libraries on demand and looks up their entry points. getProc goes through
 * load, whose once_flag lets concurrent first callers wait for a single attempt, and a failed
 * attempt stays recorded as a null module.
 */
#include "tessel/native/core/DynamicLibrary.h"

#include "platform/native/DynamicLoad.h"

namespace tessel {

DynamicLibrary::DynamicLibrary(std::string fileName, Opener open)
    : fileName_(std::move(fileName)), open_(open ? open : &platform::openLibrary) {}

void DynamicLibrary::load() {
  std::call_once(once_, [this] {
    // Stored before attempted_, so a thread that sees the attempt as made also sees its module.
    module_.store(open_(fileName_.c_str()), std::memory_order_release);
    attempted_.store(true, std::memory_order_release);
  });
}

void* DynamicLibrary::getProc(const char* name) {
  load();
  void* module = module_.load(std::memory_order_acquire);
  return module ? platform::findEntry(module, name) : nullptr;
}

const char* runtimeFileName(Runtime r) {
  switch (r) {
    case Runtime::OpenCL: return "libOpenCL.so.1";
    case Runtime::Cldnn: return "libclDNN64.so";
    case Runtime::CudaRuntime: return "libcudart.so.11.0";
    case Runtime::Cublas: return "libcublas.so.11";
    case Runtime::Cudnn: return "libcudnn.so.8";
  }
  return "";
}

DynamicLibrary& runtimeLibrary(Runtime r) {
  // Indexed by the enumerator's value, so the entries must keep the order of Runtime: Cudnn is 4,
  // the fifth entry.
  static DynamicLibrary* const libraries[] = {
      new DynamicLibrary(runtimeFileName(Runtime::OpenCL)),
      new DynamicLibrary(runtimeFileName(Runtime::Cldnn)),
      new DynamicLibrary(runtimeFileName(Runtime::CudaRuntime)),
      new DynamicLibrary(runtimeFileName(Runtime::Cublas)),
      new DynamicLibrary(runtimeFileName(Runtime::Cudnn)),
  };
  return *libraries[static_cast<int>(r)];
}

}  // namespace tessel
