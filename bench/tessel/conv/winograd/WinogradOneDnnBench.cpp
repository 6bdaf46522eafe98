// oneDNN's convolution on the same layers (benchmarks only): its Winograd
// algorithm where the library offers one for this processor, and its
// direct algorithm.  Each runs in the layouts the library prefers; the
// reorders from and to height x width x channels happen once, outside the
// timed loop, so the times are the convolution's alone.  oneDNN picks the
// widest instruction set of the processor; run with DNNL_MAX_CPU_ISA=AVX2
// to compare at the width of the 256-bit form (its Winograd algorithm
// then is not offered and is reported as skipped).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <oneapi/dnnl/dnnl.hpp>

#include "WinogradShapes.h"

namespace {

void runOneDnn(benchmark::State& state, dnnl::algorithm algorithm) {
  using dnnl::memory;
  const int64_t c = state.range(0), size = state.range(1);
  omp_set_num_threads(static_cast<int>(state.range(2)));
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const memory::dims srcDims{1, c, size, size}, weightDims{c, c, 3, 3}, biasDims{c};
  const auto f32 = memory::data_type::f32;
  const memory::desc srcAny(srcDims, f32, memory::format_tag::any);
  const memory::desc weightAny(weightDims, f32, memory::format_tag::any);
  const memory::desc biasDesc(biasDims, f32, memory::format_tag::a);
  const memory::desc dstAny(srcDims, f32, memory::format_tag::any);
  dnnl::convolution_forward::primitive_desc pd;
  try {
    dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference, algorithm, srcAny, weightAny,
                                         biasDesc, dstAny, {1, 1}, {1, 1}, {1, 1});
    pd = dnnl::convolution_forward::primitive_desc(desc, engine);
  } catch (const dnnl::error&) {
    state.SkipWithError("oneDNN offers no such convolution on this processor");
    return;
  }
  // The input in the program's layout, height x width x channels (nhwc);
  // the weights as [out][in][kh][kw] (oihw), the source layout oneDNN's
  // Winograd weight reorder accepts (the values are synthetic either way).
  std::vector<float> srcValues = winobench::benchValues(static_cast<size_t>(size * size * c), 3);
  std::vector<float> weightValues = winobench::benchValues(static_cast<size_t>(c * 9 * c), 1);
  std::vector<float> biasValues = winobench::benchValues(static_cast<size_t>(c), 2);
  memory userSrc({srcDims, f32, memory::format_tag::nhwc}, engine, srcValues.data());
  memory userWeights({weightDims, f32, memory::format_tag::oihw}, engine, weightValues.data());
  memory bias(biasDesc, engine, biasValues.data());
  memory src(pd.src_desc(), engine), weights(pd.weights_desc(), engine), dst(pd.dst_desc(), engine);
  try {
    dnnl::reorder(userSrc, src).execute(stream, userSrc, src);
    dnnl::reorder(userWeights, weights).execute(stream, userWeights, weights);
    stream.wait();
  } catch (const dnnl::error& e) {
    state.SkipWithError(e.what());
    return;
  }
  dnnl::convolution_forward conv(pd);
  for (auto _ : state) {
    conv.execute(stream,
                 {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_BIAS, bias}, {DNNL_ARG_DST, dst}});
    stream.wait();
  }
  winobench::countMacs(state);
  state.SetLabel(pd.impl_info_str());
}

void BM_OneDnnWinograd(benchmark::State& state) { runOneDnn(state, dnnl::algorithm::convolution_winograd); }
void BM_OneDnnDirect(benchmark::State& state) { runOneDnn(state, dnnl::algorithm::convolution_direct); }

BENCHMARK(BM_OneDnnWinograd)->Apply(winobench::layerShapes);
BENCHMARK(BM_OneDnnDirect)->Apply(winobench::layerShapes);

}  // namespace
