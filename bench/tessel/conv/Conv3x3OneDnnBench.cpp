// oneDNN's convolution on the same 3x3 shapes, one thread, source,
// weights and destination in the layouts oneDNN prefers (the channels-last
// input and the weights reordered once, outside the timing), ReLU as a
// post-operation.  Built only when oneDNN is installed.  oneDNN picks the
// widest vectors the processor has; DNNL_MAX_CPU_ISA=AVX2 in the
// environment limits it to the 256-bit form's instructions.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <oneapi/dnnl/dnnl.hpp>
#include <unordered_map>
#include <vector>

#include "Conv3x3Shapes.h"

namespace {

using convbench::Conv3x3Shape;
using tag = dnnl::memory::format_tag;
using dt = dnnl::memory::data_type;

void BM_Conv3x3_OneDnn(benchmark::State& state) {
  omp_set_num_threads(1);
  const Conv3x3Shape& s = convbench::kConv3x3Shapes[state.range(0)];
  dnnl::engine eng(dnnl::engine::kind::cpu, 0);
  dnnl::stream strm(eng);
  const dnnl::memory::dims src{1, s.inputs, s.height, s.width}, wei{s.outputs, s.inputs, 3, 3}, bia{s.outputs},
      dst{1, s.outputs, s.height, s.width};
  auto srcMd = dnnl::memory::desc(src, dt::f32, tag::any);
  auto dstMd = dnnl::memory::desc(dst, dt::f32, tag::any);
  auto weiAny = dnnl::memory::desc(wei, dt::f32, tag::any);
  auto biaMd = dnnl::memory::desc(bia, dt::f32, tag::a);
  dnnl::post_ops ops;
  ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
  dnnl::primitive_attr attr;
  attr.set_post_ops(ops);
  auto desc = dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                              dnnl::algorithm::convolution_direct, srcMd, weiAny, biaMd, dstMd,
                                              {1, 1}, {1, 1}, {1, 1});
  auto pd = dnnl::convolution_forward::primitive_desc(desc, attr, eng);
  std::vector<float> srcData(static_cast<size_t>(s.height * s.width * s.inputs), 0.5f);
  std::vector<float> weiData(static_cast<size_t>(s.outputs * s.inputs * 9), 0.01f);
  std::vector<float> biaData(static_cast<size_t>(s.outputs), 0.1f);
  dnnl::memory srcPlain({src, dt::f32, tag::nhwc}, eng, srcData.data()), biaMem(biaMd, eng, biaData.data());
  dnnl::memory srcMem(pd.src_desc(), eng);
  dnnl::reorder(srcPlain, srcMem).execute(strm, srcPlain, srcMem);
  dnnl::memory weiPlain({wei, dt::f32, tag::oihw}, eng, weiData.data());
  dnnl::memory weiMem(pd.weights_desc(), eng);
  dnnl::reorder(weiPlain, weiMem).execute(strm, weiPlain, weiMem);
  dnnl::memory dstMem(pd.dst_desc(), eng);
  dnnl::convolution_forward conv(pd);
  const std::unordered_map<int, dnnl::memory> args{
      {DNNL_ARG_SRC, srcMem}, {DNNL_ARG_WEIGHTS, weiMem}, {DNNL_ARG_BIAS, biaMem}, {DNNL_ARG_DST, dstMem}};
  conv.execute(strm, args);  // warm-up: first touch of the destination
  strm.wait();
  for (auto _ : state) {
    conv.execute(strm, args);
    strm.wait();
  }
  convbench::reportFlops(state, s);
  state.SetLabel(std::string(pd.impl_info_str()) + " " + std::to_string(s.inputs) + "->" + std::to_string(s.outputs));
}

BENCHMARK(BM_Conv3x3_OneDnn)->Apply(convbench::conv3x3ShapeArgs);

}  // namespace
