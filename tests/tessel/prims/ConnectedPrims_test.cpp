// The connected-pixel primitives through the built library: region objects
// made by a host factory, and masks written into host buffers.
#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// These tests label small images into an Int32 map and cut masks out of such maps. Labelling asks
// a host factory for one object per region and fills in its fields, so the tests keep the objects
// and read them afterwards. The mask tests work on hand-written maps and look at the host buffer
// byte by byte, including the bytes that must stay as they were.
class ConnectedPrims : public PrimTest {};

// A factory that makes objects with an empty "corners" array and keeps them.
Dyn factoryInto(std::vector<Dyn>& made) {
  // The list and the caller share the same object, so fields filled in after the factory returns
  // can be read through the list. The list is captured by reference and must outlive the function.
  return hostrt::makeFunction(0, [&made](const Dyn&, const Dyn&) {
    Dyn o = hostrt::makeObject();
    hostrt::setField(o, "corners", hostrt::makeArray());
    made.push_back(o);
    return o;
  });
}

double num(const Dyn& o, const char* name) { return hostrt::getFieldNumber(o, name); }

TEST_F(ConnectedPrims, RegionsArriveThroughTheFactoryInIdOrder) {
  Dyn image = tensor(UInt8, {3, 4}, {0, 9, 9, 0,  //
                                     0, 0, 0, 0,  //
                                     4, 0, 0, 0});
  Dyn map = tdFromDynamic(nullptr, Int32, ints({3, 4}));
  std::vector<Dyn> made;
  // The image serves as its own constraint here, which leaves its zero pixels out: they get -1 in
  // the map and no object.
  cpCreateConnectedPixels(image, image, map, factoryInto(made), true);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(valuesOf(map), (std::vector<double>{-1, 0, 0, -1, -1, -1, -1, -1, 1, -1, -1, -1}));
  const Dyn& first = made[0];
  // The far edges are inclusive: the two 9s at x 1 and 2 give x0 1 and x1 2. The box of cpGetMask
  // differs, as its far edges are exclusive.
  EXPECT_EQ((std::vector<double>{num(first, "count"), num(first, "value"), num(first, "x0"), num(first, "y0"),
                                 num(first, "x1"), num(first, "y1")}),
            (std::vector<double>{2, 9, 1, 0, 2, 0}));
  std::vector<int> corners;
  auto* arr = hostrt::as<hostrt::ValueArray>(hostrt::getField(first, "corners"));
  for (int i = 0; i < arr->length(); ++i) corners.push_back(hostrt::toInt(arr->at(i)));
  // Corners are a flat list of x, y pairs, four points in all. A region one pixel high gives a
  // flat rectangle, so its points coincide in pairs.
  EXPECT_EQ(corners, (std::vector<int>{1, 0, 2, 0, 2, 0, 1, 0}));
  EXPECT_EQ((std::vector<double>{num(first, "angle"), num(first, "cx"), num(first, "cy"), num(first, "major"),
                                 num(first, "minor")}),
            (std::vector<double>{0, 1.5, 0, 1, 0}));
  EXPECT_EQ(num(made[1], "value"), 4);

  // Without a constraint tensor: the one-image form, the background included.
  made.clear();
  cpCreateConnectedPixels(image, nullptr, map, factoryInto(made), true);
  // The zeros touch one another through the middle row and so form a single region beside the 9s
  // and the 4.
  EXPECT_EQ(made.size(), 3u);
}

TEST_F(ConnectedPrims, LabellingFailures) {
  Dyn image = tensor(UInt8, {2, 2}, {0, 1, 1, 0});
  Dyn map = tdFromDynamic(nullptr, Int32, ints({2, 2}));
  std::vector<Dyn> made;
  EXPECT_EQ(errorOf([&] { cpCreateConnectedPixels(nullptr, nullptr, map, factoryInto(made), true); }),
            "object not a tensor");
  EXPECT_EQ(errorOf([&] { cpCreateConnectedPixels(image, nullptr, nullptr, factoryInto(made), true); }),
            "object not a tensor");
  EXPECT_EQ(errorOf([&] { cpCreateConnectedPixels(tensor(Float32, {2, 2}, {0, 0, 0, 0}), nullptr, map,
                                                  factoryInto(made), true); }),
            "Only UInt8 images are supported");
  // None of the three failures above got as far as asking the factory for an object.
  EXPECT_TRUE(made.empty());
  // An object without a "corners" field is refused, so a factory has to put the array there
  // itself.
  Dyn noCorners = hostrt::makeFunction(0, [](const Dyn&, const Dyn&) { return hostrt::makeObject(); });
  EXPECT_EQ(errorOf([&] { cpCreateConnectedPixels(image, nullptr, map, noCorners, true); }),
            "cpCreateConnectedPixels - corners is not an array");
  int calls = 0;
  Dyn raising = hostrt::makeFunction(0, [&](const Dyn&, const Dyn&) -> Dyn {
    ++calls;
    throw hostrt::HostException(hostrt::makeString("factory failed"));
  });
  EXPECT_EQ(errorOf([&] { cpCreateConnectedPixels(image, nullptr, map, raising, true); }), "factory failed");
  // The first exception ends the work, although this image has four regions.
  EXPECT_EQ(calls, 1);
  // Equal pixels that touch only at a corner are not joined: the two 1s lie on a diagonal and get
  // ids 1 and 2.
  EXPECT_EQ(valuesOf(map), (std::vector<double>{0, 1, 2, 3}));  // the map stays filled
}

TEST_F(ConnectedPrims, GetMaskWritesTheBoxRowAfterRow) {
  Dyn map = tensor(Int32, {3, 4}, {0, 1, 1, 0,  //
                                   1, 1, 0, 0,  //
                                   2, 2, 2, 2});
  // The lambda returns by value, so this is a copy of the bytes as they are at the time of the
  // call.
  auto bytes = [](const Dyn& b) { return items<hostrt::ByteArrayValue>(b); };
  Dyn out = buffer(std::vector<uint8_t>(8, 7));
  cpGetMask(map, 1, out, 1, 0, 4, 2);
  // The box covers x 1 to 3 and y 0 to 1, packed three bytes to a row without regard to the map's
  // width. The 6 bytes written leave the last two of the 8 at 7.
  EXPECT_EQ(bytes(out), (std::vector<uint8_t>{1, 1, 0, 1, 0, 0, 7, 7}));
  Dyn untouched = buffer(std::vector<uint8_t>(4, 7));
  cpGetMask(map, 1, untouched, 2, 0, 2, 3);  // empty
  cpGetMask(map, 1, untouched, 3, 2, 1, 0);  // reversed
  cpGetMask(map, 5, untouched, 0, 0, 2, 2);  // absent label
  // The zeros come from the last call: a label found nowhere still has its 2 x 2 box written, as
  // zeros.
  EXPECT_EQ(bytes(untouched), (std::vector<uint8_t>{0, 0, 0, 0}));
  struct Case {
    const char* name;
    Dyn map, buffer;
    int x0, y0, x1, y1;
    std::string message;
  } cases[] = {
      {"short buffer", map, buffer(std::vector<uint8_t>(3, 7)), 0, 0, 2, 2, "Bad output data"},
      {"no buffer", map, nullptr, 0, 0, 2, 2, "Bad output data"},
      {"no map", nullptr, buffer(std::vector<uint8_t>(4, 7)), 0, 0, 2, 2, "object not a tensor"},
      // Reversed on both axes the product of the extents is (1 - 3) x (0 - 2)
      // = 4: the buffer must still hold it, though nothing is written.
      {"reversed box, short buffer", map, buffer(std::vector<uint8_t>(3, 7)), 3, 2, 1, 0, "Bad output data"},
      {"reversed box, buffer of the product", map, buffer(std::vector<uint8_t>(4, 7)), 3, 2, 1, 0, ""},
      // Reversed on one axis the product is negative: any buffer will do.
      {"one axis reversed", map, buffer(std::vector<uint8_t>(1, 7)), 3, 0, 1, 2, ""},
      {"past the right", map, buffer(std::vector<uint8_t>(4, 7)), 3, 0, 5, 2, "cpGetMask - box outside the map"},
      {"above the top", map, buffer(std::vector<uint8_t>(4, 7)), 0, -1, 2, 1, "cpGetMask - box outside the map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { cpGetMask(c.map, 1, c.buffer, c.x0, c.y0, c.x1, c.y1); }), c.message);
    // Whether a case fails or passes, the buffer must keep its 7s, so a box outside the map is
    // found before the first byte is written. The case without a buffer has nothing to compare.
    if (c.buffer) { EXPECT_EQ(bytes(c.buffer), std::vector<uint8_t>(bytes(c.buffer).size(), 7)); }
  }
}

}  // namespace
