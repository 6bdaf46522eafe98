// oneDNN's convolution on one 3x3 benchmark shape, one thread: source,
// weights and destination in the layouts oneDNN prefers (the channels-last
// input and the weights reordered once, at construction), ReLU as a
// post-operation; one run warms up at construction.  oneDNN picks the
// widest vectors the processor has; ONEDNN_MAX_CPU_ISA=AVX2 in the
// environment limits it to the 256-bit form's instructions.
#pragma once

#include <omp.h>

#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "Conv3x3Shapes.h"

namespace convbench {

class OneDnnConv3x3 {
 public:
  explicit OneDnnConv3x3(const Conv3x3Shape& s) : eng_(dnnl::engine::kind::cpu, 0), strm_(eng_) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    omp_set_num_threads(1);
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
    auto pd = dnnl::convolution_forward::primitive_desc(desc, attr, eng_);
    srcData_.assign(static_cast<size_t>(s.height * s.width * s.inputs), 0.5f);
    weiData_.assign(static_cast<size_t>(s.outputs * s.inputs * 9), 0.01f);
    biaData_.assign(static_cast<size_t>(s.outputs), 0.1f);
    dnnl::memory srcPlain({src, dt::f32, tag::nhwc}, eng_, srcData_.data());
    dnnl::memory biaMem(biaMd, eng_, biaData_.data());
    dnnl::memory srcMem(pd.src_desc(), eng_);
    dnnl::reorder(srcPlain, srcMem).execute(strm_, srcPlain, srcMem);
    dnnl::memory weiPlain({wei, dt::f32, tag::oihw}, eng_, weiData_.data());
    dnnl::memory weiMem(pd.weights_desc(), eng_);
    dnnl::reorder(weiPlain, weiMem).execute(strm_, weiPlain, weiMem);
    dnnl::memory dstMem(pd.dst_desc(), eng_);
    conv_ = dnnl::convolution_forward(pd);
    args_ = {{DNNL_ARG_SRC, srcMem}, {DNNL_ARG_WEIGHTS, weiMem}, {DNNL_ARG_BIAS, biaMem}, {DNNL_ARG_DST, dstMem}};
    implementation_ = pd.impl_info_str();
    run();  // warm-up: first touch of the destination
  }

  void run() {
    conv_.execute(strm_, args_);
    strm_.wait();
  }
  // The implementation oneDNN chose (its instruction set shows there).
  const std::string& implementation() const { return implementation_; }

 private:
  dnnl::engine eng_;
  dnnl::stream strm_;
  dnnl::convolution_forward conv_;
  std::unordered_map<int, dnnl::memory> args_;
  std::vector<float> srcData_, weiData_, biaData_;
  std::string implementation_;
};

}  // namespace convbench
