#pragma once
// A folder scan held half-way: the folder's second photograph (with its
// label file) moves into "late/", whose listing waits until the returned
// flag is set, so a test can act while the dataset holds only the first.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/nme/Sys.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "tests/pnd/support/DatasetFolder.h"

namespace pnd::testing {

// Leaves the folder without its catalog, so a scan walks it afresh.  The
// caller sets the flag to let the walk go on and resets the scanner's
// statics once the scan has ended.
inline std::shared_ptr<std::atomic<bool>> holdScanAtLateFolder(const pndtest::DatasetFolder& folder) {
  std::filesystem::remove(folder.catalog);
  const std::string late = folder.folder() + "/late";
  std::filesystem::create_directories(late);
  for (const std::string& file : {folder.images[1], folder.labelFiles[1]})
    std::filesystem::rename(file, late + "/" + std::filesystem::path(file).filename().string());
  auto release = std::make_shared<std::atomic<bool>>(false);
  DirectoryScanner::listFolder = [release](const std::string& path) {
    if (path.find("/late") != std::string::npos)
      while (!*release) nme::Sys::sleep(0.01);
    return DirectoryScanner::listFileSystem(path);
  };
  return release;
}

}  // namespace pnd::testing
