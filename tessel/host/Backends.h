// The back-end kinds: OpenCL, CUDA and clDNN devices, and Core ML, which the
// library does not offer (its context is null and models run on the
// processor).  Device records come from the library unchanged, except that
// ClCtx::get_platforms splits each platform's "extensions" into words.
#pragma once

#include <memory>
#include <string>

#include "tessel/host/Accelerator.h"

namespace tessel {

class ClCtx : public Accelerator {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // `device` null takes the platform's first device.
  explicit ClCtx(const Dyn& platform, const Dyn& device = nullptr);
  std::string toString() const override { return handleText(); }

  // Every call asks the library again; empty when OpenCL is unavailable.
  static Dyn get_platforms();
  // Replaces each record's "extensions" text by its blank-separated pieces.
  static Dyn splitExtensions(const Dyn& platforms);

  static inline Primitive<"o"> oclGetPlatforms{"oclGetPlatforms"};
  static inline Primitive<"ooo"> oclCreateContext{"oclCreateContext"};
};

class CudaCtx : public Accelerator {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());
  explicit CudaCtx(const Dyn& device);
  std::string toString() const override { return "CudaCtx"; }
  static Dyn get_devices();

  static inline Primitive<"o"> cudaGetDevices{"cudaGetDevices"};
  static inline Primitive<"oo"> cudaCreateContext{"cudaCreateContext"};
};

// The clDNN context as far as choosing it goes; running whole models on it
// belongs to the clDNN network back end.
class CldnnCtx : public Accelerator {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());
  explicit CldnnCtx(const Dyn& device);
  std::string toString() const override { return "CldnnCtx"; }
  static Dyn get_devices();

  static inline Primitive<"o"> cldnnGetDevices{"cldnnGetDevices"};
  static inline Primitive<"oo"> cldnnCreateContext{"cldnnCreateContext"};
};

class Coreml : public Accelerator {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());
  Coreml();
  std::string toString() const override { return handleText(); }

  static inline Primitive<"o"> coremlCreateContext{"coremlCreateContext"};
};

}  // namespace tessel
