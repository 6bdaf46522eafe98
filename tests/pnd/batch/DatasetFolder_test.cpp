// The test kit's dataset folder: label files in the stored layout, a
// catalog that lists every source, images of the given sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hostrt/Value.h"
#include "platform/json/Json.h"
#include "platform/nme/BitmapData.h"
#include "pnd/labels/Data.h"
#include "pnd/support/DatasetFolder.h"

using pndtest::DatasetFolder;
using pndtest::SourceSpec;

namespace {

// Binary mode keeps the bytes as stored, so line endings take part in the comparisons. A file that
// cannot be opened reads as an empty string, which then fails whatever text is expected.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(DatasetFolderKit, LabelFileInTheStoredLayout) {
  // The spec's values are name, width, height, points and status. The point mixes 10 with 12.5 to
  // pin that a whole number is written without a decimal part, and the nesting is indented by one
  // space per level.
  EXPECT_EQ(DatasetFolder::labelText({"f", 80, 60, {{10, 12.5}}, 3}),
            "{\n"
            " \"status\": 3,\n"
            " \"use\": 1,\n"
            " \"srcWidth\": 80,\n"
            " \"srcHeight\": 60,\n"
            " \"points\": [\n"
            "  {\n"
            "   \"t\": 0,\n"
            "   \"x\": 10,\n"
            "   \"y\": 12.5\n"
            "  }\n"
            " ]\n"
            "}");
  EXPECT_EQ(DatasetFolder::labelText({"g"}).find("points"), std::string::npos) << "no points, no key";
}

TEST(DatasetFolderKit, WritesImagesLabelFilesAndTheCatalog) {
  // Declared outside the inner block because the path is still needed once the set has been
  // destroyed.
  std::string folder;
  {
    SourceSpec unlabelled{"frame2", 32, 24};
    // Only the file is left out: the source keeps its slot in labelFiles, so index 1 still gives
    // the path whose absence is checked below.
    unlabelled.labelFile = false;
    DatasetFolder set({{"frame1", 80, 60, {{10, 12}, {40, 30}}, 3}, unlabelled});
    folder = set.folder();
    EXPECT_EQ(set.catalog, folder + "/catalog.crvs");
    ASSERT_EQ(set.images.size(), 2u);
    const auto image = nme::BitmapData::load(set.images[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 80);
    EXPECT_EQ(image->height(), 60);
    EXPECT_EQ(readText(set.labelFiles[0]), DatasetFolder::labelText({"frame1", 80, 60, {{10, 12}, {40, 30}}, 3}));
    EXPECT_FALSE(std::filesystem::exists(set.labelFiles[1]));
    // The label record's own reader takes the file as written.
    const pnd::DataRef read = pnd::Data::fromJson(set.labelFiles[0]);
    EXPECT_EQ(read->status, 3);
    EXPECT_EQ(read->srcWidth, 80);
    EXPECT_EQ(read->srcHeight, 60);
    // Stops the test here when the list is missing, since the next lines dereference it.
    ASSERT_TRUE(read->points);
    ASSERT_EQ(read->points->size(), 2u);
    EXPECT_EQ((*read->points)[1]->x, 40);
    EXPECT_EQ((*read->points)[1]->y, 30);

    const hostrt::Dyn catalog = corvane::json::parse(readText(set.catalog));
    EXPECT_EQ(hostrt::toText(hostrt::getField(hostrt::getField(catalog, "remote"), "type")), "local");
    auto* files = hostrt::as<hostrt::ValueArray>(hostrt::getField(catalog, "files"));
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->items.size(), 2u);
    const hostrt::Dyn first = files->items[0];
    // The catalog names files relative to its own folder, unlike set.images, whose entries are
    // opened directly as paths.
    EXPECT_EQ(hostrt::toText(hostrt::getField(first, "imageName")), "frame1.jpg");
    EXPECT_EQ(hostrt::toText(hostrt::getField(first, "dataPath")), "frame1.crv");
    // The count is the number of labelled points, two for frame1.
    EXPECT_EQ(hostrt::toInt(hostrt::getField(first, "count")), 2);
    EXPECT_EQ(hostrt::toInt(hostrt::getField(first, "status")), 3);
    // A source without a label file is still listed, with the width from its spec.
    EXPECT_EQ(hostrt::toInt(hostrt::getField(files->items[1], "srcWidth")), 32);
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder goes with the object";
}
