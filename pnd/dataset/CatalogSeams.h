#pragma once
// What reading a catalog needs of its neighbours: the shell's progress
// dialog (absent without a shell: the tree is then built on the calling
// thread, without a dialog) and the image cache's pause switch.  The shell
// fills the dialog members when it starts; tests fill them with the real
// dialog on a headless host.

#include <functional>
#include <string>

namespace pnd {

struct CatalogSeams {
  // --- the shell (main thread only) ---------------------------------------------
  // Opens the shell's progress dialog: the title, "Progress", maximum 100,
  // and the cancel action.
  std::function<void(const std::string& title, std::function<void()> onCancel)> createProgress;
  std::function<void(int value)> setProgress;
  // Closes the progress dialog the shell opened, wherever it stands.
  std::function<void()> closeProgress;

  // --- the image cache ------------------------------------------------------------
  std::function<void()> pauseCache;
  std::function<void()> resumeCache;

  // Tests: runs on the tree-building worker before each entry.
  std::function<void()> beforeEntry;

  bool hasShell() const { return static_cast<bool>(createProgress); }

  // No shell; the process-wide image cache.
  static CatalogSeams standard();
};

}  // namespace pnd
