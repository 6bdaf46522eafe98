// A small 8-bit network on both direct forms: a 3 -> 16 3x3 stride-2 ReLU
// first layer, 16 -> 32 3x3 ReLU, a 3x3 depthwise layer, a 1x1 32 -> 32
// and two layers (a linear 1x1 and a 3x3 ReLU) linked into one Float32
// concatenation buffer, with the records of calibration statistics.  The
// pool is made once per process, so each worker count runs in a process
// of its own (this binary again, with TESSEL_NUM_THREADS); the bytes must
// not depend on the count, and the result must stay close to the same
// network in float.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ConvQuantTestSupport.h"
#include "tessel/native/core/WorkerPool.h"

extern char** environ;

namespace convtest {
namespace {

const char* const kOutputVariable = "CORVANE_QUANT_NETWORK_OUT";
constexpr int kHeight = 22, kWidth = 30;  // the first layer halves them

// Weights of magnitude about 1.5 / sqrt(fan-in), so that values keep
// their scale from layer to layer.
Ref<Tensor> scaledWeights(Shape shape, uint32_t seed, int fanIn) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  std::vector<float> v = values(static_cast<size_t>(n), seed);
  const float s = 1.5f / std::sqrt(static_cast<float>(fanIn));
  for (float& x : v) x *= s;
  return floats(std::move(shape), v);
}

struct Network {
  Ref<DirectConv2D> first, second, depthwise, pointwise, toConcatLinear, toConcatRelu;
  Ref<tessel::Layer> concat;

  std::vector<DirectConv2D*> chain() const {
    return {first.get(), second.get(), depthwise.get(), pointwise.get()};
  }
  std::vector<DirectConv2D*> all() const {
    return {first.get(), second.get(), depthwise.get(), pointwise.get(), toConcatLinear.get(), toConcatRelu.get()};
  }
};

Ref<DirectConv2D> layer(ConvClass form, int stride, int activation, Shape weights, uint32_t seed, int fanIn) {
  Ref<Tensor> w = scaledWeights(weights, seed, fanIn);
  Ref<Tensor> b = scaledWeights({weights[0]}, seed + 1, 16);
  return Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      form, stride, stride, false, activation, Padding{0, 0}, w.get(), nullptr, b.get(), 1, 1)));
}

Network makeNetwork(ConvClass form) {
  Network n;
  n.first = layer(form, 2, 1, {16, 3, 3, 3}, 11, 27);
  n.second = layer(form, 1, 1, {32, 3, 3, 16}, 12, 144);
  n.depthwise = layer(form, 1, 0, {32, 3, 3}, 13, 9);
  n.pointwise = layer(form, 1, 1, {32, 1, 1, 32}, 14, 32);
  n.toConcatLinear = layer(form, 1, 0, {16, 1, 1, 32}, 15, 32);
  n.toConcatRelu = layer(form, 1, 1, {16, 3, 3, 32}, 16, 288);
  n.concat = new tessel::Layer;
  n.toConcatLinear->linkConcatOutput(n.concat.get(), 0);
  n.toConcatRelu->linkConcatOutput(n.concat.get(), 1);
  return n;
}

// The image: codes with a record of range -1 .. 1 on every channel.
struct Image {
  Ref<Tensor> codes, values;
};

Image makeImage(uint32_t seed) {
  Image im;
  im.codes = bytes({kHeight, kWidth, 3}, seed);
  im.codes->setQuantization(
      Ref<QuantizationData>(new QuantizationData({-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f})));
  const QuantizationData& q = *im.codes->quantization();
  std::vector<float> v(static_cast<size_t>(im.codes->elementCount()));
  const uint8_t* c = im.codes->cpuRead<uint8_t>();
  for (size_t i = 0; i < v.size(); ++i) v[i] = q.offset[i % 3] + q.step[i % 3] * static_cast<float>(c[i]);
  im.values = floats({kHeight, kWidth, 3}, v);
  return im;
}

// Runs the network; every layer output is kept.  The concatenation's two
// layers share one buffer.
std::vector<Ref<Tensor>> runNetwork(const Network& n, Ref<Tensor> input) {
  std::vector<Ref<Tensor>> outputs;
  Ref<Tensor> x = input;
  for (DirectConv2D* l : n.chain()) {
    x = l->run(x, nullptr);
    outputs.push_back(x);
  }
  n.toConcatLinear->pushSize(*x);
  n.toConcatRelu->pushSize(*x);
  Ref<Tensor> buffer(new Tensor(TensorType::f32, Shape{x->shape()[0], x->shape()[1], 32}));
  buffer->zero();
  n.toConcatLinear->run(x, buffer);
  n.toConcatRelu->run(x, buffer);
  outputs.push_back(buffer);
  return outputs;
}

// Each layer's per-channel minimum and maximum over the float run.
void calibrate(const Network& n, const Image& im) {
  std::vector<Ref<Tensor>> outs = runNetwork(n, im.values);
  auto record = [](DirectConv2D& l, const Tensor& t, int32_t offset) {
    const int32_t c = l.outputChannels, stride = static_cast<int32_t>(t.shape()[2]);
    tessel::QuantRecord stats;
    stats.minimums.assign(static_cast<size_t>(c), 0.0f);
    stats.maximums.assign(static_cast<size_t>(c), 0.0f);
    std::vector<float> v = contents(t);
    for (size_t i = 0; i < v.size(); ++i) {
      const int32_t ch = static_cast<int32_t>(i % static_cast<size_t>(stride)) - offset;
      if (ch < 0 || ch >= c) continue;
      stats.minimums[static_cast<size_t>(ch)] = std::min(stats.minimums[static_cast<size_t>(ch)], v[i]);
      stats.maximums[static_cast<size_t>(ch)] = std::max(stats.maximums[static_cast<size_t>(ch)], v[i]);
    }
    l.setQuantization(stats);
  };
  std::vector<DirectConv2D*> chain = n.chain();
  for (size_t i = 0; i < chain.size(); ++i) record(*chain[i], *outs[i], 0);
  record(*n.toConcatLinear, *outs.back(), 0);
  record(*n.toConcatRelu, *outs.back(), 16);
}

struct NetworkRun {
  std::vector<uint8_t> bytes;  // every UInt8 output, then the Float32 buffer
  double worstError = 0;       // of the final values, in parts of the channel's range
  double meanError = 0;
};

NetworkRun runBothWays(ConvClass form) {
  NetworkRun result;
  Network n = makeNetwork(form);
  Image im = makeImage(21);
  calibrate(n, im);
  const std::vector<float> want = contents(*runNetwork(n, im.values).back());
  std::vector<Ref<Tensor>> outs = runNetwork(n, im.codes);
  for (size_t i = 0; i + 1 < outs.size(); ++i) {
    EXPECT_EQ(outs[i]->type(), TensorType::u8) << i;
    std::vector<uint8_t> b = codesOf(*outs[i]);
    result.bytes.insert(result.bytes.end(), b.begin(), b.end());
  }
  const Tensor& buffer = *outs.back();
  const uint8_t* raw = buffer.cpuRead<uint8_t>();
  result.bytes.insert(result.bytes.end(), raw, raw + buffer.byteSize());
  // The linear 1x1 layer wrote codes of its record; the ReLU one values.
  const std::vector<float> got = contents(buffer);
  const QuantizationData& linear = *n.toConcatLinear->outputQuantization;
  double sum = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t c = i % 32, o = c % 16;
    const DirectConv2D& l = c < 16 ? *n.toConcatLinear : *n.toConcatRelu;
    const double value = c < 16 ? linear.offset[o] + linear.step[o] * got[i] : got[i];
    // Minimums are kept only when one of them is below 0.
    const float low = l.quantMinimums().empty() ? 0.0f : l.quantMinimums()[o];
    const double range = std::max(1e-6, static_cast<double>(l.quantMaximums()[o] - low));
    const double error = std::fabs(value - want[i]) / range;
    result.worstError = std::max(result.worstError, error);
    sum += error;
  }
  result.meanError = sum / static_cast<double>(got.size());
  return result;
}

// Runs in the processes the test below starts (never alone: disabled).
TEST(ConvQuantNetworkWorker, DISABLED_RunsBothForms) {
  const char* out = std::getenv(kOutputVariable);
  ASSERT_NE(out, nullptr);
  testhost::connectInProcess();
  ::testing::internal::CaptureStdout();  // the linear 1x1 layer announces itself
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
    NetworkRun r = runBothWays(form);
    // Within the float network: 10 % of a channel's calibrated range at
    // worst, 1 % on average (four requantised layers and 8-bit weights
    // before the buffer; measured 5 % and 0.3 % on the scalar rows).
    EXPECT_LE(r.worstError, 0.10) << int(form);
    EXPECT_LE(r.meanError, 0.01) << int(form);
    std::ofstream f(std::string(out) + (form == ConvClass::Conv2D ? ".Conv2D" : ".Conv2DAvx"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
    ASSERT_TRUE(f.good());
  }
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("hack = lin 1x1\n"), std::string::npos);
  std::ofstream(std::string(out) + ".workers") << tessel::WorkerPool::global().workerCount();
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// This binary again with the worker test, TESSEL_NUM_THREADS and the
// output path, its report into <out>.log; its exit status.
int runWorkerProcess(int workers, const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TESSEL_NUM_THREADS=", 19) != 0 && std::strncmp(*e, "GTEST_", 6) != 0) env.push_back(*e);
  env.push_back("TESSEL_NUM_THREADS=" + std::to_string(workers));
  env.push_back(std::string(kOutputVariable) + "=" + out);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ConvQuantNetworkWorker.DISABLED_RunsBothForms";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string log = out + ".log";
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConvQuantNetwork, SameBytesOnOneTwoAndFourWorkers) {
  char dir[] = "/tmp/corvane-quant-network-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  std::string first[2];
  for (int workers : {1, 2, 4}) {
    const std::string out = std::string(dir) + "/run" + std::to_string(workers);
    ASSERT_EQ(runWorkerProcess(workers, out), 0) << workers << " workers:\n" << readFile(out + ".log");
    std::remove((out + ".log").c_str());
    // TESSEL_NUM_THREADS above the processor count means all of them.
    const long expected = workers <= processors ? workers : processors;
    EXPECT_EQ(readFile(out + ".workers"), std::to_string(expected));
    const char* suffix[2] = {".Conv2D", ".Conv2DAvx"};
    for (int f = 0; f < 2; ++f) {
      std::string bytesOf = readFile(out + suffix[f]);
      EXPECT_FALSE(bytesOf.empty());
      if (workers == 1)
        first[f] = bytesOf;
      else
        EXPECT_TRUE(bytesOf == first[f]) << suffix[f] << " with " << workers << " workers";
      std::remove((out + suffix[f]).c_str());
    }
    std::remove((out + ".workers").c_str());
  }
  rmdir(dir);
}

}  // namespace
}  // namespace convtest
