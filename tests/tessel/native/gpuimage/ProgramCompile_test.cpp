// Every program of the OpenCL image layers compiles with clang's OpenCL C
// 1.2 front end under every option text its layers can hand to makeKernel
// (the texts come from the layers' own option functions, followed by the
// define name as makeKernel appends it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessel/native/gpu/ImageFormatTable.h"
#include "tessel/native/gpu/ImageKernelOptions.h"

namespace {

struct ProgramBuild {
  std::string file, defineName, options;
};

// clang's diagnostics for one build, empty when it compiles cleanly.
std::string programCompileErrors(const ProgramBuild& b) {
  const std::string command = std::string(OPENCL_CLANG) + " -x cl -cl-std=CL1.2 -fsyntax-only -Wall -Werror " +
                              b.options + " -D " + b.defineName + " " + OPENCL_PROGRAM_DIR + "/" + b.file + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "could not run " + command;
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0 && out.empty()) out = "exit status " + std::to_string(status);
  return out;
}

std::vector<ProgramBuild> programBuilds() {
  std::vector<ProgramBuild> builds;
  const auto add = [&](const char* file, const char* name, std::string options) {
    builds.push_back({file, name, std::move(options)});
  };
  // Every input format into an RGB output (each has its own sampling); the
  // Float32 output from a packed and a luma-chroma frame; every other output
  // branch from one input that reaches it.
  for (int32_t in : {1, 2, 3, 4, 5, 6, 7, 8, 103})
    add("InputTransform.cl", "INPUT", tessel::inputTransformOptions(in, true, 3, 0));
  for (int32_t in : {3, 2}) add("InputTransform.cl", "INPUT", tessel::inputTransformOptions(in, false, 3, 0));
  const int32_t branches[][2] = {{3, 1}, {2, 7},   {1, 101}, {5, 100}, {4, 102}, {3, 2},
                                 {2, 6}, {103, 8}, {6, 5},   {3, 103}, {103, 4}};
  for (const auto& b : branches) {
    EXPECT_TRUE(tessel::deviceTransformOffered(b[0], 64, 64, b[1], true, false)) << b[0] << " -> " << b[1];
    add("InputTransform.cl", "INPUT", tessel::inputTransformOptions(b[0], true, b[1], 0));
  }
  for (int32_t yuv : {1, 2}) add("InputTransform.cl", "INPUT", tessel::inputTransformOptions(2, true, 3, yuv));
  for (bool bytes : {false, true}) {
    add("OutputFilter.cl", "OUTPUTFILTER", tessel::outputFilterOptions(bytes));
    for (bool horizontal : {false, true})
      add("OutputUpdate.cl", "OUTPUTUPDATE", tessel::outputUpdateOptions(bytes, horizontal, 2.0f));
    for (bool masked : {false, true})
      for (int32_t mode : {0, 2})
        add("ChangeDetector.cl", "CHANGEDETECTOR", tessel::changeDetectorOptions(bytes, masked, mode));
  }
  for (float hardness : {-1e30f, __builtin_nanf(""), -__builtin_inff()})
    add("OutputUpdate.cl", "OUTPUTUPDATE", tessel::outputUpdateOptions(false, false, hardness));
  for (int32_t format : {2, 3, 7})
    for (bool different : {false, true}) {
      add("Composite.cl", "COMPOSITOR", tessel::compositorOptions(format, format == 7, different));
      add("AlphaCombine.cl", "ALPHACOMBINE", tessel::alphaCombineOptions(format, different));
    }
  add("Composite.cl", "COMPOSITOR", tessel::compositorOptions(3, true, false));
  for (int32_t space : {0, 1, 2, 3, 4}) add("Overlay.cl", "OVERLAY", tessel::overlayOptions(space, 7, space > 2));
  add("Overlay.cl", "OVERLAY", tessel::overlayOptions(4, 3, false));
  for (int32_t channels : {1, 3}) {
    add("Blur.cl", "BLURX", tessel::blurOptions(false, 14, channels, channels));
    add("Blur.cl", "BLURY", tessel::blurOptions(channels == 1, 14, channels, channels));
    add("Blur.cl", "BLURBG", tessel::backgroundBlurOptions(5, channels + 1));
  }
  add("Blur.cl", "BLURX", tessel::blurOptions(false, 14, 3, 4));
  return builds;
}

TEST(ImagePrograms, CompileUnderEveryOptionText) {
  if (std::string(OPENCL_CLANG).empty() || std::string(OPENCL_CLANG).find("NOTFOUND") != std::string::npos)
    GTEST_SKIP() << "no clang for OpenCL C";
  const std::vector<ProgramBuild> builds = programBuilds();
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  // A few builds at a time: each is a separate clang process.
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < builds.size(); i = next++) {
        const std::string errors = programCompileErrors(builds[i]);
        if (errors.empty()) continue;
        std::lock_guard<std::mutex> hold(lock);
        failures.push_back(builds[i].file + " [" + builds[i].options + " -D " + builds[i].defineName + "]\n" + errors);
      }
    });
  for (std::thread& t : workers) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
