// Model::load: the importer is chosen by the end of the file name, letter
// case included, in a fixed order: HDF5 (refused), Caffe, Darknet, the
// library's own ".tsx".  Darknet configurations are imported with the
// reorganisation bypass.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "tessel/host/CaffeModel.h"
#include "tessel/host/DarknetModel.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

namespace tessel {

namespace {

bool endsWith(std::string_view name, std::string_view end) {
  return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
}

// The whole file; any failure of the read reads as a file that cannot be
// opened (a folder, say).
hostrt::Dyn readWholeFile(const std::string& filename) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filename, ec)) throw Error("Could not open file " + filename);
  std::ifstream in(filename, std::ios::binary);
  std::vector<uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in || in.bad()) throw Error("Could not open file " + filename);
  return hostrt::makeBytes(std::move(bytes));
}

}  // namespace

std::unique_ptr<Model> Model::load(const std::string& filename, std::shared_ptr<Accelerator> accelerator) {
  if (endsWith(filename, ".h5") || endsWith(filename, ".hdf5")) throw Error(".h5 files require hdf5bind lib");
  if (endsWith(filename, ".caffemodel") || endsWith(filename, ".prototxt"))
    return caffe::Model::load(filename, std::move(accelerator));
  if (endsWith(filename, ".cfg")) return std::make_unique<darknet::Model>(filename, std::move(accelerator), true);
  if (endsWith(filename, ".tsx")) return std::make_unique<TqxModel>(std::move(accelerator), readWholeFile(filename));
  throw Error("Could not deduce model type from filename \"" + filename + "\"");
}

}  // namespace tessel
