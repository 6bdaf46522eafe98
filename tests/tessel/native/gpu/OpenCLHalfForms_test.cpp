// The half-precision forms of the programs, which PoCL cannot build (no
// cl_khr_fp16), checked by clang's OpenCL front end for every option text
// the layers produce (the single-precision and byte forms run on PoCL in
// the twin tests).
#include <gtest/gtest.h>

#include "OpenCLTestSupport.h"
#include "tessel/native/gpu/OpenCLConcat.h"
#include "tessel/native/gpu/OpenCLEltwise.h"
#include "tessel/native/gpu/OpenCLGlobalPool.h"
#include "tessel/native/gpu/OpenCLMaxPool.h"
#include "tessel/native/gpu/OpenCLUpSampling2D.h"

namespace {

using namespace ocltest;
using namespace tessel::ocl;

struct HalfForm {
  std::string program, define, options;
};

std::vector<HalfForm> halfFormTable() {
  std::vector<HalfForm> forms;
  const TensorType t = TensorType::f16;
  {
    for (int32_t pool : {2, 3}) {
      OpenCLMaxPool layer(nullptr, pool, pool, 2, 2, tessel::Padding{});
      forms.push_back({"maxpool", pool == 2 ? "MAX_POOL_2x2" : "MAX_POOL_3x3", layer.optionsFor(8, 8, 20, t)});
    }
    for (const auto& [a, b] : std::vector<std::pair<Shape, Shape>>{{{4, 4, 24}, {4, 4, 8}}, {{4, 4, 32}, {4, 4, 16}},
                                                                    {{1, 1, 32}, {4, 4, 16}}})
      forms.push_back({"concat", "CONCAT", OpenCLConcat::optionsFor(a, b, t)});
    for (int32_t op : {0, 1, 2})
      for (int32_t activation : {0, 1, 3})
        for (bool broadcast : {false, true}) {
          OpenCLEltwise layer(nullptr, op);
          layer.setActivation(activation);
          forms.push_back({"eltwise", "ELTWISE", layer.optionsFor(19, broadcast, t)});
        }
    forms.push_back({"globalpool", "GLOBALPOOL", OpenCLGlobalPool::optionsFor(t)});
  }
  for (int32_t mode : {0, 1, 2})
    for (int32_t channels : {1, 5}) {
      OpenCLUpSampling2D layer(nullptr, 3, 2, mode);
      forms.push_back({"upsampling", "UPSAMPLING2D", layer.optionsFor(channels, t)});
    }
  return forms;
}

TEST(OpenCLHalfForms, ClangAcceptsEveryOptionText) {
  const std::vector<HalfForm> forms = halfFormTable();
  for (const HalfForm& f : forms) {
    EXPECT_EQ(clangCheck(f.program, f.define, f.options), "");
  }
  // The check is a real one: an unknown activation is refused.
  EXPECT_NE(clangCheck("eltwise", "ELTWISE", " -D OP=1 -D CHANNELS=4 -D ACTIVATION(x)=nosuch(x)"), "");
}

}  // namespace
