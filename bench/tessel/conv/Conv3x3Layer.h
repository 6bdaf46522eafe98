// One direct form of the library's float rows on a 3x3 benchmark shape:
// the layer (same padding, stride 1, ReLU) on the one-worker pool, its
// input, and one run that reuses the output.  The first run (planning the
// output) happens at construction.
#pragma once

#include "Conv3x3Shapes.h"
#include "ConvBenchInputs.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/Tensor.h"

namespace convbench {

class Conv3x3Layer {
 public:
  Conv3x3Layer(const Conv3x3Shape& s, tessel::ConvClass form) {
    tessel::Ref<tessel::Tensor> weights = filledTensor({s.outputs, 3, 3, s.inputs}, 1);
    tessel::Ref<tessel::Tensor> bias = filledTensor({s.outputs}, 2);
    layer_ = tessel::Ref<tessel::Conv2DBase>(static_cast<tessel::Conv2DBase*>(tessel::createCpuConv2DAs(
        form, 1, 1, false, 1, tessel::Padding{0, 0}, weights.get(), nullptr, bias.get(), 1, 1)));
    layer_->setWorkerPool(&oneWorkerPool());
    input_ = filledTensor({s.height, s.width, s.inputs}, 3);
    output_ = layer_->run(input_, nullptr);
  }
  ~Conv3x3Layer() { layer_->setWorkerPool(nullptr); }
  Conv3x3Layer(const Conv3x3Layer&) = delete;
  Conv3x3Layer& operator=(const Conv3x3Layer&) = delete;

  void run() { output_ = layer_->run(input_, output_); }
  const tessel::Tensor* output() const { return output_.get(); }

 private:
  tessel::Ref<tessel::Conv2DBase> layer_;
  tessel::Ref<tessel::Tensor> input_, output_;
};

}  // namespace convbench
