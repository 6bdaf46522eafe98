#include "tessel/host/Backends.h"

#include "tessel/host/ModelText.h"

namespace tessel {

namespace {

// A list primitive the library lacks answers an empty list, as a missing
// runtime does.
template <class P>
hostrt::Dyn listOrEmpty(const P& primitive) {
  if (!primitive.bound()) return hostrt::makeArray();
  hostrt::Dyn list = primitive();
  return list.isNull() ? hostrt::makeArray() : list;
}

}  // namespace

// ---- OpenCL

void ClCtx::initClass(LibraryLoader& loader) {
  oclGetPlatforms.bindWith(loader, "tessel");
  oclCreateContext.bindWith(loader, "tessel");
}

ClCtx::ClCtx(const Dyn& platform, const Dyn& device) {
  Dyn chosen = device;
  if (chosen.isNull()) {
    auto* devices = hostrt::as<hostrt::ArrayValue>(hostrt::getField(platform, "devices"));
    if (devices && devices->length() > 0) chosen = devices->at(0);
  }
  if (chosen.isNull()) throw Error("Could not find device for platform " + modeltext::value(platform));
  setHandle(oclCreateContext(hostrt::getField(platform, "id"), hostrt::getField(chosen, "id")));
}

hostrt::Dyn ClCtx::get_platforms() { return splitExtensions(listOrEmpty(oclGetPlatforms)); }

hostrt::Dyn ClCtx::splitExtensions(const Dyn& platforms) {
  auto* list = hostrt::as<hostrt::ArrayValue>(platforms);
  for (int i = 0; list && i < list->length(); ++i) {
    const Dyn platform = list->at(i);
    const Dyn text = hostrt::getField(platform, "extensions");
    if (text.type() != htString) continue;
    const std::string s = hostrt::toText(text);
    Dyn words = hostrt::makeArray();
    auto* out = hostrt::as<hostrt::ArrayValue>(words);
    size_t start = 0;
    for (;;) {
      const size_t at = s.find(' ', start);
      out->push(hostrt::makeString(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    hostrt::setField(platform, "extensions", words);
  }
  return platforms;
}

// ---- CUDA

void CudaCtx::initClass(LibraryLoader& loader) {
  cudaGetDevices.bindWith(loader, "tessel");
  cudaCreateContext.bindWith(loader, "tessel");
}

CudaCtx::CudaCtx(const Dyn& device) { setHandle(cudaCreateContext(device)); }

hostrt::Dyn CudaCtx::get_devices() { return listOrEmpty(cudaGetDevices); }

// ---- clDNN

void CldnnCtx::initClass(LibraryLoader& loader) {
  cldnnGetDevices.bindWith(loader, "tessel");
  cldnnCreateContext.bindWith(loader, "tessel");
}

CldnnCtx::CldnnCtx(const Dyn& device) { setHandle(cldnnCreateContext(device)); }

hostrt::Dyn CldnnCtx::get_devices() { return listOrEmpty(cldnnGetDevices); }

// ---- Core ML

void Coreml::initClass(LibraryLoader& loader) { coremlCreateContext.bindWith(loader, "tessel"); }

Coreml::Coreml() { setHandle(coremlCreateContext.bound() ? coremlCreateContext() : Dyn()); }

}  // namespace tessel
