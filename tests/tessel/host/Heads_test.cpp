// The classification and detection heads (Softmax, YoloRegions) and the
// class-name tables, on the real library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ModelTestSupport.h"
#include "tessel/host/ClassNames.h"
#include "tessel/host/Heads.h"
#include "tessel/host/Model.h"

using namespace modeltest;
using tensortest::errorOf;
using tensortest::f32;
using tessel::Model;
using tessel::RecordDefinition;
using tessel::Softmax;
using tessel::YoloRegions;

namespace {

// The name stays a Dyn because null means that the class has no name, which text could not
// express.
struct ClassRecord {
  int id;
  double prob;
  Dyn name;
};

// Anything that is not an array gives an empty result, so callers check the size before they
// index.
std::vector<ClassRecord> records(const Dyn& list) {
  std::vector<ClassRecord> out;
  auto* a = hostrt::as<hostrt::ArrayValue>(list);
  for (int i = 0; a && i < a->length(); ++i) {
    const Dyn r = a->at(i);
    out.push_back({hostrt::toInt(hostrt::getField(r, "classId")), hostrt::getFieldNumber(r, "prob"),
                   hostrt::getField(r, "className")});
  }
  return out;
}

// A field given as Dyn() is set with a null value, which lets a test tell a null field from one
// left out.
RecordDefinition record(std::initializer_list<std::pair<const char*, Dyn>> fields) {
  RecordDefinition d;
  for (const auto& [name, value] : fields) hostrt::setField(d.record(), name, value);
  return d;
}

Dyn text(const char* s) { return hostrt::makeString(s); }

// A model: input -> soft-max.
struct SoftmaxModel {
  SoftmaxModel() {
    layer = std::make_shared<Softmax>(&model, RecordDefinition(), model.makeInputLayer());
    model.addLayer(layer);
  }
  // Declared before layer, which is built from &model: members are built in this order and
  // destroyed in reverse.
  Model model;
  std::shared_ptr<Softmax> layer;
};

class Heads : public ModelTest {
 protected:
  Tensor input(std::vector<float> v, std::vector<int32_t> shape) {
    Tensor t = f32(std::move(v), std::move(shape));
    return keep(t);
  }
};

}  // namespace

TEST(ClassTables, CompiledInAsCommitted) {
  const auto& coco = *tessel::CocoClasses::names();
  ASSERT_EQ(coco.size(), 80u);
  EXPECT_EQ(coco.front(), "person");
  EXPECT_EQ(coco[1], "bicycle");
  EXPECT_EQ(coco.back(), "toothbrush");
  // These classes also go by motorbike, aeroplane, sofa and tvmonitor in other COCO lists; the
  // spelling here is the one callers see.
  for (const char* name : {"motorcycle", "airplane", "couch", "tv"})
    EXPECT_EQ(std::count(coco.begin(), coco.end(), name), 1) << name;

  const auto& imageNet = *tessel::ImageNet::names();
  ASSERT_EQ(imageNet.size(), 1000u);
  EXPECT_EQ(imageNet[0], "tench, Tinca tinca");
  EXPECT_EQ(imageNet[1], "goldfish, Carassius auratus");
  EXPECT_EQ(imageNet[999], "toilet tissue, toilet paper, bathroom tissue");
  // Two classes share the name "crane", so a name does not identify a class and lookups have to go
  // by index.
  EXPECT_EQ(std::count(imageNet.begin(), imageNet.end(), "crane"), 2);
  EXPECT_EQ(std::count(imageNet.begin(), imageNet.end(), "maillot"), 1);
  EXPECT_EQ(std::count(imageNet.begin(), imageNet.end(), "maillot, tank suit"), 1);
  for (const auto& name : imageNet) {
    EXPECT_FALSE(name.empty());
    // A carriage return or line feed left in a name would show that the table was split wrongly.
    EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_EQ(tessel::CocoClasses::names(), tessel::CocoClasses::names()) << "one shared list";
}

TEST_F(Heads, SoftmaxRanksAThousandNamedClasses) {
  SoftmaxModel s;
  EXPECT_TRUE(s.layer->getClasses().isNull()) << "no output yet";
  std::vector<float> v(1000);
  // The values range from 0 to 5 and repeat every 101 classes, so the ranking below meets many
  // exact ties.
  for (int i = 0; i < 1000; ++i) v[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 101) * 0.05f;
  s.model.inputLayer->set(input(v, {1, 1, 1000}));
  s.layer->getOutput();

  const std::vector<ClassRecord> classes = records(s.layer->getClasses());
  ASSERT_EQ(classes.size(), 1000u);
  double sum = 0;
  for (float x : v) sum += std::exp(static_cast<double>(x));
  const auto& names = *tessel::ImageNet::names();
  for (size_t k = 0; k < classes.size(); ++k) {
    const ClassRecord& c = classes[k];
    // Each probability is checked against the input at its own id, so a list that sorted
    // probabilities apart from their ids would fail.
    EXPECT_NEAR(c.prob, std::exp(static_cast<double>(v[static_cast<size_t>(c.id)])) / sum, 1e-7);
    ASSERT_EQ(c.name.type(), htString);
    EXPECT_EQ(hostrt::toText(c.name), names[static_cast<size_t>(c.id)]);
    if (k) {
      const ClassRecord& before = classes[k - 1];
      // Highest probability first, and the lower id first among equals.
      EXPECT_TRUE(before.prob > c.prob || (before.prob == c.prob && before.id < c.id)) << k;
    }
  }
  // (i * 37) % 101 reaches 100 first at i = 30: the highest value, ties later.
  EXPECT_EQ(classes[0].id, 30);
}

TEST_F(Heads, SoftmaxOrderOnEqualAndNanValues) {
  SoftmaxModel s;
  // Pixel 0 is NaN throughout; pixel 1 has equal values at channels 1 and 3.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  s.model.inputLayer->set(input({nan, nan, nan, nan, 0, 2, 1, 2}, {1, 2, 4}));
  s.layer->getOutput();
  const std::vector<ClassRecord> classes = records(s.layer->getClasses());
  std::vector<int> ids;
  for (const auto& c : classes) {
    ids.push_back(c.id);
    EXPECT_TRUE(c.name.isNull()) << "only 1000 values are named";
  }
  // Ids run on across pixels, pixel * 4 + channel, so pixel 1 owns 4 to 7. Its two values of 2
  // lead in id order, then 1, then 0. The NaNs go last, also in id order, and do not spread into
  // pixel 1's probabilities.
  EXPECT_EQ(ids, (std::vector<int>{5, 7, 6, 4, 0, 1, 2, 3}));
  EXPECT_EQ(classes[0].prob, classes[1].prob);
  EXPECT_TRUE(std::isnan(classes[7].prob));
}

TEST_F(Heads, SoftmaxClassesFollowTheLatestRun) {
  SoftmaxModel s;
  // The peaks sit at opposite ends, class 0 here and class 9 in b, so a stale class list is
  // recognised by its first id.
  const Tensor a = input({3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 10});
  const Tensor b = input({0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, {1, 1, 10});
  s.model.run(a);
  std::vector<ClassRecord> classes = records(s.layer->getClasses());
  ASSERT_EQ(classes.size(), 10u);
  EXPECT_EQ(classes[0].id, 0);
  EXPECT_TRUE(classes[0].name.isNull());

  s.model.run(b);
  classes = records(s.layer->getClasses());
  ASSERT_EQ(classes.size(), 10u);
  EXPECT_EQ(classes[0].id, 9) << "the classes of the latest run";

  // A getOutput after a new input answers from its own result.
  s.model.inputLayer->set(a);
  s.layer->getOutput();
  // The list from the run on b must not be reused, even though this result came through getOutput
  // instead of Model::run.
  EXPECT_EQ(records(s.layer->getClasses())[0].id, 0);
}

TEST_F(Heads, SoftmaxNamesAndText) {
  Softmax first(nullptr, RecordDefinition(), nullptr);
  Softmax named(nullptr, RecordDefinition::named("prob"), nullptr);
  Softmax second(nullptr, RecordDefinition(), nullptr);
  const std::string a = *first.name();
  ASSERT_EQ(a.rfind("softmax_", 0), 0u);
  // The starting number depends on layers made earlier, so the check is relative: second must be
  // one above first although named was made in between. The 8 skips the characters of "softmax_".
  EXPECT_EQ(*second.name(), "softmax_" + std::to_string(std::stoi(a.substr(8)) + 1)) << "named ones do not count";
  EXPECT_EQ(named.toString(), "Softmax(prob)");
  EXPECT_FALSE(first.handle().isNull()) << "without a model: the processor";
}

TEST_F(Heads, YoloDefinitionFields) {
  // Fields may arrive as text: a leading blank is accepted in num, and the hexadecimal 0x14 gives
  // 20 classes.
  YoloRegions y(nullptr, record({{"anchors", text("1.08, 1.19,3.42")}, {"num", text(" 3")}, {"classes", text("0x14")}}),
                nullptr);
  EXPECT_EQ(y.anchors(), (std::vector<double>{1.08, 1.19, 3.42}));
  EXPECT_EQ(y.boxesPerCell(), 3);
  EXPECT_EQ(y.classCount, 20);
  EXPECT_EQ(y.classNames, tessel::CocoClasses::names()) << "the shared table";
  EXPECT_EQ(y.toString(), "Yolo(" + *y.name() + ":20)");
  EXPECT_EQ(y.name()->rfind("yolo_", 0), 0u);

  const std::vector<double> odd = YoloRegions::parseAnchors("1,x");
  // An unreadable entry keeps its place as NaN. Dropping it would shift the later anchors out of
  // their width and height pairs.
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0], 1);
  EXPECT_TRUE(std::isnan(odd[1]));
  EXPECT_EQ(YoloRegions::parseAnchors("10,13, 16,30"), (std::vector<double>{10, 13, 16, 30}));

  YoloRegions numbers(nullptr, record({{"name", text("det")}, {"anchors", text("1,1")}, {"num", hostrt::makeInt(5)},
                                       {"classes", hostrt::makeFloat(2.0)}, {"classNames", text("a, b")}}),
                      nullptr);
  EXPECT_EQ(numbers.boxesPerCell(), 5);
  EXPECT_EQ(numbers.classCount, 2);
  EXPECT_EQ(*numbers.classNames, (std::vector<std::string>{"a", " b"})) << "no trimming";
  EXPECT_EQ(numbers.toString(), "Yolo(det:2)");

  // A num without a number and a missing classes field both read as 0 without an error; missing
  // anchors, in contrast, fail below.
  YoloRegions junk(nullptr, record({{"anchors", text("1,1")}, {"num", text("many")}}), nullptr);
  EXPECT_EQ(junk.boxesPerCell(), 0);
  EXPECT_EQ(junk.classCount, 0);

  EXPECT_EQ(errorOf([] { YoloRegions(nullptr, RecordDefinition(), nullptr); }), "Yolo - missing anchors");
  // A null anchors field counts as missing, just like one left out.
  EXPECT_EQ(errorOf([] { YoloRegions(nullptr, record({{"anchors", Dyn()}}), nullptr); }), "Yolo - missing anchors");
}

TEST_F(Heads, YoloBoxesGetClassNames) {
  // 81 classes against 80 names in the default table, so id 80 is a legal class without a name.
  YoloRegions y(nullptr, record({{"anchors", text("1,1")}, {"num", text("1")}, {"classes", text("81")}}), nullptr);
  // The native boxes are stood in for: classes 0, 79, 80 and a negative id.
  tensortest::Fake fake(Layer::layGetBoxes, [](hvalue) -> hvalue {
    Dyn list = hostrt::makeArray();
    for (int id : {0, 79, 80, -1}) {
      Dyn box = hostrt::makeObject();
      hostrt::setField(box, "classId", hostrt::makeInt(id));
      hostrt::setField(box, "prob", hostrt::makeFloat(0.5));
      hostrt::as<hostrt::ArrayValue>(list)->push(box);
    }
    // The local list ends with the lambda, so its handle goes out through keepForCall.
    return hostrt::keepForCall(list);
  });
  const Dyn boxes = y.getBoxes();
  auto* list = hostrt::as<hostrt::ArrayValue>(boxes);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->length(), 4);
  EXPECT_EQ(hostrt::toText(hostrt::getField(list->at(0), "className")), "person");
  EXPECT_EQ(hostrt::toText(hostrt::getField(list->at(1), "className")), "toothbrush");
  // Ids outside 0 to 79 must leave className null instead of indexing past either end of the
  // table.
  EXPECT_TRUE(hostrt::getField(list->at(2), "className").isNull());
  EXPECT_TRUE(hostrt::getField(list->at(3), "className").isNull());
}

TEST_F(Heads, YoloRunsOnTheLibrary) {
  Model m;
  auto y = std::make_shared<YoloRegions>(
      &m, record({{"anchors", text("1,1")}, {"num", text("1")}, {"classes", text("81")}}), m.makeInputLayer());
  m.addLayer(y);
  // Two cells of one box each (5 + 81 values): class 0, then class 80, both
  // sure of an object.
  std::vector<float> v(2 * 86, 0.0f);
  // Within a box, values 0 to 3 are the position and size, 4 is the objectness and the classes
  // start at 5. A score of 10 gives a sigmoid of 0.99995 and a class probability of about 0.996
  // against 80 zeros. The centres fall at x 0.25 and 0.75 with width 0.5, so the boxes touch
  // without overlapping and both stay.
  v[4] = 10;
  v[5 + 0] = 10;
  v[86 + 4] = 10;
  v[86 + 5 + 80] = 10;
  m.inputLayer->set(input(v, {1, 2, 86}));
  y->getOutput();
  const Dyn boxes = y->getBoxes();
  auto* list = hostrt::as<hostrt::ArrayValue>(boxes);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->length(), 2);
  std::vector<int> ids;
  for (int i = 0; i < 2; ++i) {
    const Dyn box = list->at(i);
    const int id = hostrt::toInt(hostrt::getField(box, "classId"));
    ids.push_back(id);
    if (id == 0)
      EXPECT_EQ(hostrt::toText(hostrt::getField(box, "className")), "person");
    else
      EXPECT_TRUE(hostrt::getField(box, "className").isNull()) << id;
    EXPECT_GT(hostrt::getFieldNumber(box, "prob"), 0.25);
  }
  // Both boxes score the same, so no order between them is assumed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{0, 80}));
}

// Decoding of a 2 x 3 grid of two boxes per cell and three classes, the
// values worked out by hand: a box is kept when objectness times its best
// class probability exceeds 0.25; x and y are (sigmoid + cell) over the grid
// size, w and h exp(v) times the anchor over the grid size; boxes come best
// first, and a box lying on a better one is dropped whatever its class.
TEST_F(Heads, YoloDecodesScoresBoxesAndOrder) {
  Model m;
  auto y = std::make_shared<YoloRegions>(
      &m,
      record({{"anchors", text("1,2, 3,4")},
              {"num", text("2")},
              {"classes", text("3")},
              {"classNames", text("a,b,c")}}),
      m.makeInputLayer());
  m.addLayer(y);
  // Two boxes of 5 + 3 values each.
  const int cell = 2 * 8;
  std::vector<float> v(2 * 3 * cell, 0.0f);  // elsewhere 0.5 x 1/3: no box
  const auto put = [&](int r, int c, int k, std::vector<float> values) {
    // Cells run row by row with three columns, and box k starts 8 values into its cell: put(1, 2,
    // 1) writes from 5 * 16 + 8 = 88.
    std::copy(values.begin(), values.end(), v.begin() + (r * 3 + c) * cell + k * 8);
  };
  // Cell (0, 0), box 0: sure of an object; classes 0 and 1 tie, 0 wins with
  // e / (2e + 1).  Box 1 lies on it (anchor 3 x 4 scaled to 1/3 x 1/2) with
  // 0.5 x e^2 / (e^2 + 2), a lower score, and goes.
  put(0, 0, 0, {0, 0, 0, 0, 10, 1, 1, 0});
  // The logarithms undo the larger anchor, so this box has the same centre and size as box 0. Its
  // score of 0.394 against 0.422 is still above 0.25, which means that the overlap and not the
  // threshold removes it.
  put(0, 0, 1, {0, 0, std::log(1.0f / 3), std::log(0.5f), 0, 2, 0, 0});
  // Cell (row 1, column 2), box 1: 0.5 x 3/5 for class 1.
  put(1, 2, 1, {0, std::log(3.0f), std::log(2.0f), 0, 0, 0, std::log(3.0f), 0});
  m.run(input(v, {2, 3, cell}));

  struct Expected {
    double x, y, w, h, prob;
    int classId;
    const char* name;
  };
  // The sigmoid of 10 falls short of 1 by about 4.5e-5, which the tolerance of 1e-6 would notice
  // if it were taken as 1.
  const double sure = 1 / (1 + std::exp(-10.0));
  const Expected expected[] = {
      {1.0 / 6, 0.25, 1.0 / 3, 1.0, sure * std::exp(1.0) / (2 * std::exp(1.0) + 1), 0, "a"},
      {2.5 / 3, 1.75 / 2, 2.0, 2.0, 0.3, 1, "b"},
  };
  const Dyn boxes = y->getBoxes();
  auto* list = hostrt::as<hostrt::ArrayValue>(boxes);
  ASSERT_TRUE(list);
  // Of the twelve boxes in the grid, ten fall below the threshold and one is dropped for
  // overlap... leaving two, which the loop compares by position and so also checks the order by
  // score.
  ASSERT_EQ(list->length(), 2);
  for (int i = 0; i < 2; ++i) {
    const Dyn box = list->at(i);
    const Expected& e = expected[i];
    EXPECT_NEAR(hostrt::getFieldNumber(box, "x"), e.x, 1e-6) << i;
    EXPECT_NEAR(hostrt::getFieldNumber(box, "y"), e.y, 1e-6) << i;
    EXPECT_NEAR(hostrt::getFieldNumber(box, "w"), e.w, 1e-6) << i;
    EXPECT_NEAR(hostrt::getFieldNumber(box, "h"), e.h, 1e-6) << i;
    EXPECT_NEAR(hostrt::getFieldNumber(box, "prob"), e.prob, 1e-6) << i;
    EXPECT_EQ(hostrt::toInt(hostrt::getField(box, "classId")), e.classId) << i;
    EXPECT_EQ(hostrt::toText(hostrt::getField(box, "className")), e.name) << i;
  }
}
