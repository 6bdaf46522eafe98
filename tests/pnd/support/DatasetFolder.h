// A dataset folder for the shell and application tests: images, their label
// files and the catalog, written in the stored formats into a temporary
// folder that goes away with the object.
//
//   pndtest::DatasetFolder set({{"frame1"}, {"frame2", 80, 60, {{10, 12}}, 3}});
//   set.catalog   // <folder>/catalog.crvs
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pndtest {

// A new empty folder under the system's temporary folder, removed (with
// what it holds) on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Without a trailing "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct SourceSpec {
  // The image's base name: "<name>.jpg" (or .png), "<name><labelExt>".
  std::string name;
  int width = 64, height = 48;
  // Points of category 0, in image pixels (x, y).
  std::vector<std::pair<double, double>> points;
  // Status code of the label file and the catalog entry (1: unprocessed).
  int status = 1;
  // Without, the catalog still names the label file but none is written.
  bool labelFile = true;
};

struct DatasetOptions {
  std::string catalogExt = "crvs";  // the application's dataset extension
  std::string labelExt = ".crv";    // the application's label-file extension
  std::string imageFormat = "jpg";  // "jpg" or "png"
};

class DatasetFolder {
 public:
  explicit DatasetFolder(const std::vector<SourceSpec>& sources, const DatasetOptions& options = {});

  const std::string& folder() const { return temp_.path(); }
  std::string catalog;                  // full path of the catalog file
  std::vector<std::string> images;      // full paths, in source order
  std::vector<std::string> labelFiles;  // full paths, in source order

  // The label file's text for a source (as written), and the catalog's.
  static std::string labelText(const SourceSpec& source);
  static std::string catalogText(const std::vector<SourceSpec>& sources, const DatasetOptions& options);

 private:
  TempFolder temp_;
};

}  // namespace pndtest
