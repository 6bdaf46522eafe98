// Model::load chooses the importer by the file name's exact ending.
#include <gtest/gtest.h>

#include <filesystem>

#include "ModelTestSupport.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::errorOf;
using tessel::Model;

namespace {
class ModelLoad : public ModelTest {};
}  // namespace

TEST_F(ModelLoad, RefusalsByName) {
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"net.h5", ".h5 files require hdf5bind lib"},
           {"net.hdf5", ".h5 files require hdf5bind lib"},
           {"dir.tsx/net.h5", ".h5 files require hdf5bind lib"},  // the end decides
           {"net.H5", "Could not deduce model type from filename \"net.H5\""},
           {"net.TSX", "Could not deduce model type from filename \"net.TSX\""},
           {"", "Could not deduce model type from filename \"\""},
           {"x.tsx", "Could not open file x.tsx"},
           {"deploy.prototxt", "This binary was built without caffe support"},  // the Caffe importer
           {"weights.caffemodel", "This binary was built without caffe support"},
           {"yolo.cfg", "Could not read file yolo.cfg: No such file or directory"},  // the Darknet importer
       }) {
    EXPECT_EQ(errorOf([&] { Model::load(c.name, nullptr); }), c.message) << c.name;
  }
  // A folder is not a readable file.
  const std::string folder = (std::filesystem::temp_directory_path() / "modelload_dir.tsx").string();
  std::filesystem::create_directories(folder);
  EXPECT_EQ(errorOf([&] { Model::load(folder, nullptr); }), "Could not open file " + folder);
  std::filesystem::remove(folder);
}

TEST_F(ModelLoad, TsxFilesGiveTqxModels) {
  const std::unique_ptr<Model> m = Model::load(std::string(HOST_TSX_DATA) + "/image384.tsx", nullptr);
  auto* tqx = dynamic_cast<tessel::TqxModel*>(m.get());
  ASSERT_NE(tqx, nullptr);
  EXPECT_EQ(m->height, 384);
  EXPECT_EQ(m->width, 512);
  EXPECT_EQ(m->channels, 3);
  EXPECT_EQ(m->layers.size(), 1u);
  // A damaged file fails with the library's own message.
  const std::string bad = (std::filesystem::temp_directory_path() / "modelload_bad.tsx").string();
  { std::ofstream(bad) << "not a model"; }
  EXPECT_FALSE(errorOf([&] { Model::load(bad, nullptr); }).empty());
  std::filesystem::remove(bad);
}
