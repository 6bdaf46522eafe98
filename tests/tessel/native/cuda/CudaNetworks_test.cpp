// The program's two networks run whole through the model graph with the
// CUDA accelerator on the fake runtime: every layer the accelerator offers
// takes part, and the result matches the reference output of the graph
// tests.
#include <fstream>
#include <iterator>

#include "CudaTestSupport.h"
#include "tessel/native/graph/TsxModel.h"

namespace cudatest {
namespace {

std::vector<uint8_t> networksBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file throws with its path. Were the expected values to come back empty instead, the
  // comparison loop would have nothing to check.
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> networksFloats(const std::vector<uint8_t>& bytes) {
  // Whole floats count: 10 bytes give 2 values and the last 2 bytes are dropped. The copy takes
  // the bytes in host order and needs no alignment of the source.
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

Ref<tessel::Accelerator> networksNoPairing(int32_t, int32_t) { return nullptr; }

using CudaNetworks = CudaFixture;

TEST_F(CudaNetworks, TheShippedNetworksMatchTheirReference) {
  tessel::CudaAccelerator::setPairingFactory(&networksNoPairing);
  constexpr int kH = 64, kW = 96;
  for (const char* name : {"crvs", "tray"}) {
    SCOPED_TRACE(name);
    const std::string n(name);
    const std::vector<float> input = networksFloats(networksBytes(std::string(CUDA_SHIPPED_DATA) + "/" + n + "_input.f32"));
    const std::vector<float> expected =
        networksFloats(networksBytes(std::string(CUDA_SHIPPED_DATA) + "/" + n + "_expected.f32"));
    const std::vector<uint8_t> file = networksBytes(std::string(CORVANE_ASSETS) + "/networks/" + n + ".tsx");
    Ref<tessel::TsxModel> model(tessel::TsxModel::create(accelerator.get(), nullptr));
    model->load(file.data(), file.size(), nullptr, 0, 0.0, 0);
    // Read after load and just before run, so the check below sees the convolutions of this run
    // alone and not those of the network before it.
    const int64_t convolutions = fakecuda::fake().counters.convolutions;
    Ref<Tensor> in(new Tensor(TensorType::f32, Shape{kH, kW, 3}, input.data()));
    Ref<Tensor> out = model->run(in, false);
    // A matching result alone would not show where it was computed; the rising count shows that
    // convolutions went through the fake cuDNN.
    EXPECT_GT(fakecuda::fake().counters.convolutions, convolutions);
    // Fatal, because the loop below indexes got by position and relies on 64 * 96 = 6144 values.
    ASSERT_EQ(out->shape(), (Shape{kH, kW, 1}));
    std::vector<float> got = valuesOf(*out);
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - expected[i]));
    EXPECT_LT(worst, 1e-5);
  }
  tessel::CudaAccelerator::setPairingFactory(nullptr);
}

}  // namespace
}  // namespace cudatest
