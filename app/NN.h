// The application's two networks: the cell network ("crvs.tsx") and the
// frame locator ("tray.tsx"), carried inside the program.  Built lazily for
// the current compute back end (NNUtils::getAccelerator()) and again when it
// changes; run on bitmaps under the model mutex.  Static only.
#pragma once

#include <memory>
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

  static inline std::shared_ptr<tessel::TqxModel> crvModel;
  static inline std::shared_ptr<tessel::TqxModel> trayModel;
  // The back end the networks were last built for; null: the processor.
  static inline std::shared_ptr<tessel::Accelerator> currentAccelerator;
  // Model files read instead of the embedded "crvs.tsx" / "tray.tsx".
  static inline std::optional<std::string> nnFilename;
  static inline std::optional<std::string> nnTrayName;

  // NNUtils::init on its own copy of args, then stores the two names.
  // Builds nothing.
  static void init(std::optional<std::string> cellNetwork, std::optional<std::string> trayNetwork,
                   std::vector<std::string> args);
  // Builds both networks unless they exist for the current back end.
  // Not for use while another thread runs them.
  static void createModels();
  static std::shared_ptr<tessel::TqxModel> getCrvModel();
  // The frame in the bitmap's pixels: the frame locator's map through
  // Counter::findRect.
  static nme::Rectangle calcTray(const nme::BitmapData& bitmap);
  // One run on the bitmap converted with the kit's float flags: the first
  // output's top-left bitmap-sized block as a one-channel array.
  static pnd::OutputArray runModel(tessel::Model& model, const nme::BitmapData& bitmap, int flags);

  // The embedded network files, registered with the kit's asset store on
  // first use.
  static void registerAssets();
};

}  // namespace corvane
