// A folder of a benchmark process's own under the temporary directory
// ("<name>-<pid>"), made on the first call and removed with everything in it
// when the process ends normally.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace benchsupport {

inline std::vector<std::filesystem::path>& scratchFolders() {
  static auto* made = new std::vector<std::filesystem::path>;  // outlives every static object
  return *made;
}

inline std::filesystem::path scratchFolder(const std::string& name) {
  namespace fs = std::filesystem;
  static const bool removedAtExit = (std::atexit([] {
                                       std::error_code ec;
                                       for (const fs::path& f : scratchFolders()) fs::remove_all(f, ec);
                                     }),
                                     true);
  (void)removedAtExit;
  const fs::path p = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::create_directories(p);
  scratchFolders().push_back(p);
  return p;
}

}  // namespace benchsupport
