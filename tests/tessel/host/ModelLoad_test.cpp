// Model::load chooses the importer by the file name's exact ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ModelTestSupport.h"
#include "support/TsxBytes.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::errorOf;
using tessel::Model;

namespace {
class ModelLoad : public ModelTest {};

// A path under the temporary folder of this process alone: another run of
// these tests at the same time uses its own.
std::string tempTsx(const std::string& what) {
  return (std::filesystem::temp_directory_path() / ("modelload_" + what + "_" + std::to_string(::getpid()) + ".tsx"))
      .string();
}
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
  const std::string folder = tempTsx("dir");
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
  const std::string bad = tempTsx("bad");
  { std::ofstream(bad) << "not a model"; }
  EXPECT_EQ(errorOf([&] { Model::load(bad, nullptr); }), "mad magic");
  // An empty file, or one cut inside its header, is a model file too short
  // to read, not a bad argument.
  for (const char* content : {"", "ts", "tsx"}) {
    { std::ofstream(bad, std::ios::binary | std::ios::trunc) << content; }
    EXPECT_EQ(errorOf([&] { Model::load(bad, nullptr); }), "missing data") << '"' << content << '"';
  }
  std::filesystem::remove(bad);
}

TEST_F(ModelLoad, ATsxFileWrittenFieldByFieldLoads) {
  // An InputLayer record of shape (8, 12, 2) and a global pooling of it.
  testsupport::TsxBytes f;
  f.text("tsx1").i32(2);
  f.record(0, 0).tuple(testsupport::TsxBytes::ShapeList, {8, 12, 2}).end();
  f.record(20, 1, {0}).end();
  f.i32(1);
  const std::string path = tempTsx("hand");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
  }
  const std::unique_ptr<Model> m = Model::load(path, nullptr);
  std::filesystem::remove(path);
  ASSERT_NE(dynamic_cast<tessel::TqxModel*>(m.get()), nullptr);
  EXPECT_EQ(m->height, 8);
  EXPECT_EQ(m->width, 12);
  EXPECT_EQ(m->channels, 2);
}

// A ".cfg" file that holds no section (empty, only comments and keys, or a
// photograph under that name) describes no network: the load fails naming
// the file, instead of giving a model that fails at its first run for want
// of an input layer.
TEST_F(ModelLoad, AConfigurationWithoutSectionsIsRefused) {
  static const char jpeg[] = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01";
  const std::string jpegStart(jpeg, sizeof jpeg - 1);
  for (const std::string& content : {std::string(), std::string("# only a comment\nwidth=8\n"), jpegStart}) {
    const std::string path = tempTsx("sections") + ".cfg";
    { std::ofstream(path, std::ios::binary) << content; }
    EXPECT_EQ(errorOf([&] { Model::load(path, nullptr); }), "darknet.Model - no sections in " + path)
        << content.size() << " bytes";
    std::filesystem::remove(path);
  }
}
