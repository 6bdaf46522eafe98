// oneDNN's max pooling on the shape of BM_LayerMaxPool3x3 (3x3, stride 2,
// the same output size, channels last).  Built only when oneDNN is installed.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <oneapi/dnnl/dnnl.hpp>
#include <unordered_map>
#include <vector>

namespace {

using tag = dnnl::memory::format_tag;
using dt = dnnl::memory::data_type;

void BM_LayerMaxPool3x3_OneDnn(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  dnnl::engine eng(dnnl::engine::kind::cpu, 0);
  dnnl::stream strm(eng);
  const dnnl::memory::dims src{1, 12, 512, 1024}, dst{1, 12, 256, 512};
  const dnnl::memory::desc srcMd(src, dt::f32, tag::nhwc), dstMd(dst, dt::f32, tag::nhwc);
  auto desc = dnnl::pooling_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::pooling_max, srcMd,
                                          dstMd, {2, 2}, {3, 3}, {0, 0}, {1, 1});
  auto pd = dnnl::pooling_forward::primitive_desc(desc, eng);
  std::vector<float> srcData(12 * 512 * 1024, 0.5f), dstData(12 * 256 * 512);
  dnnl::memory srcMem(srcMd, eng, srcData.data()), dstMem(dstMd, eng, dstData.data());
  dnnl::pooling_forward pool(pd);
  const std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_SRC, srcMem}, {DNNL_ARG_DST, dstMem}};
  pool.execute(strm, args);
  strm.wait();
  for (auto _ : state) {
    pool.execute(strm, args);
    strm.wait();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>((srcData.size() + dstData.size()) * 4));
}
// Args: oneDNN threads (1, and the processor twin's 4 workers).
BENCHMARK(BM_LayerMaxPool3x3_OneDnn)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
