/*
 * Decides whether an offered output tensor can be written into or a new one is needed, and builds
 * Float32 copies and joined quantization records. The reuse functions first demand an exact shape
 * and type, then compare storage pointers with the inputs, since two tensors can share one buffer.
 * No state is kept between calls.
 */
#include "tessel/native/graph/LayerOutputs.h"

#include <cstring>

#include "tessel/native/kernels/WholeTensor.h"

namespace tessel {

namespace {
bool fits(const Tensor* t, const Shape& shape, TensorType type) {
  return t && t->type() == type && t->shape() == shape;
}
}  // namespace

Ref<Tensor> reuseOutput(const Ref<Tensor>& offered, const Shape& shape, TensorType type,
                        std::initializer_list<const Tensor*> inputs) {
  if (fits(offered.get(), shape, type)) {
    bool safe = true;
    // Null inputs are skipped. An input viewing the same storage as [16, 8] rules out an offered
    // [4, 4, 8].
    for (const Tensor* in : inputs)
      if (in && in->data() == offered->data() && !fits(in, shape, type)) safe = false;
    if (safe) return offered;
  }
  return Ref<Tensor>(new Tensor(type, shape));
}

Ref<Tensor> reuseSeparateOutput(const Ref<Tensor>& offered, const Shape& shape, TensorType type,
                                const Tensor* const* inputs, size_t inputCount) {
  if (fits(offered.get(), shape, type)) {
    bool separate = true;
    for (size_t i = 0; i < inputCount; ++i)
      if (inputs[i] && inputs[i]->data() == offered->data()) separate = false;
    if (separate) return offered;
  }
  return Ref<Tensor>(new Tensor(type, shape));
}

Ref<Tensor> float32Copy(const Tensor& source, Ref<Tensor> reuse) {
  // A matching `reuse` is still replaced when it shares the source's storage, so the copy never
  // aliases the source.
  if (!fits(reuse.get(), source.shape(), TensorType::f32) || reuse->data() == source.data())
    reuse = new Tensor(TensorType::f32, source.shape());
  if (source.elementCount() == 0) return reuse;
  float* out = reuse->cpuWrite<float>();
  if (source.type() == TensorType::f32) {
    std::memcpy(out, source.cpuRead<float>(), static_cast<size_t>(source.byteSize()));
  } else {
    ReadAllAs<f32>::run(source, out);
  }
  return reuse;
}

Ref<QuantizationData> joinQuantization(const QuantizationData& a, const QuantizationData& b) {
  std::vector<float> minimums, maximums;
  for (const QuantizationData* q : {&a, &b}) {
    const size_t n = q->maximums.size();
    for (size_t c = 0; c < n; ++c) {
      // Maximums {6, 4} with minimums {-1}, joined with {3} and {0}, give maximums {6, 4, 3} and
      // minimums {-1, 0, 0}.
      minimums.push_back(c < q->minimums.size() ? q->minimums[c] : 0.0f);
      maximums.push_back(q->maximums[c]);
    }
  }
  return Ref<QuantizationData>(new QuantizationData(std::move(minimums), std::move(maximums)));
}

}  // namespace tessel
