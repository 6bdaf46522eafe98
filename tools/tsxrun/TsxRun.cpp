// tsxrun MODEL.tsx [--timing N]
//
// Loads a model file through the library and answers requests read from
// standard input, one per line:
//   HEIGHT WIDTH INPUT.f32 OUTPUT.f32
// INPUT holds HEIGHT x WIDTH x channels Float32 values (row by row, the
// channels of a pixel together); OUTPUT receives the first output the same
// way, always as Float32: an output of another element type is converted
// (a UInt8 output's bytes 0..255 become 0.0..255.0), so readers of OUTPUT
// need not know the model's output type.  Each request is answered with one
// line: "ok H W C" or "error <message>".  With --timing N the model instead
// runs N times on a zero input of the size given by the first request and
// prints the library's per-layer timing report (means over the runs and
// the warm-up), then the N runs' wall-clock times (median and fastest; the
// layers' sum leaves out the time between them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/native/boundary/Handles.h"
#include "tessel/native/boundary/Host.h"
#include "tessel/native/graph/TsxModel.h"

using namespace tessel;

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Ref<Tensor> runOnce(TsxModel& model, int32_t h, int32_t w, int32_t c, const float* data) {
  Ref<Tensor> in(new Tensor(TensorType::f32, Shape{h, w, c}, data));
  return model.run(in, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: tsxrun MODEL.tsx [--timing N]\n"
                 "  requests on standard input: HEIGHT WIDTH INPUT.f32 OUTPUT.f32\n"
                 "  OUTPUT gets the first output as Float32, converted from its element type\n");
    return 2;
  }
  int timingRuns = 0;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--timing") == 0) timingRuns = std::atoi(argv[++i]);

  host::setResolver(&hostrt::resolve);
  {
    hostrt::CallScope scope;
    registerWithHost();
  }
  Ref<TsxModel> model;
  std::string failure = hostrt::failureOf([&] {
    const std::vector<uint8_t> bytes = readFile(argv[1]);
    model = Ref<TsxModel>(TsxModel::create(nullptr, nullptr));
    model->load(bytes.data(), bytes.size(), nullptr, 0, 0.0, 0);
  });
  if (!failure.empty()) {
    std::fprintf(stderr, "tsxrun: %s: %s\n", argv[1], failure.c_str());
    return 1;
  }
  const int32_t channels = model->inputChannels > 0 ? model->inputChannels : 3;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    int32_t h = 0, w = 0;
    std::string inPath, outPath;
    if (!(words >> h >> w >> inPath >> outPath) || h <= 0 || w <= 0) {
      std::cout << "error bad request" << std::endl;
      continue;
    }
    if (timingRuns > 0) {
      failure = hostrt::failureOf([&] {
        // One input for every run: the wall clock is the model's run alone.
        const std::vector<float> zero(size_t(h) * w * channels, 0.0f);
        const Ref<Tensor> in(new Tensor(TensorType::f32, Shape{h, w, channels}, zero.data()));
        model->run(in, false);  // warm-up: buffers, tables
        std::vector<double> wallMs;
        for (int r = 0; r < timingRuns; ++r) {
          const auto start = std::chrono::steady_clock::now();
          model->run(in, false);
          wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        model->printTimingReport();
        std::sort(wallMs.begin(), wallMs.end());
        std::printf("%20s : %.2fms median, %.2fms fastest of %d\n", "Run (wall clock)", wallMs[wallMs.size() / 2],
                    wallMs.front(), timingRuns);
        std::fflush(stdout);
      });
      if (!failure.empty()) std::cout << "error " << failure << std::endl;
      return failure.empty() ? 0 : 1;
    }
    int32_t oh = 0, ow = 0, oc = 0;
    failure = hostrt::failureOf([&] {
      const std::vector<uint8_t> bytes = readFile(inPath);
      if (bytes.size() != size_t(h) * w * channels * 4) throw std::runtime_error("input size does not match");
      std::vector<float> data(bytes.size() / 4);
      std::memcpy(data.data(), bytes.data(), bytes.size());
      Ref<Tensor> out = runOnce(*model, h, w, channels, data.data());
      const Shape& s = out->shape();
      oh = int32_t(s[0]);
      ow = s.size() > 1 ? int32_t(s[1]) : 1;
      oc = s.size() > 2 ? int32_t(s[2]) : 1;
      std::vector<float> values(size_t(out->elementCount()));
      out->readFloat32s(values.data(), out->elementCount());
      std::ofstream o(outPath, std::ios::binary);
      o.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
      if (!o) throw std::runtime_error("cannot write " + outPath);
    });
    if (failure.empty())
      std::cout << "ok " << oh << " " << ow << " " << oc << std::endl;
    else
      std::cout << "error " << failure << std::endl;
  }
  return 0;
}
