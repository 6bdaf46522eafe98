// The application's two networks: the cell network ("crvs.tsx") and the
// frame locator ("tray.tsx"), carried inside the program.  Built lazily for
// the current compute back end (NNUtils::getAccelerator()) and again when it
// changes; run on bitmaps under the model mutex.  Static only.
//
// The networks may be rebuilt (a back-end change) while a batch worker runs
// one: they are built and swapped under a lock of their own and handed out
// as shared references, so a running job keeps the network it took and a
// replaced one goes when its last user ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Rectangle.h"
#include "pnd/OutputArray.h"
#include "tessel/host/Accelerator.h"
#include "tessel/host/TqxModel.h"

namespace corvane {

class NN {
 public:
  NN() = delete;

  // Read and written under `modelsMutex` once workers may exist.
  static inline std::shared_ptr<tessel::TqxModel> crvModel;
  static inline std::shared_ptr<tessel::TqxModel> trayModel;
  // The back end the networks were last built for, recorded before they
  // are built (a failed build is tried again only for another back end, or
  // while there is no cell network); null: the processor.
  static inline std::shared_ptr<tessel::Accelerator> currentAccelerator;
  // The failure that kept the frame locator from being built, empty when
  // it was built.
  static inline std::string trayFailure;
  static inline std::mutex modelsMutex;
  // Model files read instead of the embedded "crvs.tsx" / "tray.tsx".
  static inline std::optional<std::string> nnFilename;
  static inline std::optional<std::string> nnTrayName;

  // NNUtils::init on its own copy of args, then stores the two names.
  // Builds nothing.
  static void init(std::optional<std::string> cellNetwork, std::optional<std::string> trayNetwork,
                   std::vector<std::string> args);
  // Builds both networks unless they exist for the current back end.
  static void createModels();
  // createModels, then the network (the frame locator may be null when its
  // asset is missing).
  static std::shared_ptr<tessel::TqxModel> getCrvModel();
  static std::shared_ptr<tessel::TqxModel> getTrayModel();
  // The frame locator, never null: without one, fails with the reason it
  // could not be built ("NN - missing network tray.tsx" when it has no
  // bytes).
  static std::shared_ptr<tessel::TqxModel> getFrameLocator();
  // The frame in the bitmap's pixels: the frame locator's map through
  // Counter::findRect; a map that nowhere reaches frameFoundLevel shows no
  // frame, and the frame is then the whole bitmap.
  static nme::Rectangle calcTray(const nme::BitmapData& bitmap);
  // How high the frame locator's map must be somewhere for a frame to be in
  // view.  Over a frame it is near 1 (0.99 on every held-out synthetic
  // photograph), over a picture of something else near 0 (at most 2e-4).
  static constexpr float frameFoundLevel = 0.5f;
  // One run on the bitmap converted with the kit's float flags: the first
  // output's top-left bitmap-sized block as a one-channel array.
  static pnd::OutputArray runModel(tessel::Model& model, const nme::BitmapData& bitmap, int flags);

  // The embedded network files, registered with the kit's asset store on
  // first use.
  static void registerAssets();
};

}  // namespace corvane
