// The few types, constants and entry points of the CUDA runtime, cuDNN and
// cuBLAS that the CUDA back end calls, declared here from what the back end
// needs of them.  Nothing is linked: every entry point is looked up by its
// exported name on first use (CudaEntries.cpp) and kept in a process-wide
// slot, asked for again only while it is missing.  A call whose entry
// point is missing is not made: it answers the status -1 (or null for the
// two text entries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tessel::cuda {

// ---- types: statuses are plain ints; handles and descriptors opaque.
using Status = int;
using Handle = void*;
using TensorDesc = void*;
using FilterDesc = void*;
using PoolingDesc = void*;
using ActivationDesc = void*;
using OpTensorDesc = void*;
using SamplerDesc = void*;
using ConvolutionDesc = void*;

// One answer of the algorithm queries of the newer libraries (the forward
// and the backward-data answers share this layout).
struct AlgorithmAnswer {
  // The library writes an array of these through the answers pointer of the two _v7 queries, so
  // field order and widths must match its own record. With 4-byte int and float and 8-byte size_t,
  // memory lands at byte 16 after 4 bytes of padding, and one answer takes 48 bytes.
  int algorithm;
  // Judges this one algorithm, apart from the status the query itself returns: a query can succeed
  // while a single answer carries a failure.
  Status status;
  float time;
  // Bytes of workspace. A 32-bit type here would move each later field and break the match with
  // the library's record.
  size_t memory;
  int determinism;
  int mathType;
  // Unused space that still counts for the size: without it an answer would take 32 bytes instead
  // of 48, the second answer of an array would be read from the wrong place, and the library would
  // write past the end of the caller's array.
  int reserved[3];
};

// ---- constants
inline constexpr Status kSuccess = 0;
// The libraries number their statuses from 0 upwards, so -1 cannot be mistaken for one of theirs,
// and a plain comparison with kSuccess treats a missing entry point as a failure.
inline constexpr Status kMissingEntry = -1;

// Runtime.
enum MemcpyKind : int { HostToHost = 0, HostToDevice = 1, DeviceToHost = 2, DeviceToDevice = 3 };
// A flag for cudaSetDeviceFlags: a thread that waits for the device sleeps on a synchronisation
// primitive instead of spinning on a processor core.
inline constexpr unsigned kScheduleBlockingSync = 4;
// Attribute numbers are the runtime's own and go to cudaDeviceGetAttribute unchanged. This one and
// the next give the PCI bus and device number, the same pair of values a PairingFactory takes.
inline constexpr int kAttributePciBusId = 33;
inline constexpr int kAttributePciDeviceId = 34;
// Gives only the part before the point: a 3.5 device answers 3 and a 2.1 device answers 2, which
// is enough to decide "3 and above".
inline constexpr int kAttributeComputeCapabilityMajor = 75;
// The device-properties record is read into a zeroed block this large; the
// device name is its first 256 bytes in every version of the runtime.
inline constexpr size_t kDevicePropertiesBytes = 4096;
// Counts the terminating null, so a name has at most 255 characters.
inline constexpr size_t kDeviceNameBytes = 256;

// cuDNN.
inline constexpr int kTensorNchw = 0;
inline constexpr int kDataFloat = 0;
// For the nan argument of the pooling, activation and element-wise descriptors. With this value a
// NaN in the input is not guaranteed to reach the output; with the next one it is carried through.
inline constexpr int kNotPropagateNan = 0;
inline constexpr int kPropagateNan = 1;
// The two averages differ in their divisor at the borders. A 3x3 window in a corner with padding 1
// covers 4 real cells; if each holds 9, including the padding gives 36 / 9 = 4 and excluding it
// gives 36 / 4 = 9.
enum PoolingMode : int { PoolingMax = 0, PoolingAverageIncludePadding = 1, PoolingAverageExcludePadding = 2 };
// Values for the mode argument of cudnnSetActivationDescriptor. Softmax is not a mode but has an
// entry point of its own, and there is no leaky form, which is why CudaActivation treats those two
// codes separately.
enum ActivationMode : int { ActivationSigmoid = 0, ActivationRelu = 1, ActivationTanh = 2 };
// Rescales by the largest score before exponentiating, so large scores do not overflow. For 100
// and 99, e^100 is beyond the float range, but e^0 = 1 and e^-1 = 0.368 give 0.731 and 0.269.
inline constexpr int kSoftmaxAccurate = 1;
// Normalises over the channels at each position: in an image, the C values of one pixel sum to 1,
// independent of the other pixels.
inline constexpr int kSoftmaxModeChannel = 1;
// cudnnOpTensor scales its operands by alpha1 and alpha2 before combining them, so a difference
// needs no value of its own: OpAdd with alpha2 = -1 turns 5 and 3 into 2.
enum OpTensorOp : int { OpAdd = 0, OpMul = 1, OpMin = 2, OpMax = 3 };
// Blends the four pixels around each position named by the grid, whose coordinates run from -1 to
// 1 across the image rather than in pixels.
inline constexpr int kSamplerBilinear = 0;
// The kernel is applied without being flipped. Kernel 1, 2, 3 over 4, 5, 6 gives 4 + 10 + 18 = 32;
// a flipped one would give 12 + 10 + 6 = 28, so weights must be stored for the unflipped form.
inline constexpr int kCrossCorrelation = 1;
// For the preference argument of the two algorithm queries without a _v7 suffix; forward and
// backward-data use the same number. The memory limit does not restrict the choice under this
// preference.
inline constexpr int kPreferFastest = 1;

// cuBLAS.
enum BlasOperation : int { BlasNoTranspose = 0, BlasTranspose = 1 };

// ---- entry points: X(library, return type, name, parameters, arguments)
#define TESSEL_CUDA_RUNTIME_ENTRIES(X)                                                                      \
  X(Runtime, Status, cudaGetDeviceCount, (int* count), (count))                                             \
  X(Runtime, Status, cudaGetDeviceProperties, (void* properties, int device), (properties, device))        \
  X(Runtime, Status, cudaDeviceGetAttribute, (int* value, int attribute, int device), (value, attribute, device)) \
  X(Runtime, Status, cudaSetDevice, (int device), (device))                                                 \
  X(Runtime, Status, cudaSetDeviceFlags, (unsigned flags), (flags))                                         \
  X(Runtime, Status, cudaMalloc, (void** address, size_t bytes), (address, bytes))                          \
  X(Runtime, Status, cudaFree, (void* address), (address))                                                  \
  X(Runtime, Status, cudaMemcpy, (void* dst, const void* src, size_t bytes, int kind), (dst, src, bytes, kind)) \
  X(Runtime, Status, cudaMemcpy2D,                                                                          \
    (void* dst, size_t dstPitch, const void* src, size_t srcPitch, size_t width, size_t height, int kind),  \
    (dst, dstPitch, src, srcPitch, width, height, kind))                                                    \
  X(Runtime, Status, cudaGetLastError, (void), ())                                                          \
  X(Runtime, const char*, cudaGetErrorString, (Status status), (status))

// Each row must repeat the exported signature exactly: the address is cast to it, so the compiler
// cannot notice a wrong type or order. Sizes, paddings and strides go height first, while the
// accelerator's create methods take x first: strideX 2 and strideY 1 become strideH 1 and strideW
// 2. The backward-data calls also take the filter before the tensors. Both generations of the
// algorithm query are listed because a library may export only one; has_ tells which.
#define TESSEL_CUDNN_ENTRIES(X)                                                                             \
  X(Cudnn, Status, cudnnCreate, (Handle* handle), (handle))                                                 \
  X(Cudnn, Status, cudnnDestroy, (Handle handle), (handle))                                                 \
  X(Cudnn, const char*, cudnnGetErrorString, (Status status), (status))                                     \
  X(Cudnn, Status, cudnnCreateTensorDescriptor, (TensorDesc* d), (d))                                       \
  X(Cudnn, Status, cudnnDestroyTensorDescriptor, (TensorDesc d), (d))                                       \
  X(Cudnn, Status, cudnnSetTensor4dDescriptor, (TensorDesc d, int format, int type, int n, int c, int h, int w), \
    (d, format, type, n, c, h, w))                                                                          \
  X(Cudnn, Status, cudnnSetTensor4dDescriptorEx,                                                            \
    (TensorDesc d, int type, int n, int c, int h, int w, int ns, int cs, int hs, int ws),                   \
    (d, type, n, c, h, w, ns, cs, hs, ws))                                                                  \
  X(Cudnn, Status, cudnnCreatePoolingDescriptor, (PoolingDesc* d), (d))                                     \
  X(Cudnn, Status, cudnnDestroyPoolingDescriptor, (PoolingDesc d), (d))                                     \
  X(Cudnn, Status, cudnnSetPooling2dDescriptor,                                                             \
    (PoolingDesc d, int mode, int nan, int windowH, int windowW, int padH, int padW, int strideH, int strideW), \
    (d, mode, nan, windowH, windowW, padH, padW, strideH, strideW))                                         \
  X(Cudnn, Status, cudnnPoolingForward,                                                                     \
    (Handle h, PoolingDesc p, const void* alpha, TensorDesc xd, const void* x, const void* beta, TensorDesc yd, void* y), \
    (h, p, alpha, xd, x, beta, yd, y))                                                                      \
  X(Cudnn, Status, cudnnPoolingBackward,                                                                    \
    (Handle h, PoolingDesc p, const void* alpha, TensorDesc yd, const void* y, TensorDesc dyd, const void* dy, \
     TensorDesc xd, const void* x, const void* beta, TensorDesc dxd, void* dx),                             \
    (h, p, alpha, yd, y, dyd, dy, xd, x, beta, dxd, dx))                                                    \
  X(Cudnn, Status, cudnnCreateActivationDescriptor, (ActivationDesc* d), (d))                               \
  X(Cudnn, Status, cudnnDestroyActivationDescriptor, (ActivationDesc d), (d))                               \
  X(Cudnn, Status, cudnnSetActivationDescriptor, (ActivationDesc d, int mode, int nan, double coefficient),  \
    (d, mode, nan, coefficient))                                                                            \
  X(Cudnn, Status, cudnnActivationForward,                                                                  \
    (Handle h, ActivationDesc a, const void* alpha, TensorDesc xd, const void* x, const void* beta, TensorDesc yd, void* y), \
    (h, a, alpha, xd, x, beta, yd, y))                                                                      \
  X(Cudnn, Status, cudnnSoftmaxForward,                                                                     \
    (Handle h, int algorithm, int mode, const void* alpha, TensorDesc xd, const void* x, const void* beta,   \
     TensorDesc yd, void* y),                                                                               \
    (h, algorithm, mode, alpha, xd, x, beta, yd, y))                                                        \
  X(Cudnn, Status, cudnnCreateOpTensorDescriptor, (OpTensorDesc* d), (d))                                   \
  X(Cudnn, Status, cudnnDestroyOpTensorDescriptor, (OpTensorDesc d), (d))                                   \
  X(Cudnn, Status, cudnnSetOpTensorDescriptor, (OpTensorDesc d, int op, int computeType, int nan),          \
    (d, op, computeType, nan))                                                                              \
  X(Cudnn, Status, cudnnOpTensor,                                                                           \
    (Handle h, OpTensorDesc o, const void* alpha1, TensorDesc ad, const void* a, const void* alpha2,         \
     TensorDesc bd, const void* b, const void* beta, TensorDesc cd, void* c),                               \
    (h, o, alpha1, ad, a, alpha2, bd, b, beta, cd, c))                                                      \
  X(Cudnn, Status, cudnnAddTensor,                                                                          \
    (Handle h, const void* alpha, TensorDesc ad, const void* a, const void* beta, TensorDesc cd, void* c),   \
    (h, alpha, ad, a, beta, cd, c))                                                                         \
  X(Cudnn, Status, cudnnCreateSpatialTransformerDescriptor, (SamplerDesc* d), (d))                          \
  X(Cudnn, Status, cudnnDestroySpatialTransformerDescriptor, (SamplerDesc d), (d))                          \
  X(Cudnn, Status, cudnnSetSpatialTransformerNdDescriptor,                                                  \
    (SamplerDesc d, int sampler, int type, int dims, const int* sizes), (d, sampler, type, dims, sizes))    \
  X(Cudnn, Status, cudnnSpatialTfSamplerForward,                                                            \
    (Handle h, SamplerDesc s, const void* alpha, TensorDesc xd, const void* x, const void* grid,             \
     const void* beta, TensorDesc yd, void* y),                                                             \
    (h, s, alpha, xd, x, grid, beta, yd, y))                                                                \
  X(Cudnn, Status, cudnnCreateFilterDescriptor, (FilterDesc* d), (d))                                       \
  X(Cudnn, Status, cudnnDestroyFilterDescriptor, (FilterDesc d), (d))                                       \
  X(Cudnn, Status, cudnnSetFilter4dDescriptor, (FilterDesc d, int type, int format, int k, int c, int h, int w), \
    (d, type, format, k, c, h, w))                                                                          \
  X(Cudnn, Status, cudnnCreateConvolutionDescriptor, (ConvolutionDesc* d), (d))                             \
  X(Cudnn, Status, cudnnDestroyConvolutionDescriptor, (ConvolutionDesc d), (d))                             \
  X(Cudnn, Status, cudnnSetConvolution2dDescriptor,                                                         \
    (ConvolutionDesc d, int padH, int padW, int strideH, int strideW, int dilationH, int dilationW, int mode, \
     int computeType),                                                                                      \
    (d, padH, padW, strideH, strideW, dilationH, dilationW, mode, computeType))                             \
  X(Cudnn, Status, cudnnGetConvolutionForwardAlgorithm,                                                     \
    (Handle h, TensorDesc xd, FilterDesc wd, ConvolutionDesc cd, TensorDesc yd, int preference,             \
     size_t memoryLimit, int* algorithm),                                                                   \
    (h, xd, wd, cd, yd, preference, memoryLimit, algorithm))                                                \
  X(Cudnn, Status, cudnnGetConvolutionForwardAlgorithm_v7,                                                  \
    (Handle h, TensorDesc xd, FilterDesc wd, ConvolutionDesc cd, TensorDesc yd, int requested,              \
     int* returned, AlgorithmAnswer* answers),                                                              \
    (h, xd, wd, cd, yd, requested, returned, answers))                                                      \
  X(Cudnn, Status, cudnnGetConvolutionForwardWorkspaceSize,                                                 \
    (Handle h, TensorDesc xd, FilterDesc wd, ConvolutionDesc cd, TensorDesc yd, int algorithm, size_t* bytes), \
    (h, xd, wd, cd, yd, algorithm, bytes))                                                                  \
  X(Cudnn, Status, cudnnConvolutionForward,                                                                 \
    (Handle h, const void* alpha, TensorDesc xd, const void* x, FilterDesc wd, const void* w,               \
     ConvolutionDesc cd, int algorithm, void* workspace, size_t workspaceBytes, const void* beta,           \
     TensorDesc yd, void* y),                                                                               \
    (h, alpha, xd, x, wd, w, cd, algorithm, workspace, workspaceBytes, beta, yd, y))                        \
  X(Cudnn, Status, cudnnGetConvolutionBackwardDataAlgorithm,                                                \
    (Handle h, FilterDesc wd, TensorDesc dyd, ConvolutionDesc cd, TensorDesc dxd, int preference,           \
     size_t memoryLimit, int* algorithm),                                                                   \
    (h, wd, dyd, cd, dxd, preference, memoryLimit, algorithm))                                              \
  X(Cudnn, Status, cudnnGetConvolutionBackwardDataAlgorithm_v7,                                             \
    (Handle h, FilterDesc wd, TensorDesc dyd, ConvolutionDesc cd, TensorDesc dxd, int requested,            \
     int* returned, AlgorithmAnswer* answers),                                                              \
    (h, wd, dyd, cd, dxd, requested, returned, answers))                                                    \
  X(Cudnn, Status, cudnnGetConvolutionBackwardDataWorkspaceSize,                                            \
    (Handle h, FilterDesc wd, TensorDesc dyd, ConvolutionDesc cd, TensorDesc dxd, int algorithm, size_t* bytes), \
    (h, wd, dyd, cd, dxd, algorithm, bytes))                                                                \
  X(Cudnn, Status, cudnnConvolutionBackwardData,                                                            \
    (Handle h, const void* alpha, FilterDesc wd, const void* w, TensorDesc dyd, const void* dy,             \
     ConvolutionDesc cd, int algorithm, void* workspace, size_t workspaceBytes, const void* beta,           \
     TensorDesc dxd, void* dx),                                                                             \
    (h, alpha, wd, w, dyd, dy, cd, algorithm, workspace, workspaceBytes, beta, dxd, dx))

// The _v2 suffixes belong to the exported names, which the lookup needs in full. cublasSgemm_v2
// reads matrices by columns, so a row-major B*C tensor appears to it as C rows by B columns with
// leading dimension C: 2 batches of 3 channels are a 3x2 matrix with lda 3.
#define TESSEL_CUBLAS_ENTRIES(X)                                                                            \
  X(Cublas, Status, cublasCreate_v2, (Handle* handle), (handle))                                            \
  X(Cublas, Status, cublasDestroy_v2, (Handle handle), (handle))                                            \
  X(Cublas, Status, cublasSgemm_v2,                                                                         \
    (Handle h, int transa, int transb, int m, int n, int k, const float* alpha, const float* a, int lda,    \
     const float* b, int ldb, const float* beta, float* c, int ldc),                                        \
    (h, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc))

// Ids, names and call functions are all generated from this one list, so a row added to any of the
// three parts appears in each of them at the same position. Parameter and argument lists stay in
// parentheses so that their commas do not split the macro arguments.
#define TESSEL_CUDA_ENTRIES(X) TESSEL_CUDA_RUNTIME_ENTRIES(X) TESSEL_CUDNN_ENTRIES(X) TESSEL_CUBLAS_ENTRIES(X)

// ---- binding
enum class Library { Runtime, Cudnn, Cublas };

// Numbers the entry points from 0 without gaps, so an id is also the index into the slots and the
// name table: cudaGetDeviceCount is 0 and cudnnCreate, after the 11 runtime entries, is 11. The
// enum is scoped because the call functions below have the same names in this namespace.
enum class Entry : int {
// Count comes after the last generated name and therefore equals the number of entries. It sizes
// the tables and must not be passed as an entry, since the lookups do not check their index.
#define TESSEL_CUDA_ENTRY_ID(lib, ret, name, params, args) name,
  TESSEL_CUDA_ENTRIES(TESSEL_CUDA_ENTRY_ID)
#undef TESSEL_CUDA_ENTRY_ID
      Count
};

// Where entry points come from: by default the installed libraries, by file
// name (the CUDA 11 / cuDNN 8 / cuBLAS 11 names first, then the newer
// majors); tests give an in-process table instead.
using EntryResolver = void* (*)(Library library, const char* name);
// Installs `resolver` (null: the installed libraries) and empties every
// slot, so each entry point is looked up again on its next call.  For tests
// and start-up only: not while calls are being made.
void setEntryResolver(EntryResolver resolver);
// The address of `entry`, looked up while its slot is empty; null when missing.
void* entryAddress(Entry entry);
// The exported name, as a string literal that lives as long as the process.
const char* entryName(Entry entry);

// The file names tried for a library, in order, null-terminated.
const char* const* libraryFileNames(Library library);

namespace detail {
template <class R>
constexpr R missingAnswer() {
  // The choice has to be made at compile time: with an ordinary if, nullptr would not convert to a
  // status, nor -1 to a text pointer, and neither form would compile.
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return kMissingEntry;
}
}  // namespace detail

// One function per entry point, calling through its slot.
#define TESSEL_CUDA_ENTRY_CALL(lib, ret, name, params, args)                                   \
  inline ret name params {                                                                     \
    auto* f = reinterpret_cast<ret(*) params>(entryAddress(Entry::name));                      \
    return f ? f args : detail::missingAnswer<ret>();                                          \
  }                                                                                            \
  inline bool has_##name() { return entryAddress(Entry::name) != nullptr; }
// Each function fetches its address through entryAddress on each call, so a new resolver takes
// effect without rebuilding anything. When the entry is missing, output arguments stay untouched:
// cudaGetDeviceCount(&n) answers -1 and leaves n as it was, so callers must look at the status
// before using n. Asking has_ performs the same lookup and fills the slot, without calling the
// entry point.
TESSEL_CUDA_ENTRIES(TESSEL_CUDA_ENTRY_CALL)
#undef TESSEL_CUDA_ENTRY_CALL

}  // namespace tessel::cuda
