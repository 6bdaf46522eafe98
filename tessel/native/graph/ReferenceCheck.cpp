/*
 * Compares a computed tensor element by element with a dump read from disk, and reports to
 * standard output. The folder and the diagnostics switch are process-wide state that the check
 * itself does not consult together: it uses the folder as a path prefix and leaves testing the
 * switch to its caller.
 */
#ifndef NDEBUG

#include "tessel/native/graph/ReferenceCheck.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace tessel {

namespace {
std::string gFolder;
bool gDiagnostics = false;

// The name becomes part of a path, so separators and parent references are refused: "conv1"
// passes, "a/b" and "..x" do not.
bool safeName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}
}  // namespace

void setReferenceFolder(const std::string& folder) { gFolder = folder; }
const std::string& referenceFolder() { return gFolder; }
void setLayerDiagnostics(bool on) { gDiagnostics = on; }
bool layerDiagnostics() { return gDiagnostics; }

void checkReferenceOutput(Ref<Tensor> output, std::string name) {
  if (!output) return;
  if (!safeName(name)) {
    std::printf("Reference check - refused layer name %s\n", name.c_str());
    return;
  }
  const Shape shape = output->shape();
  const std::string path = gFolder + name + ".dat";
  // The deleter closes the file on the early exits too, including a shape error thrown below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    std::printf("Could not load %s\n", name.c_str());
    return;
  }
  // Only an output that has a reference to compare with fails for its shape.
  if (output->dims() != 3) output->shapeError(3);
  Ref<Tensor> reference(new Tensor(TensorType::f32, shape));
  // Cleared before reading, so the tail a short file leaves unwritten compares as zeros.
  reference->zero();
  const size_t wanted = static_cast<size_t>(reference->byteSize());
  const size_t got = wanted ? std::fread(reference->cpuUpdate<float>(), 1, wanted, file.get()) : 0;
  file.reset();
  if (got < wanted) std::printf("Reference %s is short: %zu of %zu bytes\n", name.c_str(), got, wanted);

  const Shape& st = output->strides();
  for (int64_t i = 0; i < shape[0]; ++i)
    for (int64_t j = 0; j < shape[1]; ++j)
      for (int64_t k = 0; k < shape[2]; ++k) {
        // One offset serves both tensors: with strides 12, 3 and 1, element (1, 2, 0) is at 12 + 6
        // + 0 = 18.
        const uint64_t at = static_cast<uint64_t>(i * st[0] + j * st[1] + k * st[2]);
        const double a = output->getAsDouble(at);
        const double b = reference->getAsDouble(at);
        const float diff = static_cast<float>(std::fabs(a - b));
        if (diff > 0.0001) {
          std::printf("Error %s(%d,%d,%d): %f\n", name.c_str(), static_cast<int>(i), static_cast<int>(j),
                      static_cast<int>(k), static_cast<double>(diff));
          return;
        }
      }
  // Reached when no element returned above, which includes an output with a zero dimension, where
  // nothing was compared.
  std::printf("Verified %s %zdx%zdx%zd\n", name.c_str(), static_cast<ptrdiff_t>(shape[0]),
              static_cast<ptrdiff_t>(shape[1]), static_cast<ptrdiff_t>(shape[2]));
}

}  // namespace tessel

#endif
