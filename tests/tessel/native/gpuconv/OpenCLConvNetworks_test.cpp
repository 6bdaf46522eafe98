// Whole networks on PoCL (the OpenCL layers where the context offers them)
// against the same networks on the processor: the two shipped networks and
// the application-shaped 43-record network, at the application's two input
// sizes.  Prints the measured maximum difference and which layers ran on
// the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "GpuConvDevice.h"
#include "tessel/native/graph/LayerInfo.h"
#include "tessel/native/graph/ModelWrapper.h"

namespace gpuconvtest {
namespace {

// A file that cannot be opened yields an empty vector, not an error, because the stream iterator
// is at its end from the start. The caller has to check for that.
std::vector<uint8_t> networkBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct NetworkCase {
  const char* name;
  const char* path;
  int64_t height, width;
  bool applicationSize;  // the size the application runs the network at
};

class OpenCLConvNetwork : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(OpenCLConvNetwork, AgreesWithTheProcessorRun) {
  const NetworkCase& n = GetParam();
  // Only the presence of the variable counts, not its value. Without it one size per network runs,
  // three cases of the six.
  if (!n.applicationSize && !std::getenv("GPUCONV_ALL_NETWORKS"))
    GTEST_SKIP() << "GPUCONV_ALL_NETWORKS=1 runs every network at both sizes";
  OpenCLContext* c = gpuconvContext(0, 0);
  ASSERT_TRUE(c);
  const std::vector<uint8_t> bytes = networkBytes(n.path);
  ASSERT_FALSE(bytes.empty()) << n.path;
  Ref<tessel::ModelWrapper> device(tessel::ModelWrapper::create(c, bytes.data(), bytes.size()));
  // A null context keeps every layer on the processor, which makes this model the reference for
  // the other one built from the same bytes.
  Ref<tessel::ModelWrapper> processor(tessel::ModelWrapper::create(nullptr, bytes.data(), bytes.size()));
  // Pixels as the application gives them: (v - 128) / 255.
  Ref<Tensor> input(new Tensor(TensorType::f32, Shape{n.height, n.width, 3}));
  float* p = input->cpuWrite<float>();
  // A fixed pattern, so runs are repeatable. For k = 4: 4 * 7919 + 1 * 31 = 31707, modulo 256 is
  // 219, and (219 - 128) / 255 is about 0.357. Values stay between -0.502 and 0.498.
  for (int64_t k = 0; k < input->elementCount(); ++k)
    p[k] = (static_cast<float>((k * 7919 + (k / 3) * 31) % 256) - 128.0f) / 255.0f;
  // Each model gets its own copy, so neither run can disturb the input of the other.
  Ref<Tensor> a = device->run(ocltest::cloneOf(*input), nullptr);
  Ref<Tensor> b = processor->run(ocltest::cloneOf(*input), nullptr);
  ASSERT_EQ(a->shape(), b->shape());
  double worst = 0;
  for (int64_t k = 0; k < a->elementCount(); ++k)
    worst = std::max(worst, std::fabs(a->getAsDouble(static_cast<uint64_t>(k)) - b->getAsDouble(static_cast<uint64_t>(k))));
  EXPECT_LE(worst, 1e-4);
  std::printf("%s at %lldx%lld: largest difference %.3g\n", n.name, static_cast<long long>(n.height),
              static_cast<long long>(n.width), worst);
  int onDevice = 0, fellBack = 0;
  std::string list;
  for (const Ref<tessel::LayerInfo>& node : dynamic_cast<tessel::TsxModel*>(device->getModel())->layers) {
    if (!node->layer) continue;
    const std::string name = node->layer->getName();
    // The layer's name is the only sign of where it ran, so device layers must keep the OpenCL
    // prefix.
    const bool opencl = name.rfind("OpenCL", 0) == 0;
    (opencl ? onDevice : fellBack) += 1;
    list += "  " + node->name + ": " + name + (opencl ? "" : "  (processor)") + "\n";
  }
  std::printf("%d layers on the device, %d on the processor\n%s", onDevice, fellBack, list.c_str());
  // If every layer had fallen back, the two runs would agree without testing the device at all.
  EXPECT_GT(onDevice, 0);
}

// The path macros are joined to the file names as adjacent literals, so GPUCONV_NETWORKS must
// expand to a string literal. The names become test names and must be unique, with letters, digits
// and underscores only.
const NetworkCase kNetworkCases[] = {
    {"crvs_512x1024", GPUCONV_NETWORKS "/crvs.tsx", 512, 1024, true},
    {"crvs_384x512", GPUCONV_NETWORKS "/crvs.tsx", 384, 512, false},
    {"tray_512x1024", GPUCONV_NETWORKS "/tray.tsx", 512, 1024, false},
    {"tray_384x512", GPUCONV_NETWORKS "/tray.tsx", 384, 512, true},
    {"app43_512x1024", GPUCONV_APP43, 512, 1024, false},
    {"app43_384x512", GPUCONV_APP43, 384, 512, true},
};

INSTANTIATE_TEST_SUITE_P(Networks, OpenCLConvNetwork, ::testing::ValuesIn(kNetworkCases),
                         [](const ::testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gpuconvtest
