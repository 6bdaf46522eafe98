// Listing and creation through the installed CUDA runtime, cuDNN and
// cuBLAS, loaded by file name.  On a machine with the libraries but no GPU
// or driver the runtime fails every device query: the listing is empty,
// nothing is raised, and no accelerator can be made.
#include <gtest/gtest.h>

#include "support/InProcessNative.h"
#include "tessel/native/gpu/CudaAccelerator.h"
#include "tessel/native/gpu/CudaApi.h"

namespace {

using tessel::CudaAccelerator;
namespace cuda = tessel::cuda;

bool runtimeInstalled() { return cuda::has_cudaGetDeviceCount(); }

TEST(CudaRuntime, ListingWithoutAGpuIsEmptyAndRaisesNothing) {
  testhost::connectInProcess();
  if (!runtimeInstalled()) GTEST_SKIP() << "no CUDA runtime among libcudart.so.11.0, .12, .13";
  int count = -7;
  const cuda::Status status = cuda::cudaGetDeviceCount(&count);
  if (status == cuda::kSuccess && count > 0) GTEST_SKIP() << "a CUDA device is present";
  EXPECT_TRUE(CudaAccelerator::listDevices().empty());
  EXPECT_STRNE(cuda::cudaGetErrorString(status), "");
}

TEST(CudaRuntime, CreationWithoutADeviceAnswersNone) {
  testhost::connectInProcess();
  if (!runtimeInstalled()) GTEST_SKIP() << "no CUDA runtime";
  int count = 0;
  if (cuda::cudaGetDeviceCount(&count) == cuda::kSuccess && count > 0) GTEST_SKIP() << "a CUDA device is present";
  EXPECT_FALSE(CudaAccelerator::create(0));
}

TEST(CudaRuntime, TheLibrariesAnswerEveryEntryPointTheBackEndCalls) {
  if (!runtimeInstalled()) GTEST_SKIP() << "no CUDA runtime";
  if (!cuda::has_cudnnCreate() || !cuda::has_cublasCreate_v2()) GTEST_SKIP() << "no cuDNN or cuBLAS";
  // The legacy algorithm queries are gone from cuDNN 9; the newer forms
  // stand in for them.
  const bool legacy = cuda::has_cudnnGetConvolutionForwardAlgorithm();
  for (int e = 0; e < static_cast<int>(cuda::Entry::Count); ++e) {
    const auto entry = static_cast<cuda::Entry>(e);
    const std::string name = cuda::entryName(entry);
    if (!legacy && (name == "cudnnGetConvolutionForwardAlgorithm" || name == "cudnnGetConvolutionBackwardDataAlgorithm"))
      continue;
    EXPECT_NE(cuda::entryAddress(entry), nullptr) << name;
  }
  int count = 0;
  if (cuda::cudaGetDeviceCount(&count) == cuda::kSuccess && count > 0) return;
  // Without a driver neither library starts.
  cuda::Handle handle = nullptr;
  EXPECT_NE(cuda::cudnnCreate(&handle), cuda::kSuccess);
  EXPECT_NE(cuda::cublasCreate_v2(&handle), cuda::kSuccess);
}

}  // namespace
