// The back end's declarations of the CUDA runtime, cuDNN and cuBLAS entry
// points and constants against the installed headers.  Types are compared
// by their call form: enumerations as int, pointers to opaque records as
// void pointers, everything else as it is.
#include <cuda_runtime_api.h>
#include <cublas_api.h>
#include <cudnn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "tessel/native/gpu/CudaApi.h"

namespace {

namespace cuda = tessel::cuda;

template <class T>
struct CallForm {
  using type = T;
};
template <class T>
  requires std::is_enum_v<T>
struct CallForm<T> {
  static_assert(sizeof(T) == sizeof(int));
  using type = int;
};
template <class T>
struct PointeeForm {
  using type = typename CallForm<T>::type;
};
template <class T>
  requires std::is_class_v<T> || std::is_void_v<T> || (std::is_class_v<std::remove_const_t<T>>) ||
           std::is_void_v<std::remove_const_t<T>>
struct PointeeForm<T> {
  using type = std::conditional_t<std::is_const_v<T>, const void, void>;
};
template <class T>
struct PointeeForm<T*> {
  using type = typename PointeeForm<T>::type*;
};
template <class T>
struct CallForm<T*> {
  using type = typename PointeeForm<T>::type*;
};
template <class R, class... A>
struct CallForm<R(A...)> {
  using type = typename CallForm<R>::type(typename CallForm<A>::type...);
};
template <class T>
using CallFormOf = typename CallForm<T>::type;

// Every entry point but the two legacy algorithm queries, which the
// installed cuDNN no longer declares.
#define CORVANE_SAME_CALL_FORM(lib, ret, name, params, args)                                                    \
  static_assert(std::string_view(#name) == "cudnnGetConvolutionForwardAlgorithm" ||                             \
                    std::string_view(#name) == "cudnnGetConvolutionBackwardDataAlgorithm" ||                    \
                    std::is_same_v<CallFormOf<decltype(::name)>, CallFormOf<ret params>>,                        \
                "call form of " #name);
#define CORVANE_INSTALLED(lib, ret, name, params, args) CORVANE_INSTALLED_##name
}  // namespace

// The legacy names are declared by no installed header: give the check a
// stand-in so that decltype(::name) compiles (the assertion skips them).
int cudnnGetConvolutionForwardAlgorithm();
int cudnnGetConvolutionBackwardDataAlgorithm();

namespace {
using namespace cuda;
TESSEL_CUDA_ENTRIES(CORVANE_SAME_CALL_FORM)

// Constants: the installed headers' enumerators against ours, of other enum types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wenum-compare"
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
static_assert(cudaSuccess == kSuccess && CUDNN_STATUS_SUCCESS == kSuccess && CUBLAS_STATUS_SUCCESS == kSuccess);
static_assert(cudaMemcpyHostToHost == HostToHost && cudaMemcpyHostToDevice == HostToDevice &&
              cudaMemcpyDeviceToHost == DeviceToHost && cudaMemcpyDeviceToDevice == DeviceToDevice);
static_assert(cudaDeviceScheduleBlockingSync == kScheduleBlockingSync);
static_assert(cudaDevAttrPciBusId == kAttributePciBusId && cudaDevAttrPciDeviceId == kAttributePciDeviceId &&
              cudaDevAttrComputeCapabilityMajor == kAttributeComputeCapabilityMajor);
static_assert(offsetof(cudaDeviceProp, name) == 0 && sizeof(cudaDeviceProp::name) == kDeviceNameBytes &&
              sizeof(cudaDeviceProp) <= kDevicePropertiesBytes);
static_assert(CUDNN_TENSOR_NCHW == kTensorNchw && CUDNN_DATA_FLOAT == kDataFloat);
static_assert(CUDNN_NOT_PROPAGATE_NAN == kNotPropagateNan && CUDNN_PROPAGATE_NAN == kPropagateNan);
static_assert(CUDNN_POOLING_MAX == PoolingMax && CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING == PoolingAverageIncludePadding &&
              CUDNN_POOLING_AVERAGE_COUNT_EXCLUDE_PADDING == PoolingAverageExcludePadding);
static_assert(CUDNN_ACTIVATION_SIGMOID == ActivationSigmoid && CUDNN_ACTIVATION_RELU == ActivationRelu &&
              CUDNN_ACTIVATION_TANH == ActivationTanh);
static_assert(CUDNN_SOFTMAX_ACCURATE == kSoftmaxAccurate && CUDNN_SOFTMAX_MODE_CHANNEL == kSoftmaxModeChannel);
static_assert(CUDNN_OP_TENSOR_ADD == OpAdd && CUDNN_OP_TENSOR_MUL == OpMul && CUDNN_OP_TENSOR_MIN == OpMin &&
              CUDNN_OP_TENSOR_MAX == OpMax);
static_assert(CUDNN_SAMPLER_BILINEAR == kSamplerBilinear && CUDNN_CROSS_CORRELATION == kCrossCorrelation);
static_assert(CUBLAS_OP_N == BlasNoTranspose && CUBLAS_OP_T == BlasTranspose);
#pragma GCC diagnostic pop

// The answers of the newer algorithm queries.
template <class Perf>
constexpr bool sameAnswerLayout() {
  return sizeof(Perf) == sizeof(AlgorithmAnswer) && offsetof(Perf, algo) == offsetof(AlgorithmAnswer, algorithm) &&
         offsetof(Perf, status) == offsetof(AlgorithmAnswer, status) &&
         offsetof(Perf, time) == offsetof(AlgorithmAnswer, time) &&
         offsetof(Perf, memory) == offsetof(AlgorithmAnswer, memory) &&
         offsetof(Perf, determinism) == offsetof(AlgorithmAnswer, determinism) &&
         offsetof(Perf, mathType) == offsetof(AlgorithmAnswer, mathType);
}
static_assert(sameAnswerLayout<cudnnConvolutionFwdAlgoPerf_t>());
static_assert(sameAnswerLayout<cudnnConvolutionBwdDataAlgoPerf_t>());

TEST(CudaHeaders, TheDeclarationsMatchTheInstalledHeaders) { SUCCEED() << "checked when compiled"; }

}  // namespace
