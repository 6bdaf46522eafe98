// Movidius: the definition checks and naming on the real library, which has
// no Movidius support, and the steps after the device name through the
// primitives' seam.
#include <gtest/gtest.h>

#include <filesystem>

#include "DarknetFixture.h"
#include "ModelTestSupport.h"
#include "platform/json/Json.h"
#include "tessel/host/LayerNames.h"
#include "tessel/host/Movidius.h"

using namespace modeltest;
using tensortest::errorOf;
using tessel::Movidius;

namespace {

// Builds layers from small JSON definitions and checks the order of their construction: shape
// check, naming, then graph reading and the library call. The numbering of unnamed layers serves
// as the probe for how far a constructor got. Later tests replace the two native primitives with
// fakes that record their arguments in the shared moviCall, which lets them compare the graph
// bytes, shape and device index that would reach the library.
tessel::RecordDefinition movidiusRecord(const std::string& json) {
  return tessel::RecordDefinition(corvane::json::parse(json));
}

// The number the next unnamed Movidius layer would get (the probe takes it).
int movidiusNextNumber() {
  // Asking for a name uses up its number, so each call moves the counter by one. The digits after
  // the first underscore are the number.
  const std::string n = tessel::nextDefaultLayerName(tessel::LayerNameKind::Movidius);
  return std::stoi(n.substr(n.find('_') + 1));
}

class MovidiusLayer : public ModelTest {};

}  // namespace

TEST_F(MovidiusLayer, AShapeWithoutPositiveSidesFailsBeforeNaming) {
  tessel::InputLayer in(nullptr);
  struct Case {
    const char* json;
    const char* message;
  };
  // A missing side counts as 0 and the string "5" is read as the number 5. One side of zero or
  // less is enough to fail, and the message lists width, height, channels.
  for (const Case& c : {Case{R"({"width": 0, "height": 4, "channels": 3})", "Movidius - invalid shape 0, 4, 3"},
                        Case{R"({"height": 4, "channels": 3})", "Movidius - invalid shape 0, 4, 3"},
                        Case{R"({"width": 2, "height": 4})", "Movidius - invalid shape 2, 4, 0"},
                        Case{R"({"width": -2, "height": 4, "channels": 3})", "Movidius - invalid shape -2, 4, 3"},
                        Case{R"({"width": "5", "height": 4, "channels": -1})", "Movidius - invalid shape 5, 4, -1"}}) {
    const int before = movidiusNextNumber();
    EXPECT_EQ(errorOf([&] { Movidius m(nullptr, movidiusRecord(c.json), &in); }), c.message) << c.json;
    // The first probe took the number before, so the next one is before + 1 only if the
    // constructor took none in between.
    EXPECT_EQ(movidiusNextNumber(), before + 1) << "no name taken: " << c.json;
  }
  // An input must not keep a pointer to a layer whose constructor threw.
  EXPECT_TRUE(in.outputs().empty()) << "the failed layers left their input";
}

TEST_F(MovidiusLayer, TheLibraryOfThisPlatformRefusesAfterNaming) {
  tessel::InputLayer in(nullptr);
  const int before = movidiusNextNumber();
  // A 1x1x1 shape passes the check, so this error comes from the library call.
  EXPECT_EQ(errorOf([&] { Movidius m(nullptr, movidiusRecord(R"({"width": 1, "height": 1, "channels": 1})"), &in); }),
            "Device not supported on this platform");
  // One step is the first probe and one the failed layer: a number taken by a constructor that
  // throws is not given back.
  EXPECT_EQ(movidiusNextNumber(), before + 2);
  // A named layer takes no number.
  EXPECT_EQ(errorOf([&] {
              Movidius m(nullptr, movidiusRecord(R"({"name": "n", "width": 1, "height": 1, "channels": 1})"), &in);
            }),
            "Device not supported on this platform");
  EXPECT_EQ(movidiusNextNumber(), before + 3);
  EXPECT_EQ(errorOf([] { Movidius::getDeviceName(); }), "Device not supported on this platform");
}

TEST_F(MovidiusLayer, TheGraphFileReachesTheLibraryWhole) {
  darknettest::Folder f("movidius");
  std::string graph(70000, '\0');
  // Since 7 and 256 share no factor, the pattern runs through all byte values, zero included, so
  // text handling or a stop at a zero byte would show. The 70000 bytes also exceed what a 16-bit
  // length can hold.
  for (size_t i = 0; i < graph.size(); ++i) graph[i] = static_cast<char>(i * 7 % 256);
  f.write("g.graph", graph);
  tensortest::Fake device(Movidius::moviGetDeviceName, &darknettest::fakeDeviceName);
  tensortest::Fake create(Movidius::layCreateMovidius, &darknettest::fakeCreateMovidius);

  EXPECT_EQ(Movidius::getDeviceName(), "stick");
  EXPECT_EQ(darknettest::moviCall.index, 0) << "stick 0 by default";
  Movidius::getDeviceName(3);
  EXPECT_EQ(darknettest::moviCall.index, 3);

  tessel::InputLayer in(nullptr);
  {
    // No folder is passed to the constructor below, so the relative graph name resolves against
    // the working folder.
    darknettest::WorkingFolder here(f.root());
    Movidius m(nullptr, movidiusRecord(R"({"width": 6, "height": 4, "channels": 2, "graph": "g.graph"})"), &in);
    EXPECT_EQ(m.graphName, ".//g.graph");
    EXPECT_EQ(m.toString(), "Movidius(.//g.graph)");
    EXPECT_EQ(darknettest::moviCall.index, 0);
    EXPECT_EQ(darknettest::moviCall.device, "stick");
    EXPECT_TRUE(darknettest::moviCall.nullBackEnd);
    EXPECT_EQ(darknettest::moviCall.shape, (std::vector<int32_t>{4, 6, 2})) << "height, width, channels";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 70000-byte strings.
    EXPECT_TRUE(std::string(darknettest::moviCall.bytes.begin(), darknettest::moviCall.bytes.end()) == graph);
    EXPECT_EQ(std::vector<int32_t>({m.outputWidth, m.outputHeight, m.outputChannels}),
              std::vector<int32_t>({6, 4, 2}));
    EXPECT_EQ(m.inputs(), std::vector<tessel::Layer*>{&in});
  }
  // A folder ending in "/" still gets one more; an absent graph reads "null".
  Movidius slash(nullptr, movidiusRecord(R"({"width": 1, "height": 1, "channels": 1, "graph": "g.graph", "index": 5})"),
                 &in, f.root().string() + "/");
  EXPECT_EQ(slash.graphName, f.root().string() + "//g.graph");
  EXPECT_EQ(darknettest::moviCall.index, 5);
  const std::string missing = f.root().string() + "/null";
  EXPECT_EQ(errorOf([&] {
              Movidius m(nullptr, movidiusRecord(R"({"width": 1, "height": 1, "channels": 1})"), &in,
                         f.root().string());
            }),
            "Could not read file " + missing + ": No such file or directory");
  // moviLayer is state shared with other tests, so it is cleared rather than carried over.
  darknettest::moviLayer = nullptr;
}

// The graph name comes from the definition (a Darknet configuration, say)
// and names a file inside the folder; a ".." part would climb out of it.
TEST_F(MovidiusLayer, AGraphNameCannotLeaveItsFolder) {
  darknettest::Folder f("movidius_escape");
  std::filesystem::create_directories(f.path("models/sub"));
  // This file lies one level above the folder given to the layer, so "../secret.graph" names a
  // file that exists and the refusal cannot be mistaken for a failed read.
  f.write("secret.graph", "SECRET");
  f.write("models/sub/g.graph", "SUB");
  f.write("models/g..graph", "DOTS");
  tensortest::Fake device(Movidius::moviGetDeviceName, &darknettest::fakeDeviceName);
  tensortest::Fake create(Movidius::layCreateMovidius, &darknettest::fakeCreateMovidius);
  tessel::InputLayer in(nullptr);
  const std::string folder = f.path("models");
  const auto record = [](const std::string& graph) {
    tessel::RecordDefinition d = movidiusRecord(R"({"width": 1, "height": 1, "channels": 1})");
    // The name is set as a string value instead of being pasted into the JSON, so the backslash in
    // one case needs no escaping.
    hostrt::setField(d.record(), "graph", hostrt::makeString(graph));
    return d;
  };
  // Any ".." part is refused, even in "sub/..", which would only lead back to the folder itself. A
  // backslash counts as a separator on every platform.
  for (const char* graph : {"../secret.graph", "..", "sub/../../secret.graph", "sub/..", "..\\secret.graph"}) {
    // Bytes recorded by an earlier construction would hide whether this one read anything.
    darknettest::moviCall.bytes.clear();
    EXPECT_EQ(errorOf([&] { Movidius m(nullptr, record(graph), &in, folder); }),
              std::string("Movidius - graph outside its folder: ") + graph)
        << graph;
    EXPECT_TRUE(darknettest::moviCall.bytes.empty()) << "nothing read for " << graph;
  }
  struct Inside {
    const char* graph;
    const char* bytes;
  };
  // Two dots inside a file name are not a parent part, and a leading "./" is harmless, so the test
  // is made on whole path parts and not by searching for "..".
  for (const Inside& c : {Inside{"sub/g.graph", "SUB"}, Inside{"g..graph", "DOTS"}, Inside{"./sub/g.graph", "SUB"}}) {
    Movidius m(nullptr, record(c.graph), &in, folder);
    EXPECT_EQ(std::string(darknettest::moviCall.bytes.begin(), darknettest::moviCall.bytes.end()), c.bytes) << c.graph;
  }
  darknettest::moviLayer = nullptr;
}
