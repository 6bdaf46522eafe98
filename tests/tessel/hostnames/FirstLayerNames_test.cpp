// The first unnamed layer of each type is numbered 0, whatever other types
// were made before it; only unnamed layers count.
#include <gtest/gtest.h>

#include "platform/json/Json.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/PoolingLayers.h"
#include "tessel/host/Reorg.h"
#include "tessel/host/TensorTestSupport.h"

using tessel::RecordDefinition;

namespace {

// Makes unnamed layers of several types side by side and compares their generated names and
// toString texts with literals. def parses JSON text into the record a constructor reads, and the
// library is bound and the model classes initialised before the first layer. The layers get a null
// model, so the numbering does not come from a model, and the order of construction decides the
// expected numbers.
RecordDefinition def(const char* json) { return RecordDefinition(corvane::json::parse(json)); }

}  // namespace

TEST(FirstLayerNames, EveryTypeCountsFromZero) {
  tensortest::bindLibrary();
  tessel::initModelClasses(tensortest::libraryLoader());
  tessel::InputLayer in(nullptr);

  // The given name uses up no number: sum still gets 0 and next gets 1.
  tessel::Eltwise named(nullptr, def(R"({"name": "first"})"), &in, &in);
  tessel::Eltwise sum(nullptr, def("{}"), &in, &in);
  EXPECT_EQ(sum.toString(), "Eltwise(sum eltwise_0)");
  tessel::Eltwise next(nullptr, def("{}"), &in, &in);
  EXPECT_EQ(*next.name(), "eltwise_1");

  tessel::MaxPool pool(nullptr, def(R"({"padding": "valid"})"), &in);
  tessel::Reorg reorg(nullptr, def("{}"), &in);
  EXPECT_EQ(*pool.name(), "maxpool_0");
  // The record is empty, so the 2 in the text is a default.
  EXPECT_EQ(reorg.toString(), "Reorg(reorg_0:2)");
  tessel::GlobalPool global(nullptr, def("{}"), &in);
  EXPECT_EQ(*global.name(), "globalpool_0");

  tessel::Crop crop(nullptr, def("{}"), &in, &in);
  EXPECT_EQ(crop.toString(), "Crop(crop_0)");
  tessel::Crop2D crop2d(nullptr, def(R"({"cropX": 2, "cropY": 1})"), &in);
  // cropX and cropY differ, so swapped values would show.
  EXPECT_EQ(crop2d.toString(), "Crop2D(crop2d_0,2,1)");
}
