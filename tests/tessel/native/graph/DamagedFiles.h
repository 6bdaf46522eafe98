// The mutation tests' one step: a damaged model file is loaded and, when it
// loads, run once on zeros; each may fail with a message (the point of the
// damage), never otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"

namespace graphtest {

struct DamageCounts {
  int loaded = 0, ran = 0;
};

inline void loadAndRunOnce(const std::vector<uint8_t>& bytes, const tessel::Shape& input, DamageCounts& counts) {
  tessel::Ref<tessel::TsxModel> model;
  failureOf([&] {
    model = loadModel(bytes);
    ++counts.loaded;
  });
  if (!model || !model->outputBuilt) return;
  failureOf([&] {
    tessel::Ref<tessel::Tensor> zeros(new tessel::Tensor(tessel::TensorType::f32, input));
    zeros->zero();
    model->run(zeros, false);
    ++counts.ran;
  });
}

}  // namespace graphtest
