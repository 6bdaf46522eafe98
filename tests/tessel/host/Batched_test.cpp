// Batched running over columns (Batcher, FlatBatcher, Model.runBatched,
// Model.runColumn) on a small tabular model file: three input columns
// encoded into eight tensor columns, two output tensors, four output
// columns (plain, scaled, category, bins).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "ModelTestSupport.h"
#include "platform/io/Trace.h"
#include "tessel/host/Batcher.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::errorOf;
using tensortest::tdLiveTensorCount;
using tessel::Batcher;
using tessel::ColumnData;
using tessel::FlatBatcher;
using tessel::TqxModel;

namespace {

// One line of the reference file: three inputs, then the outputs written for them. The category in
// kind is compared only where margin exceeds 1e-3, since a near tie may fall the other way in
// single precision.
struct ReferenceRow {
  float a, b, d;
  double y, z;
  int kind;
  double margin, binned;
};

// Inputs and double-precision outputs written with the model file.
std::vector<ReferenceRow> reference() {
  // A file that cannot be opened yields no rows instead of an error, so the caller has to check
  // the count before it trusts the comparison.
  std::ifstream in(std::string(HOST_TSX_DATA) + "/tabular_reference.txt");
  std::vector<ReferenceRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    ReferenceRow r{};
    std::string bar;
    // bar swallows the separator word between inputs and outputs. The row starts zeroed and
    // reading stops at the first bad field, so a short line still adds a row, with zeros at its
    // end.
    s >> r.a >> r.b >> r.d >> bar >> r.y >> r.z >> r.kind >> r.margin >> r.binned;
    rows.push_back(r);
  }
  return rows;
}

// Row-major order, as FlatBatcher reads it: row r fills places 3 * r to 3 * r + 2.
std::vector<float> flatInputs(const std::vector<ReferenceRow>& rows) {
  std::vector<float> v;
  for (const auto& r : rows) v.insert(v.end(), {r.a, r.b, r.d});
  return v;
}

// The length of the list behind a column, which includes the padding rows and so can exceed the
// count passed to the batcher.
size_t listSize(const ColumnData& c) {
  return static_cast<size_t>(hostrt::as<hostrt::ArrayValue>(c.values())->length());
}

// Records every call; fills every input with `fill`.
class RecordingBatcher : public Batcher {
 public:
  RecordingBatcher(tessel::Model& model, int32_t rows, int32_t batchSize = 4096)
      : Batcher(rows, batchSize), model(model) {}

  // Only the first count entries of each list are written; the padding behind them keeps what it
  // held. The cast requires float columns, so this batcher suits a model without category inputs.
  void getBatchInput(int32_t row0, int32_t count, std::vector<ColumnData>& inputs) override {
    calls.push_back("in " + std::to_string(row0) + " " + std::to_string(count));
    for (const ColumnData& c : inputs) {
      listSizes.push_back(listSize(c));
      auto& v = hostrt::as<hostrt::FloatArray>(c.values())->items;
      // The value depends on the row in the whole run, not in the batch: row 8 gets 0.25 * (8 % 7)
      // = 0.25 in every column, whatever the batch size.
      for (int32_t r = 0; r < count; ++r) v[static_cast<size_t>(r)] = 0.25f * static_cast<float>((row0 + r) % 7);
    }
  }
  // The input tensor and the live count have to be sampled here, while the batch is still in
  // progress, because the run gives its tensors back at its end.
  void onBatchOutput(int32_t row0, int32_t count, const std::vector<ColumnData>& outputs) override {
    calls.push_back("out " + std::to_string(row0) + " " + std::to_string(count));
    const Tensor in = model.inputLayer->resultBuffer();
    inputShapes.push_back(in.shape());
    inputHandles.push_back(in.handle());
    live.push_back(tdLiveTensorCount());
    // check is optional, and calling an empty std::function would throw.
    if (check) check(outputs, count);
  }
  void onBatchesDone() override { calls.push_back("done"); }

  tessel::Model& model;
  std::vector<std::string> calls;
  std::vector<size_t> listSizes;
  std::vector<std::vector<int32_t>> inputShapes;
  std::vector<Dyn> inputHandles;
  std::vector<int> live;
  std::function<void(const std::vector<ColumnData>&, int32_t)> check;
};

class BatchedColumns : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    model = std::make_unique<TqxModel>(nullptr, modelBytes("tabular.tsx"));
  }
  void TearDown() override {
    // The model is destroyed before the base fixture is torn down, the reverse of the order in
    // SetUp.
    model.reset();
    ModelTest::TearDown();
  }
  std::unique_ptr<TqxModel> model;
};

}  // namespace

TEST_F(BatchedColumns, TheModelsColumns) {
  ASSERT_EQ(model->inputColumns->size(), 3u);
  EXPECT_EQ(model->inputColCount, 8);
  ASSERT_EQ(model->outputColumns->size(), 4u);
  EXPECT_TRUE(model->getColIsCategory(2));
}

// With zero rows the batcher is asked for no input and handed no output, yet onBatchesDone still
// comes, so a batcher can rely on it to finish its work.
TEST_F(BatchedColumns, NoRowsOnlyFinish) {
  const int live = tdLiveTensorCount();
  RecordingBatcher b(*model, 0);
  model->runBatched(b);
  EXPECT_EQ(b.calls, std::vector<std::string>{"done"});
  EXPECT_EQ(tdLiveTensorCount(), live);
  EXPECT_TRUE(model->inputLayer->resultBuffer().isNull()) << "no tensor made";
}

TEST_F(BatchedColumns, BatchesAndPadding) {
  RecordingBatcher b(*model, 10000);
  model->runBatched(b);
  // 10000 rows split into 4096 + 4096 + 1808. The counts passed to the batcher are real rows;
  // padding shows only in the list sizes and tensor shapes.
  EXPECT_EQ(b.calls, (std::vector<std::string>{"in 0 4096", "out 0 4096", "in 4096 4096", "out 4096 4096",
                                               "in 8192 1808", "out 8192 1808", "done"}));
  ASSERT_EQ(b.inputShapes.size(), 3u);
  EXPECT_EQ(b.inputShapes[0], (std::vector<int32_t>{4096, 8}));
  // The last batch is padded to a multiple of 32: 56 * 32 = 1792 is too small for 1808 rows, so it
  // takes 57 * 32 = 1824.
  EXPECT_EQ(b.inputShapes[2], (std::vector<int32_t>{1824, 8}));
  EXPECT_EQ(b.inputHandles[0], b.inputHandles[1]) << "kept while the size holds";
  EXPECT_NE(b.inputHandles[1], b.inputHandles[2]) << "re-made for the last batch";
  EXPECT_EQ(b.listSizes, (std::vector<size_t>{4096, 4096, 4096, 4096, 4096, 4096, 1824, 1824, 1824}));

  // Both sides of the rounding step: a full 32 gains no padding, while one row more needs a second
  // block of 32.
  for (auto [rows, padded] : {std::pair{1, 32}, {32, 32}, {33, 64}, {63, 64}}) {
    RecordingBatcher one(*model, rows);
    model->runBatched(one);
    ASSERT_FALSE(one.listSizes.empty());
    EXPECT_EQ(one.listSizes[0], static_cast<size_t>(padded)) << rows;
    EXPECT_EQ(one.inputShapes[0][0], padded) << rows;
  }
}

// One hundred equal batches: a single tensor left behind per batch would make the last count 99
// higher than the first.
TEST_F(BatchedColumns, LiveTensorsStayFlat) {
  RecordingBatcher b(*model, 100 * 32, 32);
  model->runBatched(b);
  ASSERT_EQ(b.live.size(), 100u);
  EXPECT_EQ(b.live.front(), b.live.back());
  EXPECT_EQ(*std::max_element(b.live.begin(), b.live.end()), b.live.front());
}

TEST_F(BatchedColumns, DecodedOutputsMatchTheModelsOwnOutputs) {
  RecordingBatcher b(*model, 300, 128);
  int checked = 0;
  // A fatal assertion inside this lambda only leaves the lambda, so checked is compared with 300
  // at the end to show that no batch was cut short.
  b.check = [&](const std::vector<ColumnData>& outputs, int32_t count) {
    const auto& outs = model->layers[0]->allOutputValues();
    ASSERT_EQ(outs.size(), 2u);
    const std::vector<double> t0 = tensortest::values(outs[0]);
    const std::vector<double> t1 = tensortest::values(outs[1]);
    const auto& y = tensortest::items<hostrt::FloatArray>(outputs[0].values());
    const auto& z = tensortest::items<hostrt::FloatArray>(outputs[1].values());
    const auto& kind = tensortest::items<hostrt::IntArray>(outputs[2].values());
    const auto& binned = tensortest::items<hostrt::FloatArray>(outputs[3].values());
    // 300 rows in batches of 128 leave 44 for the last one, padded to 64. The decoded lists keep
    // those 20 extra rows, but only the first count are compared.
    ASSERT_EQ(kind.size(), static_cast<size_t>(count + (count == 128 ? 0 : 20)));
    for (size_t r = 0; r < static_cast<size_t>(count); ++r) {
      // The first tensor has three values per row and the second has four. Column y scales value 0
      // of the first: a raw 2 becomes 3 * 2 + 0.5 = 6.5.
      EXPECT_EQ(y[r], 3.0f * static_cast<float>(t0[r * 3]) + 0.5f);
      EXPECT_EQ(z[r], static_cast<float>(t0[r * 3 + 2]));
      const auto row = t1.begin() + static_cast<std::ptrdiff_t>(r * 4);
      // The category is the position of the largest of the row's four values, the first one on a
      // tie.
      EXPECT_EQ(kind[r], std::max_element(row, row + 4) - row);
      EXPECT_NEAR(binned[r], 0.5 + 2.0 * t0[r * 3 + 1] - t0[r * 3 + 2], 1e-5);
      ++checked;
    }
  };
  model->runBatched(b);
  EXPECT_EQ(checked, 300);
}

TEST_F(BatchedColumns, RunColumnAgainstTheReference) {
  const std::vector<ReferenceRow> rows = reference();
  ASSERT_EQ(rows.size(), 200u);
  const std::vector<float> data = flatInputs(rows);
  const auto y = model->runColumn(data, 0);
  const auto kind = model->runColumn(data, 2);
  const auto binned = model->runColumn(data, 3);
  ASSERT_TRUE(y && kind && binned);
  ASSERT_EQ(y->size(), 200u);
  int clear = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    // The tolerance is absolute near zero and relative for large values: 1e-4 at 0, 1e-3 at 9.
    EXPECT_NEAR((*y)[r], rows[r].y, 1e-4 * (1 + std::fabs(rows[r].y))) << r;
    EXPECT_NEAR((*binned)[r], rows[r].binned, 1e-4 * (1 + std::fabs(rows[r].binned))) << r;
    if (rows[r].margin > 1e-3) {
      EXPECT_EQ((*kind)[r], static_cast<float>(rows[r].kind)) << r;
      ++clear;
    }
  }
  // Guards the margin filter: if it skipped most of the 200 rows, the category comparison would
  // prove little.
  EXPECT_GT(clear, 150);
  EXPECT_NE(std::count(kind->begin(), kind->end(), 2.0f), 0) << "category 2 stored as 2.0";

  // Every column at once: resultSet, and no single result.
  FlatBatcher all(data, 3, -1, 64, true);
  std::vector<std::string> lines;
  // The previous sink is kept and put back right after the run, so later trace lines do not reach
  // the local vector.
  const auto saved = corvane::io::setTraceSink([&lines](const std::string& line) { lines.push_back(line); });
  model->runBatched(all);
  corvane::io::setTraceSink(saved);
  ASSERT_EQ(lines.size(), 4u) << "one creation line per column";
  EXPECT_NE(lines[3].find("Create col:3x200"), std::string::npos) << lines[3];
  EXPECT_FALSE(all.result);
  ASSERT_TRUE(all.resultSet);
  ASSERT_EQ(all.resultSet->size(), 4u);
  for (const auto& column : *all.resultSet) {
    ASSERT_TRUE(column);
    EXPECT_EQ(column->size(), 200u);
  }
  // Here 200 rows run as 64, 64, 64 and 8, and the values must equal those of the single-column
  // run exactly, not just closely.
  EXPECT_EQ(*(*all.resultSet)[0], *y) << "batch size makes no difference";
  EXPECT_EQ(*(*all.resultSet)[2], *kind);
  EXPECT_FALSE(model->runColumn(data, -1));
}

TEST_F(BatchedColumns, FlatBatcherRowsAndProgress) {
  // Ten values at three per row make three whole rows; the leftover 99 belongs to none.
  FlatBatcher ten(std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 99}, 3, 0);
  EXPECT_EQ(ten.rowCount, 3);
  EXPECT_EQ(ten.totalRows, 3);
  EXPECT_EQ(ten.getBatchSize(0), 3);
  EXPECT_EQ(ten.getBatchSize(3), 0);
  std::vector<ColumnData> in;
  // Lists of 32 filled with -1, a value absent from the data, show which entries getBatchInput
  // leaves untouched.
  for (int c = 0; c < 3; ++c) in.push_back(ColumnData::FloatData(tensortest::floats(std::vector<float>(32, -1))));
  ten.getBatchInput(0, 3, in);
  EXPECT_EQ(tensortest::items<hostrt::FloatArray>(in[0].values())[2], 6);
  EXPECT_EQ(tensortest::items<hostrt::FloatArray>(in[2].values())[2], 8) << "the tenth value is never read";
  EXPECT_EQ(tensortest::items<hostrt::FloatArray>(in[2].values())[3], -1) << "padding rows left alone";

  FlatBatcher big(std::vector<float>(102400, 1.0f), 1, 0, 4096, true);
  std::vector<ColumnData> out{ColumnData::IntData(tensortest::ints(std::vector<int32_t>(4096, 2)))};
  testing::internal::CaptureStdout();
  // The batcher is called directly, without a model. This batch ends at row 98304 and prints
  // nothing; the next ends at 102400 and prints the progress line.
  big.onBatchOutput(94208, 4096, out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  big.onBatchOutput(98304, 4096, out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  ...102400\n");
  // Integer outputs are stored as floats at their row in the whole run. Row 0 was never delivered,
  // so it still holds 0.
  EXPECT_EQ((*big.result)[102399], 2.0f);
  EXPECT_EQ((*big.result)[0], 0.0f);
}

TEST_F(BatchedColumns, Refusals) {
  const std::vector<float> data(30, 0.5f);
  EXPECT_EQ(errorOf([] { FlatBatcher(std::vector<float>{1, 2}, 0, 0); }), "FlatBatcher - model has no input columns");
  EXPECT_EQ(errorOf([&] { model->runColumn(data, 4); }), "runColumn - no output column 4");
  EXPECT_EQ(errorOf([&] { FlatBatcher(data, 3, 0, 0); }), "Batcher - batch size must be at least 1");

  // What the model file says must fit what the layers give.
  struct Case {
    const char* field;
    int value;
    const char* message;
  };
  // Tensor numbers run from 0 to 1 here, and a row of the first tensor has columns 0 to 2, so each
  // case steps just outside a range.
  for (const Case& c : {Case{"tensor", 2, "runBatched - output column 1 ColumnInfo(z:false,0,0,null) reads tensor 2 of 2"},
                        Case{"tensor", -1, "runBatched - output column 1 ColumnInfo(z:false,0,0,null) reads tensor -1 of 2"},
                        Case{"c0", 3, "runBatched - output column 1 ColumnInfo(z:false,0,0,null) columns 3..4 outside a row of 3"}}) {
    TqxModel m(nullptr, modelBytes("tabular.tsx"));
    // A good run first proves the model sound and sets the live count that the failed run has to
    // return to.
    ASSERT_TRUE(m.runColumn(data, 0));
    const int live = tdLiveTensorCount();
    if (std::string(c.field) == "tensor")
      (*m.outputColumns)[1].tensor = c.value;
    else
      (*m.outputColumns)[1].c0 = c.value;
    // Column 0 is requested although column 1 is the damaged one: a run refuses a bad output
    // column even when its values are not wanted.
    EXPECT_EQ(errorOf([&] { m.runColumn(data, 0); }), c.message);
    EXPECT_EQ(tdLiveTensorCount(), live);
    // The run's own handles are given back although it failed.
    EXPECT_TRUE(m.inputLayer->resultBuffer().isReleased()) << "input tensor";
    for (const Tensor& t : m.layers[0]->allOutputValues()) EXPECT_TRUE(t.isReleased()) << "output tensor";
  }

  // A category input cannot come from flat numbers.
  TqxModel m(nullptr, modelBytes("tabular.tsx"));
  // The columns are dropped so that makeColMap builds them again from the edited info, where the
  // second input now has a list of category values.
  m.inputColumns.reset();
  Dyn inputs = hostrt::getField(m.info, "inputs");
  hostrt::setField(hostrt::as<hostrt::ArrayValue>(inputs)->at(1), "values", tensortest::ints({1, 2}));
  m.makeColMap();
  const int live = tdLiveTensorCount();
  const std::string message = errorOf([&] { m.runColumn(data, 0); });
  // Only the start of the message is compared, because the rest lists the whole padded column.
  EXPECT_EQ(message.rfind("Column type mismatch:IntData([0,0,", 0), 0u) << message;
  EXPECT_EQ(tdLiveTensorCount(), live) << "the input tensor was given back";
}

// A batch run gives every output back once the batcher has read it: asked
// afterwards, the output layer answers no tensor rather than a released one.
TEST_F(BatchedColumns, AfterABatchRunTheOutputLayerAnswersNoGivenBackTensor) {
  // 40 rows at 32 per batch make two batches, so the output tensors are replaced once before the
  // end of the run.
  RecordingBatcher b(*model, 40, 32);
  model->runBatched(b);
  tessel::Layer* out = model->getOutputLayers()->front();
  const Tensor t = out->getOutput();
  EXPECT_TRUE(!t || !t.isReleased()) << "a released tensor was handed out";
}
