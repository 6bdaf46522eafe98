// The check the 256-bit member tests share: a layer's output, run on one and
// three workers, bit for bit the 256-bit lane model's (the general rows'
// order), and the run served by the member under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConvLaneModel.h"
#include "ConvTestSupport.h"

namespace convtest {

inline void expectMemberGivesLaneModelBits(tessel::DirectConv2D& layer, const Ref<Tensor>& input,
                                           const std::function<bool()>& ranMember, const std::string& name) {
  const std::vector<float> seen = contents(*input);
  lanemodel::Options opt;
  opt.lanes = 8;
  for (int32_t workers : {1, 3}) {
    layer.setWorkerPool(&pool(workers));
    Ref<Tensor> out = layer.run(input, nullptr);
    EXPECT_TRUE(ranMember()) << name;
    const std::string what = name + " on " + std::to_string(workers) + " workers";
    if (out->type() == TensorType::u8) {
      const uint8_t* got = out->cpuRead<uint8_t>();
      std::vector<uint8_t> want(static_cast<size_t>(out->elementCount()), 0);
      lanemodel::modelRun<uint8_t>(layer, seen, opt, want.data());
      EXPECT_EQ(std::vector<uint8_t>(got, got + out->elementCount()), want) << what;
    } else {
      const float* got = out->cpuRead<float>();
      std::vector<float> want(static_cast<size_t>(out->elementCount()), 0.0f);
      lanemodel::modelRun<float>(layer, seen, opt, want.data());
      size_t bad = 0;
      for (size_t i = 0; i < want.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0 && ++bad <= 5)
          ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", the model gives " << want[i];
      EXPECT_EQ(bad, 0u) << what;
    }
  }
  layer.setWorkerPool(nullptr);
}

}  // namespace convtest
