// The back-end kinds: OpenCL, CUDA and clDNN devices, and Core ML, which the
// library does not offer (its context is null and models run on the
// processor).  Device records come from the library unchanged, except that
// ClCtx::get_platforms splits each platform's "extensions" into words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tessel/host/Accelerator.h"

namespace tessel {

class Layer;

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

// The clDNN context: runs a whole model as one native network, built from
// the model's layers the first time and again whenever the key changes: the
// model (by its serial number), its first output layer and the input's
// width, height and channels.  Runs on one context must not overlap.
class CldnnCtx : public Accelerator {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());
  explicit CldnnCtx(const Dyn& device);
  std::string toString() const override { return "CldnnCtx"; }
  static Dyn get_devices();

  // Computes the model's first output layer on the native network and
  // answers the tensor that layer's "resultBuffer" now holds (null when the
  // library runs no network on this context).  A model without an input
  // layer or output layer fails before any native call.
  Tensor runModel(Model& model) override;
  // Builds the network that computes `outputLayer` from an input of these
  // sizes: every layer before all of its inputs, then added inputs first.
  // A cyclic graph fails "Cldnn - cyclic model graph" before any native call.
  void rebuildModel(int32_t width, int32_t height, int32_t channels, Layer* outputLayer);

  // The sizes the network was last built for (0 before the first build).
  int32_t lastW = 0;
  int32_t lastH = 0;
  int32_t lastCh = 0;

  static inline Primitive<"o"> cldnnGetDevices{"cldnnGetDevices"};
  static inline Primitive<"oo"> cldnnCreateContext{"cldnnCreateContext"};
  static inline Primitive<"oiiiv"> cldnnBeginNetwork{"cldnnBeginNetwork"};
  static inline Primitive<"ooov"> cldnnAddPrimitive{"cldnnAddPrimitive"};
  static inline Primitive<"ov"> cldnnEndNetwork{"cldnnEndNetwork"};
  static inline Primitive<"ooooo"> cldnnRunModel{"cldnnRunModel"};

 private:
  void printTimes(const Model& model) const;

  // The rest of the rebuild key: the model's serial number (0: none yet)
  // and the output layer's native handle, held so that no other handle can
  // take its place.
  uint64_t lastModel_ = 0;
  Dyn lastOutput_;
};

class Coreml : public Accelerator {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());
  Coreml();
  std::string toString() const override { return handleText(); }

  static inline Primitive<"o"> coremlCreateContext{"coremlCreateContext"};
};

}  // namespace tessel
