/*
 * Fills the kit's asset store from the networks, a short table of files and the generated icon
 * lists. The list of names is written out separately, so an asset added or renamed must be changed
 * there too.
 */
#include "app/AppAssets.h"

#include "app/NN.h"
#include "platform/nme/Assets.h"

// Generated from the asset lists of app/CMakeLists.txt and pnd/CMakeLists.txt.
void registerIconAssets();
// Declared at global scope: inside the namespace these would name other functions and fail to
// link.
void registerBrowserIcons();

namespace corvane {

namespace {

struct FileAsset {
  // The lookup key: `Corvane::makeTestData` asks for "Brood.jpg", not its path.
  const char* name;
  nme::AssetKind kind;
  const char* path;
};

// The files beside the program.
constexpr FileAsset fileAssets[] = {
    {"Brood.jpg", nme::AssetKind::Image, "images/Brood.jpg"},
    {"ReleaseNotes.txt", nme::AssetKind::Text, "meta/ReleaseNotes.txt"},
};

}  // namespace

void registerAppAssets() {
  NN::registerAssets();
  for (const FileAsset& f : fileAssets) nme::Assets::registerFile(f.name, f.kind, f.path);
  registerIconAssets();
  registerBrowserIcons();
}

// Built on the first call; the reference stays valid until static destruction at exit.
const std::vector<std::string>& appAssetNames() {
  static const std::vector<std::string> names = {
      "crvs.tsx", "tray.tsx", "Brood.jpg", "ReleaseNotes.txt",
      // images
      "eraser.png", "tray.png", "magnifier.png", "lightning.png", "arrow_undo.png", "arrow_redo.png",
      "arrow_up.png", "arrow_down.png", "accept.png", "cursor.png", "delete", "paint", "pencil", "square",
      "squares", "label", "eye", "eye-closed", "random", "train", "validation", "test", "unknown", "exclude",
      // vector drawings
      "point_select.svg", "thumbsup", "shrug", "thumbsdown", "icon"};
  return names;
}

}  // namespace corvane
