/*
 * Stands in for the CUDA runtime, cuDNN and cuBLAS with host code, so that the accelerator can be
 * tested without a GPU. After install has reset the shared state and set resolveFake as entry
 * resolver, looked-up names lead to the functions of fk. Device memory is host memory listed by
 * address in blocks, and descriptors are records in maps keyed by handle; a computation looks both
 * up, checks shapes and ranges, then runs plain loops. Failures planted by a test come out through
 * injected, which also counts calls. The state is one global changed without a lock, so calls must
 * not overlap.
 */
#include "FakeCuda.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tessel/native/gpu/CudaApi.h"

namespace fakecuda {

using tessel::cuda::AlgorithmAnswer;
using tessel::cuda::Handle;
using Status = int;

namespace {

// Not deleted here, so that a cudaFree or a descriptor destroy that runs late, during program
// exit, still finds its maps. install assigns a new value through the pointer and leaves the
// pointer itself alone.
Fake* state = new Fake;

// Runtime statuses.
constexpr Status kInvalidValue = 1, kOutOfMemory = 2, kInvalidDevice = 101;
// cuDNN statuses.
constexpr Status kBadParam = 3, kNotSupported = 9;

// Returns the status planted for this call of the entry, or 0. Calls are numbered from 1, and key
// 0 holds the status for calls without a key of their own. With {2: 4} the second call alone fails
// with 4; with {0: 4, 1: 0} the first call succeeds and the later ones fail.
Status injected(const char* entry) {
  Fake& f = *state;
  // Counted before the lookup, so calls of an entry with no planted failure are counted as well.
  const int64_t call = ++f.calls[entry];
  auto found = f.failures.find(entry);
  if (found == f.failures.end()) return 0;
  auto at = found->second.find(call);
  if (at != found->second.end()) return at->second;
  at = found->second.find(0);
  return at != found->second.end() ? at->second : 0;
}

// Records failures for cudaGetLastError. A success does not clear an earlier error, and the cuDNN
// and cuBLAS entries do not pass through here, so their statuses leave lastError as it was.
Status runtimeStatus(Status s) {
  if (s != 0) state->lastError = s;
  return s;
}

// Turns a device address, which may lie inside a block, into host memory. Gives null when no block
// starts at or below it, when the block has no memory behind it, or when the range runs past the
// end. For a block at 1000 of 64 bytes, address 1032 with 32 bytes fits and with 33 does not.
unsigned char* deviceBytes(const void* address, size_t bytes) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // upper_bound finds the first block that starts beyond the address; the one before it is the
  // sole candidate to contain it.
  auto it = state->blocks.upper_bound(a);
  if (it == state->blocks.begin()) return nullptr;
  --it;
  if (!it->second.bytes || a + bytes > it->first + it->second.size) return nullptr;
  return it->second.bytes.get() + (a - it->first);
}

float* deviceFloats(const void* address, size_t count) {
  return reinterpret_cast<float*>(deviceBytes(address, count * sizeof(float)));
}

}  // namespace

Fake& fake() { return *state; }

// Sums the sizes as requested, including blocks without memory behind them and blocks carried over
// by install. A test that looks for leaks has to compare against a value taken earlier.
size_t Fake::liveBytes() const {
  size_t total = 0;
  for (const auto& b : blocks) total += b.second.size;
  return total;
}

// Tells whether an address belongs to a block. Unlike deviceBytes it also accepts blocks without
// memory behind them, and it checks the one address, not a range.
bool Fake::isDevice(const void* address) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = blocks.upper_bound(a);
  if (it == blocks.begin()) return false;
  --it;
  // A block of size 0 counts as one byte long, so its own start address is still recognized as
  // device memory.
  return a < it->first + std::max<size_t>(it->second.size, 1);
}

// Copies values out for a test without going through cudaMemcpy, so call counts and planted
// failures are untouched. Throws when the whole range is not inside one backed block.
std::vector<float> readDevice(const void* address, size_t count) {
  const float* p = deviceFloats(address, count);
  if (!p) throw std::runtime_error("readDevice - not device memory");
  return std::vector<float>(p, p + count);
}

namespace fk {

// ---- runtime

Status cudaGetDeviceCount(int* count) {
  if (Status s = injected("cudaGetDeviceCount")) return runtimeStatus(s);
  *count = static_cast<int>(state->devices.size());
  return 0;
}

Status cudaGetDeviceProperties(void* properties, int device) {
  if (Status s = injected("cudaGetDeviceProperties")) return runtimeStatus(s);
  if (device < 0 || device >= static_cast<int>(state->devices.size())) return runtimeStatus(kInvalidDevice);
  // strncpy fills all 255 bytes, the name first and zeros after it, so the caller's structure must
  // begin with the name and have room for that many.
  std::strncpy(static_cast<char*>(properties), state->devices[static_cast<size_t>(device)].name.c_str(), 255);
  return 0;
}

Status cudaDeviceGetAttribute(int* value, int attribute, int device) {
  if (Status s = injected("cudaDeviceGetAttribute")) return runtimeStatus(s);
  if (device < 0 || device >= static_cast<int>(state->devices.size())) return runtimeStatus(kInvalidDevice);
  const Device& d = state->devices[static_cast<size_t>(device)];
  switch (attribute) {
    case 75: *value = d.major; return 0;
    case 33: *value = d.pciBus; return 0;
    case 34: *value = d.pciDevice; return 0;
    // An attribute not listed fails instead of reading as 0, so a new query made by the
    // accelerator shows up as an error.
    default: return runtimeStatus(kInvalidValue);
  }
}

Status cudaSetDevice(int device) {
  if (Status s = injected("cudaSetDevice")) return runtimeStatus(s);
  // Checked before the assignment: a refused ordinal leaves the current device as it was.
  if (device < 0 || device >= static_cast<int>(state->devices.size())) return runtimeStatus(kInvalidDevice);
  state->currentDevice = device;
  return 0;
}

Status cudaSetDeviceFlags(unsigned flags) {
  if (Status s = injected("cudaSetDeviceFlags")) return runtimeStatus(s);
  state->deviceFlags = flags;
  return 0;
}

// Hands out either real host memory or, from unbackedFrom bytes upward, a bare address number. The
// second kind lets a test ask for sizes the host could not supply; copies and computations on it
// fail because deviceBytes gives null.
Status cudaMalloc(void** address, size_t bytes) {
  if (Status s = injected("cudaMalloc")) return runtimeStatus(s == 0 ? kOutOfMemory : s);
  Fake::Block block;
  block.size = bytes;
  uintptr_t at;
  if (bytes >= state->unbackedFrom) {
    at = state->nextUnbacked;
    // Rounds up to 4096 and adds 4096 as a gap, so neighbouring unbacked blocks do not touch. 5000
    // bytes advance the next address by 8192 + 4096 = 12288.
    state->nextUnbacked += (bytes + 4095) / 4096 * 4096 + 4096;
  } else {
    // At least one byte is allocated, so that a request for 0 bytes still gets an address of its
    // own as key in blocks.
    block.bytes.reset(new unsigned char[std::max<size_t>(bytes, 1)]);
    std::memset(block.bytes.get(), 0xcd, std::max<size_t>(bytes, 1));  // garbage, as fresh device memory
    at = reinterpret_cast<uintptr_t>(block.bytes.get());
  }
  // The key is the start address. deviceBytes and isDevice depend on the ordering by start, and
  // cudaFree on the exact match.
  state->blocks[at] = std::move(block);
  *address = reinterpret_cast<void*>(at);
  ++state->counters.mallocs;
  return 0;
}

// Accepts null as a success that is not counted as a free. Any other address must be the start of
// a live block, so an address inside a block or one already freed gives kInvalidValue.
Status cudaFree(void* address) {
  if (Status s = injected("cudaFree")) return runtimeStatus(s);
  if (!address) return 0;
  auto it = state->blocks.find(reinterpret_cast<uintptr_t>(address));
  if (it == state->blocks.end()) return runtimeStatus(kInvalidValue);
  // Erasing the record also releases the host bytes it owns, so host pointers obtained from
  // deviceBytes dangle from here on.
  state->blocks.erase(it);
  ++state->counters.frees;
  return 0;
}

// The checked copy behind cudaMemcpy and each row of cudaMemcpy2D. Kind 0 is host to host, 1 host
// to device, 2 device to host and 3 device to device, and both pointers must be of the side the
// kind names. The entry name selects the call count and the planted failures.
Status copy(const char* entry, void* dst, const void* src, size_t bytes, int kind) {
  if (Status s = injected(entry)) return runtimeStatus(s);
  // An empty copy succeeds before either pointer or the kind is looked at.
  if (bytes == 0) return 0;
  const bool dstDevice = state->isDevice(dst), srcDevice = state->isDevice(src);
  const bool wantDst = kind == 1 || kind == 3, wantSrc = kind == 2 || kind == 3;
  // A mismatch in either direction is refused: a host pointer given as device memory fails, and so
  // does a device pointer given as host memory, although the bytes here could be copied either
  // way.
  if (kind < 0 || kind > 3 || dstDevice != wantDst || srcDevice != wantSrc) return runtimeStatus(kInvalidValue);
  void* d = wantDst ? deviceBytes(dst, bytes) : dst;
  const void* s = wantSrc ? deviceBytes(src, bytes) : src;
  // Reached with null when the range leaves its block or the block has no memory behind it;
  // isDevice lets both cases through.
  if (!d || !s) return runtimeStatus(kInvalidValue);
  // memmove keeps copies between overlapping ranges well defined, which memcpy would not.
  std::memmove(d, s, bytes);
  return 0;
}

Status cudaMemcpy(void* dst, const void* src, size_t bytes, int kind) {
  return copy("cudaMemcpy", dst, src, bytes, kind);
}

Status cudaMemcpy2D(void* dst, size_t dstPitch, const void* src, size_t srcPitch, size_t width, size_t height,
                    int kind) {
  // Raised before the planted failure is looked up, so failed attempts count too, unlike the
  // mallocs counter, which rises on success.
  ++state->counters.memcpy2d;
  if (Status s = injected("cudaMemcpy2D")) return runtimeStatus(s);
  // Pitches are the bytes from one row start to the next. A width above the pitch would make a row
  // run into the following one.
  if (width > dstPitch || width > srcPitch) return runtimeStatus(kInvalidValue);
  for (size_t r = 0; r < height; ++r) {
    // Rows are counted under a name of their own, so one call raises the count of cudaMemcpy2D by
    // one whatever the height. A failure planted on the third row leaves the first two already
    // copied.
    Status s = copy("cudaMemcpy2D row", static_cast<char*>(dst) + r * dstPitch,
                    static_cast<const char*>(src) + r * srcPitch, width, kind);
    if (s) return s;
  }
  return 0;
}

// Reading the error also clears it: after one failure the first call returns its status and the
// second returns 0.
Status cudaGetLastError() {
  const Status s = state->lastError;
  state->lastError = 0;
  return s;
}

const char* cudaGetErrorString(Status status) {
  switch (status) {
    case 0: return "no error";
    case 1: return "invalid argument";
    case 2: return "out of memory";
    // No entry here produces 35 by itself; it appears when a test plants it.
    case 35: return "CUDA driver version is insufficient for CUDA runtime version";
    case 101: return "invalid device ordinal";
    default: return "unrecognized error code";
  }
}

// ---- cuDNN: handles and descriptors

int handleTag;

// Every handle is the address of the same tag. The computing entries ignore the handle, so several
// live handles share everything and destroying one releases nothing.
Status cudnnCreate(Handle* handle) {
  if (Status s = injected("cudnnCreate")) return s;
  *handle = &handleTag;
  return 0;
}
Status cudnnDestroy(Handle) { return injected("cudnnDestroy"); }

const char* cudnnGetErrorString(Status status) {
  switch (status) {
    case 0: return "CUDNN_STATUS_SUCCESS";
    case 1: return "CUDNN_STATUS_NOT_INITIALIZED";
    case 2: return "CUDNN_STATUS_ALLOC_FAILED";
    case 3: return "CUDNN_STATUS_BAD_PARAM";
    case 9: return "CUDNN_STATUS_NOT_SUPPORTED";
    default: return "CUDNN_UNKNOWN_STATUS";
  }
}

// Makes a descriptor whose handle is the address of a fresh one-byte allocation, unique as long as
// it lives. The record starts out blank and has to be filled by the matching setter. On a planted
// failure the caller's pointer is not written.
template <class Record>
Status createIn(const char* entry, std::map<void*, Record>& table, void** d) {
  if (Status s = injected(entry)) return s;
  void* handle = new char;
  table[handle] = Record{};
  *d = handle;
  ++state->counters.descriptorCreates;
  return 0;
}
// An unknown or already destroyed handle gives kBadParam and is neither deleted nor counted.
// Creates and destroys therefore balance exactly when each descriptor was destroyed once. The
// delete goes through char because createIn allocated a char.
template <class Record>
Status destroyIn(std::map<void*, Record>& table, void* d) {
  auto it = table.find(d);
  if (it == table.end()) return kBadParam;
  table.erase(it);
  delete static_cast<char*>(d);
  ++state->counters.descriptorDestroys;
  return 0;
}
// Gives null for an unknown handle, which the callers turn into kBadParam. Since std::map does not
// move its entries, the pointer stays good while other descriptors are created or destroyed.
template <class Record>
Record* recordIn(std::map<void*, Record>& table, void* d) {
  auto it = table.find(d);
  return it == table.end() ? nullptr : &it->second;
}

Status cudnnCreateTensorDescriptor(void** d) { return createIn("cudnnCreateTensorDescriptor", state->tensors, d); }
Status cudnnDestroyTensorDescriptor(void* d) { return destroyIn(state->tensors, d); }
// Strides count elements, not bytes, and each must be positive. Of the data types only 0 is
// accepted, which matches the float access in View.
Status cudnnSetTensor4dDescriptorEx(void* d, int type, int n, int c, int h, int w, int ns, int cs, int hs, int ws) {
  if (Status s = injected("cudnnSetTensor4dDescriptorEx")) return s;
  TensorRecord* t = recordIn(state->tensors, d);
  if (!t || type != 0 || n < 1 || c < 1 || h < 1 || w < 1 || ns < 1 || cs < 1 || hs < 1 || ws < 1) return kBadParam;
  // The next statement replaces the whole record, so the format is saved first and put back.
  const int format = t->format;
  *t = {n, c, h, w, ns, cs, hs, ws, format, type};
  return 0;
}
Status cudnnSetTensor4dDescriptor(void* d, int format, int type, int n, int c, int h, int w) {
  if (Status s = injected("cudnnSetTensor4dDescriptor")) return s;
  if (format != 0) return kBadParam;
  TensorRecord* t = recordIn(state->tensors, d);
  if (!t) return kBadParam;
  t->format = format;
  // Packed strides: for n, c, h, w = 2, 3, 4, 5 they are 60, 20, 5, 1. The call goes through the
  // Ex entry, so it raises that entry's count too and meets failures planted there.
  return cudnnSetTensor4dDescriptorEx(d, type, n, c, h, w, c * h * w, h * w, w, 1);
}

Status cudnnCreatePoolingDescriptor(void** d) { return createIn("cudnnCreatePoolingDescriptor", state->poolings, d); }
Status cudnnDestroyPoolingDescriptor(void* d) { return destroyIn(state->poolings, d); }
Status cudnnSetPooling2dDescriptor(void* d, int mode, int nan, int wh, int ww, int ph, int pw, int sh, int sw) {
  if (Status s = injected("cudnnSetPooling2dDescriptor")) return s;
  PoolingRecord* p = recordIn(state->poolings, d);
  // Mode 0 takes the maximum, 1 the mean over the full window and 2 the mean over the part inside
  // the input, as the pooling entries read them. Zero padding is fine; a stride or window below 1
  // is not.
  if (!p || mode < 0 || mode > 2 || wh < 1 || ww < 1 || ph < 0 || pw < 0 || sh < 1 || sw < 1) return kBadParam;
  *p = {mode, nan, wh, ww, ph, pw, sh, sw};
  // Counts accepted settings only, so a test can tell whether a descriptor was set again or
  // reused.
  ++state->counters.poolingSets;
  return 0;
}

Status cudnnCreateActivationDescriptor(void** d) {
  return createIn("cudnnCreateActivationDescriptor", state->activations, d);
}
Status cudnnDestroyActivationDescriptor(void* d) { return destroyIn(state->activations, d); }
Status cudnnSetActivationDescriptor(void* d, int mode, int nan, double coefficient) {
  if (Status s = injected("cudnnSetActivationDescriptor")) return s;
  ActivationRecord* a = recordIn(state->activations, d);
  // The modes are those of activate: 0 for the logistic function, 1 for clamping at zero, 2 for
  // tanh.
  if (!a || mode < 0 || mode > 2) return kBadParam;
  *a = {mode, nan, coefficient};
  return 0;
}

Status cudnnCreateOpTensorDescriptor(void** d) { return createIn("cudnnCreateOpTensorDescriptor", state->ops, d); }
Status cudnnDestroyOpTensorDescriptor(void* d) { return destroyIn(state->ops, d); }
Status cudnnSetOpTensorDescriptor(void* d, int op, int computeType, int nan) {
  if (Status s = injected("cudnnSetOpTensorDescriptor")) return s;
  OpRecord* o = recordIn(state->ops, d);
  // The operations are read by cudnnOpTensor as 0 sum, 1 product, 2 minimum and 3 maximum.
  if (!o || op < 0 || op > 3) return kBadParam;
  *o = {op, computeType, nan};
  return 0;
}

Status cudnnCreateSpatialTransformerDescriptor(void** d) {
  return createIn("cudnnCreateSpatialTransformerDescriptor", state->samplers, d);
}
Status cudnnDestroySpatialTransformerDescriptor(void* d) { return destroyIn(state->samplers, d); }
Status cudnnSetSpatialTransformerNdDescriptor(void* d, int sampler, int type, int dims, const int* sizes) {
  if (Status s = injected("cudnnSetSpatialTransformerNdDescriptor")) return s;
  SamplerRecord* r = recordIn(state->samplers, d);
  // The dimension count must be 4 before the sizes are read, as four values are then copied from
  // the caller's array.
  if (!r || sampler != 0 || dims != 4) return kBadParam;
  r->sampler = sampler;
  r->type = type;
  // Copied, so the caller's array may go away. The order is n, c, h, w of the output, which
  // cudnnSpatialTfSamplerForward compares with its y descriptor.
  r->sizes.assign(sizes, sizes + dims);
  ++state->counters.samplerSets;
  return 0;
}

Status cudnnCreateFilterDescriptor(void** d) { return createIn("cudnnCreateFilterDescriptor", state->filters, d); }
Status cudnnDestroyFilterDescriptor(void* d) { return destroyIn(state->filters, d); }
Status cudnnSetFilter4dDescriptor(void* d, int type, int format, int k, int c, int h, int w) {
  if (Status s = injected("cudnnSetFilter4dDescriptor")) return s;
  FilterRecord* f = recordIn(state->filters, d);
  // k counts the output channels of a forward convolution and c its input channels;
  // convolutionShapes holds them against the tensors.
  if (!f || format != 0 || k < 1 || c < 1 || h < 1 || w < 1) return kBadParam;
  *f = {type, format, k, c, h, w};
  return 0;
}

Status cudnnCreateConvolutionDescriptor(void** d) {
  return createIn("cudnnCreateConvolutionDescriptor", state->convolutions, d);
}
Status cudnnDestroyConvolutionDescriptor(void* d) { return destroyIn(state->convolutions, d); }
Status cudnnSetConvolution2dDescriptor(void* d, int ph, int pw, int sh, int sw, int dh, int dw, int mode, int type) {
  if (Status s = injected("cudnnSetConvolution2dDescriptor")) return s;
  ConvolutionRecord* c = recordIn(state->convolutions, d);
  // Strides of at least 1 matter beyond validation, as convolutionShapes divides by them.
  if (!c || ph < 0 || pw < 0 || sh < 1 || sw < 1 || dh < 1 || dw < 1) return kBadParam;
  *c = {ph, pw, sh, sw, dh, dw, mode, type};
  ++state->counters.convolutionSets;
  return 0;
}

// ---- cuDNN: computation

struct View {
  TensorRecord t;
  float* p = nullptr;
  // Works for any layout the strides describe. With strides 60, 20, 5, 1, element (1, 2, 3, 4) is
  // at 60 + 40 + 15 + 4 = 119. Bounds are not checked here; view has checked the whole span. The
  // 64-bit products keep large tensors from overflowing int.
  float& at(int n, int c, int h, int w) const {
    return p[int64_t{n} * t.ns + int64_t{c} * t.cs + int64_t{h} * t.hs + int64_t{w} * t.ws];
  }
  // The offset of the last element plus 1, which exceeds the element count when rows are padded: 2
  // rows of 3 with a row stride of 8 reach 8 + 2 + 1 = 11 elements, not 6.
  int64_t span() const {  // elements reached
    return int64_t{t.n - 1} * t.ns + int64_t{t.c - 1} * t.cs + int64_t{t.h - 1} * t.hs + int64_t{t.w - 1} * t.ws + 1;
  }
};

// Joins a descriptor with its data. Fails for an unknown descriptor, for one never set, and for
// data whose full span does not lie in one backed device block, so the loops can index afterwards
// without checks.
bool view(void* d, const void* p, View& v) {
  TensorRecord* t = recordIn(state->tensors, d);
  if (!t || t->n < 1) return false;
  v.t = *t;
  v.p = deviceFloats(p, static_cast<size_t>(View{*t, nullptr}.span()));
  return v.p != nullptr;
}

// The common rule for writing results. With beta 0 the old value must stay out of the sum, because
// memory not yet written may hold a NaN and 0 times NaN is NaN.
float blend(float result, float alpha, float beta, float old) {
  return beta == 0.0f ? alpha * result : alpha * result + beta * old;
}

Status cudnnPoolingForward(Handle, void* pd, const void* alphaP, void* xd, const void* x, const void* betaP, void* yd,
                           void* y) {
  if (Status s = injected("cudnnPoolingForward")) return s;
  PoolingRecord* p = recordIn(state->poolings, pd);
  View in, out;
  // Batch and channels must agree, while the output height and width are taken from the y
  // descriptor as given.
  if (!p || !view(xd, x, in) || !view(yd, y, out) || in.t.n != out.t.n || in.t.c != out.t.c) return kBadParam;
  const float alpha = *static_cast<const float*>(alphaP), beta = *static_cast<const float*>(betaP);
  for (int n = 0; n < out.t.n; ++n)
    for (int c = 0; c < out.t.c; ++c)
      for (int oy = 0; oy < out.t.h; ++oy)
        for (int ox = 0; ox < out.t.w; ++ox) {
          // The window clipped at the input's edges.
          const int y0 = oy * p->strideH - p->padH, x0 = ox * p->strideW - p->padW;
          // With window 3, stride 2, padding 1 and 5 input rows, output row 0 starts at -1 and
          // covers rows 0 and 1; output row 2 starts at 3 and covers rows 3 and 4.
          const int r0 = std::max(0, y0), r1 = std::min(in.t.h, y0 + p->windowH);
          const int s0 = std::max(0, x0), s1 = std::min(in.t.w, x0 + p->windowW);
          float result = 0.0f;
          if (p->mode == 0) {
            // The first value is taken as it is. Starting from 0 would give 0 for a window that
            // holds only negative values.
            bool first = true;
            for (int r = r0; r < r1; ++r)
              for (int s = s0; s < s1; ++s) {
                const float v = in.at(n, c, r, s);
                if (first || v > result) result = v;
                first = false;
              }
          } else {
            double sum = 0;
            for (int r = r0; r < r1; ++r)
              for (int s = s0; s < s1; ++s) sum += in.at(n, c, r, s);
            // A 3 x 3 window at a corner with padding 1 covers 4 cells: mode 1 divides their sum
            // by 9, mode 2 by 4.
            const int count = p->mode == 1 ? p->windowH * p->windowW : (r1 - r0) * (s1 - s0);
            // A window wholly in the padding has a count of 0 in mode 2 and yields 0 instead of
            // dividing by zero.
            result = count > 0 ? static_cast<float>(sum / count) : 0.0f;
          }
          float& o = out.at(n, c, oy, ox);
          o = blend(result, alpha, beta, o);
        }
  return 0;
}

// The gradient of mean pooling: each output gradient is split evenly over the input cells its
// window covers, and overlapping windows add up. Maximum pooling is refused. The x and y data are
// not used in the result, yet they must be valid device ranges.
Status cudnnPoolingBackward(Handle, void* pd, const void* alphaP, void* yd, const void* y, void* dyd, const void* dy,
                            void* xd, const void* x, const void* betaP, void* dxd, void* dx) {
  if (Status s = injected("cudnnPoolingBackward")) return s;
  PoolingRecord* p = recordIn(state->poolings, pd);
  View vy, vdy, vx, vdx;
  if (!p || p->mode == 0 || !view(yd, y, vy) || !view(dyd, dy, vdy) || !view(xd, x, vx) || !view(dxd, dx, vdx))
    return kBadParam;
  const double alpha = *static_cast<const float*>(alphaP);
  const float beta = *static_cast<const float*>(betaP);
  // Contributions gather here in double, packed regardless of the strides of dx. The old dx stays
  // untouched until the last loop, where beta applies to it once.
  std::vector<double> acc(static_cast<size_t>(vdx.t.n) * vdx.t.c * vdx.t.h * vdx.t.w, 0.0);
  auto index = [&](int n, int c, int h, int w) {
    return ((static_cast<size_t>(n) * vdx.t.c + c) * vdx.t.h + h) * vdx.t.w + w;
  };
  for (int n = 0; n < vdy.t.n; ++n)
    for (int c = 0; c < vdy.t.c; ++c)
      for (int oy = 0; oy < vdy.t.h; ++oy)
        for (int ox = 0; ox < vdy.t.w; ++ox) {
          const int y0 = oy * p->strideH - p->padH, x0 = ox * p->strideW - p->padW;
          const int r0 = std::max(0, y0), r1 = std::min(vdx.t.h, y0 + p->windowH);
          const int s0 = std::max(0, x0), s1 = std::min(vdx.t.w, x0 + p->windowW);
          const int count = p->mode == 1 ? p->windowH * p->windowW : (r1 - r0) * (s1 - s0);
          // A window without cells inside the input has nothing to receive its share, and the
          // division below needs a positive count.
          if (count <= 0) continue;
          // The divisor matches the forward pass. A gradient of 9 under a 3 x 3 window in mode 1
          // gives 1 to each covered cell; in mode 2 at a corner with 4 cells it gives 2.25 to
          // each.
          const double share = alpha * vdy.at(n, c, oy, ox) / count;
          for (int r = r0; r < r1; ++r)
            for (int s = s0; s < s1; ++s) acc[index(n, c, r, s)] += share;
        }
  for (int n = 0; n < vdx.t.n; ++n)
    for (int c = 0; c < vdx.t.c; ++c)
      for (int h = 0; h < vdx.t.h; ++h)
        for (int w = 0; w < vdx.t.w; ++w) {
          float& o = vdx.at(n, c, h, w);
          // Alpha is already part of each share, so it is 1 here; passing it again would apply it
          // twice.
          o = blend(static_cast<float>(acc[index(n, c, h, w)]), 1.0f, beta, o);
        }
  return 0;
}

float activate(int mode, float x) {
  switch (mode) {
    case 0: {
      const float e = std::exp(-x);
      // For a very negative x the exponential becomes infinite and the quotient a clean 0. For x =
      // 0 it is 1 / (1 + 1) = 0.5.
      return static_cast<float>(1.0 / (static_cast<double>(e) + 1.0));
    }
    // The comparison is false for NaN, so a NaN input is passed on instead of becoming 0.
    case 1: return x < 0 ? 0.0f : x;
    default: return std::tanh(x);
  }
}

Status cudnnActivationForward(Handle, void* ad, const void* alphaP, void* xd, const void* x, const void* betaP,
                              void* yd, void* y) {
  if (Status s = injected("cudnnActivationForward")) return s;
  ActivationRecord* a = recordIn(state->activations, ad);
  View vx, vy;
  if (!a || a->mode < 0 || !view(xd, x, vx) || !view(yd, y, vy)) return kBadParam;
  // Sizes must match in all four dimensions, but the strides may differ, so input and output can
  // have different layouts.
  if (vx.t.n != vy.t.n || vx.t.c != vy.t.c || vx.t.h != vy.t.h || vx.t.w != vy.t.w) return kBadParam;
  const float alpha = *static_cast<const float*>(alphaP), beta = *static_cast<const float*>(betaP);
  for (int n = 0; n < vx.t.n; ++n)
    for (int c = 0; c < vx.t.c; ++c)
      for (int h = 0; h < vx.t.h; ++h)
        for (int w = 0; w < vx.t.w; ++w) {
          const float v = vx.at(n, c, h, w);
          float& o = vy.at(n, c, h, w);
          o = blend(activate(a->mode, v), alpha, beta, o);
        }
  return 0;
}

// Normalizes over the channels separately for each n, h and w. Other algorithm or mode numbers
// than 1 are refused.
Status cudnnSoftmaxForward(Handle, int algorithm, int mode, const void* alphaP, void* xd, const void* x,
                           const void* betaP, void* yd, void* y) {
  if (Status s = injected("cudnnSoftmaxForward")) return s;
  View vx, vy;
  if (algorithm != 1 || mode != 1 || !view(xd, x, vx) || !view(yd, y, vy)) return kBadParam;
  const float alpha = *static_cast<const float*>(alphaP), beta = *static_cast<const float*>(betaP);
  std::vector<float> e(static_cast<size_t>(vx.t.c));
  for (int n = 0; n < vx.t.n; ++n)
    for (int h = 0; h < vx.t.h; ++h)
      for (int w = 0; w < vx.t.w; ++w) {
        // Subtracting the largest channel value makes the largest exponential 1 and prevents
        // overflow. Two channels of 1000 give 1 and 1, hence 0.5 each, where exp(1000) would be
        // infinite. The quotients are the same as without the shift.
        float top = vx.at(n, 0, h, w);
        for (int c = 1; c < vx.t.c; ++c) top = std::max(top, vx.at(n, c, h, w));
        float sum = 0.0f;
        for (int c = 0; c < vx.t.c; ++c) {
          // All exponentials of a pixel are stored before its first output is written, so x and y
          // may be the same tensor.
          e[static_cast<size_t>(c)] = static_cast<float>(std::exp(static_cast<double>(vx.at(n, c, h, w) - top)));
          sum += e[static_cast<size_t>(c)];
        }
        for (int c = 0; c < vx.t.c; ++c) {
          float& o = vy.at(n, c, h, w);
          o = blend(e[static_cast<size_t>(c)] / sum, alpha, beta, o);
        }
      }
  return 0;
}

// B (and A for add-tensor) may have dimensions of 1 that broadcast.
float broadcastAt(const View& v, int n, int c, int h, int w) {
  // A dimension of size 1 is read at index 0 whatever the output index, which repeats its single
  // value along that dimension.
  return v.at(v.t.n == 1 ? 0 : n, v.t.c == 1 ? 0 : c, v.t.h == 1 ? 0 : h, v.t.w == 1 ? 0 : w);
}
// Works in one direction: 1 x 3 x 1 x 1 fits 2 x 3 x 4 x 5, but a first tensor that is larger than
// the second in some dimension does not.
bool broadcasts(const TensorRecord& b, const TensorRecord& c) {
  return (b.n == c.n || b.n == 1) && (b.c == c.c || b.c == 1) && (b.h == c.h || b.h == 1) && (b.w == c.w || b.w == 1);
}

Status cudnnOpTensor(Handle, void* od, const void* a1P, void* ad, const void* a, const void* a2P, void* bd,
                     const void* b, const void* betaP, void* cd, void* c) {
  if (Status s = injected("cudnnOpTensor")) return s;
  OpRecord* op = recordIn(state->ops, od);
  View va, vb, vc;
  if (!op || !view(ad, a, va) || !view(bd, b, vb) || !view(cd, c, vc)) return kBadParam;
  // A must have exactly the size of C; only B may broadcast.
  if (va.t.n != vc.t.n || va.t.c != vc.t.c || va.t.h != vc.t.h || va.t.w != vc.t.w || !broadcasts(vb.t, vc.t))
    return kBadParam;
  const float a1 = *static_cast<const float*>(a1P), a2 = *static_cast<const float*>(a2P);
  const float beta = *static_cast<const float*>(betaP);
  for (int n = 0; n < vc.t.n; ++n)
    for (int k = 0; k < vc.t.c; ++k)
      for (int h = 0; h < vc.t.h; ++h)
        for (int w = 0; w < vc.t.w; ++w) {
          // The factors scale the operands before the operation. With factors 2 and 3 on values 4
          // and 5, the sum is 8 + 15 = 23 and the product 8 * 15 = 120.
          const float x = a1 * va.at(n, k, h, w), y = a2 * broadcastAt(vb, n, k, h, w);
          float r = 0;
          switch (op->op) {
            case 0: r = x + y; break;
            case 1: r = x * y; break;
            // std::min and std::max compare with <, so with a NaN the result would depend on the
            // operand order. The explicit test makes a NaN on either side come through.
            case 2: r = std::isnan(x) || std::isnan(y) ? NAN : std::min(x, y); break;
            default: r = std::isnan(x) || std::isnan(y) ? NAN : std::max(x, y); break;
          }
          float& o = vc.at(n, k, h, w);
          o = beta == 0.0f ? r : r + beta * o;
        }
  return 0;
}

// Adds into C in place as alpha * A + beta * C. A may broadcast, so one value per channel can be
// added to every pixel; with beta 0 the old C is ignored and A is spread over it.
Status cudnnAddTensor(Handle, const void* alphaP, void* ad, const void* a, const void* betaP, void* cd, void* c) {
  if (Status s = injected("cudnnAddTensor")) return s;
  View va, vc;
  if (!view(ad, a, va) || !view(cd, c, vc) || !broadcasts(va.t, vc.t)) return kBadParam;
  const float alpha = *static_cast<const float*>(alphaP), beta = *static_cast<const float*>(betaP);
  for (int n = 0; n < vc.t.n; ++n)
    for (int k = 0; k < vc.t.c; ++k)
      for (int h = 0; h < vc.t.h; ++h)
        for (int w = 0; w < vc.t.w; ++w) {
          float& o = vc.at(n, k, h, w);
          o = blend(broadcastAt(va, n, k, h, w), alpha, beta, o);
        }
  return 0;
}

Status cudnnSpatialTfSamplerForward(Handle, void* sd, const void* alphaP, void* xd, const void* x, const void* grid,
                                    const void* betaP, void* yd, void* y) {
  if (Status s = injected("cudnnSpatialTfSamplerForward")) return s;
  SamplerRecord* r = recordIn(state->samplers, sd);
  View vx, vy;
  if (!r || !view(xd, x, vx) || !view(yd, y, vy)) return kBadParam;
  // The output must have the sizes set in the sampler descriptor. Batch and channels carry over
  // from the input, whose height and width may differ from the output's.
  if (r->sizes != std::vector<int>{vy.t.n, vy.t.c, vy.t.h, vy.t.w} || vx.t.n != vy.t.n || vx.t.c != vy.t.c)
    return kBadParam;
  // The grid has no descriptor: it is packed, with one (x, y) pair for each output pixel of each
  // batch entry, shared by all channels.
  const float* g = deviceFloats(grid, static_cast<size_t>(vy.t.n) * vy.t.h * vy.t.w * 2);
  if (!g) return kBadParam;
  const float alpha = *static_cast<const float*>(alphaP), beta = *static_cast<const float*>(betaP);
  // Grid (x, y) in -1 .. 1 spans the input's first to last pixel centre;
  // samples outside the input read 0.
  auto sample = [&](int n, int c, int iy, int ix) {
    return iy < 0 || ix < 0 || iy >= vx.t.h || ix >= vx.t.w ? 0.0 : static_cast<double>(vx.at(n, c, iy, ix));
  };
  for (int n = 0; n < vy.t.n; ++n)
    for (int oy = 0; oy < vy.t.h; ++oy)
      for (int ox = 0; ox < vy.t.w; ++ox) {
        const float* p = g + ((static_cast<size_t>(n) * vy.t.h + oy) * vy.t.w + ox) * 2;
        // For an input 5 wide, -1 maps to 0, 0 to 2 and 1 to 4.
        const double sx = (static_cast<double>(p[0]) + 1.0) * (vx.t.w - 1) / 2.0;
        const double sy = (static_cast<double>(p[1]) + 1.0) * (vx.t.h - 1) / 2.0;
        // Floor and not truncation, for positions left of or above the input: -0.25 gives pixel -1
        // with a fraction of 0.75, so pixel 0 weighs 0.75 and the zero outside 0.25.
        const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
        const double fx = sx - x0, fy = sy - y0;
        for (int c = 0; c < vy.t.c; ++c) {
          const double v = (1 - fy) * ((1 - fx) * sample(n, c, y0, x0) + fx * sample(n, c, y0, x0 + 1)) +
                           fy * ((1 - fx) * sample(n, c, y0 + 1, x0) + fx * sample(n, c, y0 + 1, x0 + 1));
          float& o = vy.at(n, c, oy, ox);
          o = blend(static_cast<float>(v), alpha, beta, o);
        }
      }
  return 0;
}

// ---- convolution

bool convolutionShapes(void* xd, void* wd, void* cd, void* yd, TensorRecord& x, FilterRecord& f,
                       ConvolutionRecord& c, TensorRecord& y) {
  TensorRecord* tx = recordIn(state->tensors, xd);
  FilterRecord* tf = recordIn(state->filters, wd);
  ConvolutionRecord* tc = recordIn(state->convolutions, cd);
  TensorRecord* ty = recordIn(state->tensors, yd);
  // A convolution descriptor created but never set has to be refused before the divisions by its
  // strides below.
  if (!tx || !tf || !tc || !ty || tc->strideH < 1) return false;
  // The callers get copies, so their loops do not depend on the maps.
  x = *tx, f = *tf, c = *tc, y = *ty;
  // The forward output size cuDNN requires of the y descriptor.
  const int spanH = c.dilationH * (f.h - 1) + 1, spanW = c.dilationW * (f.w - 1) + 1;
  // The distance the filter can travel. For 64 rows, a filter of 3, padding 1 and dilation 1 it is
  // 64 + 2 - 3 = 63, and with stride 2 the output has 63 / 2 + 1 = 32 rows.
  const int roomH = x.h + 2 * c.padH - spanH, roomW = x.w + 2 * c.padW - spanW;
  // The test for a negative distance must come before the division: -1 / 2 truncates to 0 and
  // would pass for an output of size 1.
  return f.c == x.c && f.k == y.c && x.n == y.n && roomH >= 0 && roomW >= 0 && roomH / c.strideH + 1 == y.h &&
         roomW / c.strideW + 1 == y.w;
}

// Follows from the elements of the forward input: 1 x 3 x 4 x 5 at 4 bytes per element needs 240
// bytes. Queries and computations both use it, so they agree as long as workspacePerElement stays
// the same in between.
size_t workspaceFor(const TensorRecord& x) {
  return static_cast<size_t>(x.n) * x.c * x.h * x.w * state->workspacePerElement;
}

// The queries of both passes, given the forward pass's x, w, convolution
// and y descriptors (dx, w, convolution, dy for backward data).
Status queryShapes(const char* entry, void* xd, void* wd, void* cd, void* yd, TensorRecord& x, bool counted) {
  if (Status s = injected(entry)) return s;
  // Counted before the shapes are checked: a query with bad shapes counts, one stopped by a
  // planted failure does not.
  if (counted) ++state->counters.algorithmQueries;
  TensorRecord y;
  FilterRecord f;
  ConvolutionRecord c;
  return convolutionShapes(xd, wd, cd, yd, x, f, c, y) ? 0 : kBadParam;
}

Status legacyAlgorithm(const char* entry, void* xd, void* wd, void* cd, void* yd, int preference, int* algorithm) {
  TensorRecord x;
  if (Status s = queryShapes(entry, xd, wd, cd, yd, x, true)) return s;
  if (preference != 1) return kBadParam;
  *algorithm = 1;
  return 0;
}

// Forward: an unsupported answer first, then algorithm 2; backward data:
// algorithm 0.
Status algorithmList(const char* entry, bool forward, void* xd, void* wd, void* cd, void* yd, int requested,
                     int* returned, AlgorithmAnswer* answers) {
  TensorRecord x;
  if (Status s = queryShapes(entry, xd, wd, cd, yd, x, true)) return s;
  // The caller must offer room for two answers even for backward data, which writes one; forward
  // writes both.
  if (requested < 2) return kBadParam;
  int n = 0;
  // The refused answer carries a status of its own while the call itself returns 0, so a caller
  // has to test each answer and cannot simply take the first.
  if (forward) answers[n++] = {6, kNotSupported, -1.0f, 0, 0, 0, {}};
  answers[n++] = {forward ? 2 : 0, 0, 0.5f, workspaceFor(x), 0, 0, {}};
  *returned = n;
  return 0;
}

Status workspaceSize(const char* entry, void* xd, void* wd, void* cd, void* yd, size_t* bytes) {
  TensorRecord x;
  // Not counted as an algorithm query, so asking for the size leaves algorithmQueries alone.
  if (Status s = queryShapes(entry, xd, wd, cd, yd, x, false)) return s;
  *bytes = workspaceFor(x);
  return 0;
}

Status cudnnGetConvolutionForwardAlgorithm(Handle, void* xd, void* wd, void* cd, void* yd, int preference, size_t,
                                           int* algorithm) {
  return legacyAlgorithm("cudnnGetConvolutionForwardAlgorithm", xd, wd, cd, yd, preference, algorithm);
}

Status cudnnGetConvolutionForwardAlgorithm_v7(Handle, void* xd, void* wd, void* cd, void* yd, int requested,
                                              int* returned, AlgorithmAnswer* answers) {
  return algorithmList("cudnnGetConvolutionForwardAlgorithm_v7", true, xd, wd, cd, yd, requested, returned, answers);
}

Status cudnnGetConvolutionForwardWorkspaceSize(Handle, void* xd, void* wd, void* cd, void* yd, int, size_t* bytes) {
  return workspaceSize("cudnnGetConvolutionForwardWorkspaceSize", xd, wd, cd, yd, bytes);
}

Status cudnnGetConvolutionBackwardDataAlgorithm(Handle, void* wd, void* dyd, void* cd, void* dxd, int preference,
                                                size_t, int* algorithm) {
  // Backward data is checked as the forward pass it reverses: dx takes the place of x and dy that
  // of y. The other two backward queries swap their arguments the same way.
  return legacyAlgorithm("cudnnGetConvolutionBackwardDataAlgorithm", dxd, wd, cd, dyd, preference, algorithm);
}

Status cudnnGetConvolutionBackwardDataAlgorithm_v7(Handle, void* wd, void* dyd, void* cd, void* dxd, int requested,
                                                   int* returned, AlgorithmAnswer* answers) {
  return algorithmList("cudnnGetConvolutionBackwardDataAlgorithm_v7", false, dxd, wd, cd, dyd, requested, returned,
                       answers);
}

Status cudnnGetConvolutionBackwardDataWorkspaceSize(Handle, void* wd, void* dyd, void* cd, void* dxd, int,
                                                    size_t* bytes) {
  return workspaceSize("cudnnGetConvolutionBackwardDataWorkspaceSize", dxd, wd, cd, dyd, bytes);
}

// A need of 0 accepts a null workspace. Otherwise the stated size must suffice and the needed
// bytes must really lie in one backed device block.
bool workspaceFits(const TensorRecord& x, void* workspace, size_t bytes) {
  const size_t need = workspaceFor(x);
  return bytes >= need && (need == 0 || deviceBytes(workspace, need) != nullptr);
}

Status cudnnConvolutionForward(Handle, const void* alphaP, void* xd, const void* xp, void* wd, const void* wp, void* cd,
                               int algorithm, void* workspace, size_t workspaceBytes, const void* betaP, void* yd,
                               void* yp) {
  if (Status s = injected("cudnnConvolutionForward")) return s;
  TensorRecord tx, ty;
  FilterRecord f;
  ConvolutionRecord c;
  if (!convolutionShapes(xd, wd, cd, yd, tx, f, c, ty) || !workspaceFits(tx, workspace, workspaceBytes)) return kBadParam;
  View x, y;
  // The filter is read as packed k, c, h, w and its whole length must lie in one block.
  const float* w = deviceFloats(wp, static_cast<size_t>(f.k) * f.c * f.h * f.w);
  if (!view(xd, xp, x) || !view(yd, yp, y) || !w) return kBadParam;
  // Raised only after all checks have passed, so a refused convolution leaves the count and the
  // two records below as they were.
  ++state->counters.convolutions;
  state->lastConvolution = c;
  state->lastAlgorithm = algorithm;
  const float alpha = *static_cast<const float*>(alphaP), beta = *static_cast<const float*>(betaP);
  for (int n = 0; n < y.t.n; ++n)
    for (int k = 0; k < y.t.c; ++k)
      for (int oy = 0; oy < y.t.h; ++oy)
        for (int ox = 0; ox < y.t.w; ++ox) {
          double sum = 0;
          for (int ch = 0; ch < f.c; ++ch)
            for (int i = 0; i < f.h; ++i)
              for (int j = 0; j < f.w; ++j) {
                // The filter is applied without flipping. With padding 1, stride 1 and dilation 2,
                // output row 0 meets input row -1 for i = 0 and row 1 for i = 1.
                const int iy = oy * c.strideH - c.padH + i * c.dilationH, ix = ox * c.strideW - c.padW + j * c.dilationW;
                // Padding counts as zero, so positions outside the input add nothing to the sum.
                if (iy < 0 || ix < 0 || iy >= x.t.h || ix >= x.t.w) continue;
                sum += static_cast<double>(x.at(n, ch, iy, ix)) *
                       w[((static_cast<size_t>(k) * f.c + ch) * f.h + i) * f.w + j];
              }
          float& o = y.at(n, k, oy, ox);
          o = blend(static_cast<float>(sum), alpha, beta, o);
        }
  return 0;
}

// The transpose of the forward convolution: each dy value is multiplied by the filter and spread
// over the dx positions that the forward pass would have read for it. The filter's k goes with the
// channels of dy and its c with those of dx.
Status cudnnConvolutionBackwardData(Handle, const void* alphaP, void* wd, const void* wp, void* dyd, const void* dyp,
                                    void* cd, int algorithm, void* workspace, size_t workspaceBytes,
                                    const void* betaP, void* dxd, void* dxp) {
  if (Status s = injected("cudnnConvolutionBackwardData")) return s;
  TensorRecord tx, ty;
  FilterRecord f;
  ConvolutionRecord c;
  if (!convolutionShapes(dxd, wd, cd, dyd, tx, f, c, ty) || !workspaceFits(tx, workspace, workspaceBytes))
    return kBadParam;
  View dx, dy;
  const float* w = deviceFloats(wp, static_cast<size_t>(f.k) * f.c * f.h * f.w);
  if (!view(dxd, dxp, dx) || !view(dyd, dyp, dy) || !w) return kBadParam;
  ++state->counters.convolutions;
  state->lastConvolution = c;
  state->lastAlgorithm = algorithm;
  // One dx cell gets contributions from several dy values, so sums are completed here before alpha
  // and beta apply.
  std::vector<double> acc(static_cast<size_t>(dx.t.n) * dx.t.c * dx.t.h * dx.t.w, 0.0);
  for (int n = 0; n < dy.t.n; ++n)
    for (int k = 0; k < dy.t.c; ++k)
      for (int oy = 0; oy < dy.t.h; ++oy)
        for (int ox = 0; ox < dy.t.w; ++ox) {
          const double v = dy.at(n, k, oy, ox);
          for (int ch = 0; ch < f.c; ++ch)
            for (int i = 0; i < f.h; ++i)
              for (int j = 0; j < f.w; ++j) {
                const int iy = oy * c.strideH - c.padH + i * c.dilationH, ix = ox * c.strideW - c.padW + j * c.dilationW;
                // Parts that fall into the padding are dropped, as the forward pass read zeros
                // there.
                if (iy < 0 || ix < 0 || iy >= dx.t.h || ix >= dx.t.w) continue;
                acc[((static_cast<size_t>(n) * dx.t.c + ch) * dx.t.h + iy) * dx.t.w + ix] +=
                    v * w[((static_cast<size_t>(k) * f.c + ch) * f.h + i) * f.w + j];
              }
        }
  const float alpha = *static_cast<const float*>(alphaP), beta = *static_cast<const float*>(betaP);
  for (int n = 0; n < dx.t.n; ++n)
    for (int ch = 0; ch < dx.t.c; ++ch)
      for (int h = 0; h < dx.t.h; ++h)
        for (int w2 = 0; w2 < dx.t.w; ++w2) {
          float& o = dx.at(n, ch, h, w2);
          // Alpha enters once here, on the finished sum, unlike the pooling gradient, which puts
          // it into each share.
          o = blend(static_cast<float>(acc[((static_cast<size_t>(n) * dx.t.c + ch) * dx.t.h + h) * dx.t.w + w2]),
                    alpha, beta, o);
        }
  return 0;
}

// ---- cuBLAS

int blasTag;

Status cublasCreate_v2(Handle* handle) {
  if (Status s = injected("cublasCreate_v2")) return s;
  *handle = &blasTag;
  return 0;
}
Status cublasDestroy_v2(Handle) { return injected("cublasDestroy_v2"); }

// Computes C = alpha * op(A) * op(B) + beta * C on column-major device memory. Any nonzero
// transpose flag means transposed.
Status cublasSgemm_v2(Handle, int transa, int transb, int m, int n, int k, const float* alpha, const float* a, int lda,
                      const float* b, int ldb, const float* beta, float* c, int ldc) {
  if (Status s = injected("cublasSgemm_v2")) return s;
  constexpr Status kInvalid = 7;
  if (m < 0 || n < 0 || k < 0 || ldc < std::max(1, m)) return kInvalid;
  // A leading dimension must cover the rows as stored: m for A as it stands, k when it is
  // transposed.
  if (lda < std::max(1, transa ? k : m) || ldb < std::max(1, transb ? n : k)) return kInvalid;
  // Column-major: op(A) is m x k, op(B) k x n, C m x n.
  const size_t aCount = static_cast<size_t>(lda) * (transa ? m : k), bCount = static_cast<size_t>(ldb) * (transb ? k : n);
  // With k = 0 the matrices A and B are not read and may be null. The sums are then 0, which
  // leaves beta * C.
  const float* va = k > 0 && m > 0 ? deviceFloats(a, aCount) : nullptr;
  const float* vb = k > 0 && n > 0 ? deviceFloats(b, bCount) : nullptr;
  float* vc = deviceFloats(c, static_cast<size_t>(ldc) * n);
  if ((k > 0 && m > 0 && !va) || (k > 0 && n > 0 && !vb) || (n > 0 && !vc)) return kInvalid;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double sum = 0;
      for (int l = 0; l < k; ++l) {
        // Stored entry (r, c) is at r + c * lda. Entry (i, l) of op(A) is therefore at i + l *
        // lda, or at l + i * lda when A is transposed.
        const float x = transa ? va[l + static_cast<size_t>(i) * lda] : va[i + static_cast<size_t>(l) * lda];
        const float y = transb ? vb[j + static_cast<size_t>(l) * ldb] : vb[l + static_cast<size_t>(j) * ldb];
        sum += static_cast<double>(x) * y;
      }
      float& o = vc[i + static_cast<size_t>(j) * ldc];
      o = blend(static_cast<float>(sum), *alpha, *beta, o);
    }
  return 0;
}

}  // namespace fk

namespace {

// Looks an entry up by name alone and ignores the library. Names a test has put in missing give
// null, as if the installed library lacked that entry, and so do unknown names.
void* resolveFake(tessel::cuda::Library, const char* name) {
  using namespace tessel::cuda;
  if (state->missing.count(name)) return nullptr;
  struct Named {
    const char* name;
    void* address;
  };
  // Built from the same entry list the accelerator's side declares. The cast to the declared
  // signature stops compilation when a fake function is absent or its parameters differ.
  static const Named table[] = {
#define FAKE_CUDA_ENTRY(lib, ret, name, params, args) {#name, reinterpret_cast<void*>(static_cast<ret(*) params>(&fk::name))},
      TESSEL_CUDA_ENTRIES(FAKE_CUDA_ENTRY)
#undef FAKE_CUDA_ENTRY
  };
  for (const Named& n : table)
    if (std::strcmp(n.name, name) == 0) return n.address;
  return nullptr;
}

void* resolveNothing(tessel::cuda::Library, const char*) { return nullptr; }

}  // namespace

// Starts a test with fresh counters, planted failures and settings, on the given devices, while
// keeping what earlier objects may still refer to.
void install(std::vector<Device> devices) {
  // Blocks of an earlier test stay tagged: tensors may still hold them.
  std::map<uintptr_t, Fake::Block> blocks = std::move(state->blocks);
  // Descriptor records are carried over as well, since a later destroy of an old handle would
  // otherwise end in kBadParam and leave its allocation behind.
  std::map<void*, TensorRecord> tensors = std::move(state->tensors);
  auto poolings = std::move(state->poolings);
  auto activations = std::move(state->activations);
  auto ops = std::move(state->ops);
  auto samplers = std::move(state->samplers);
  auto filters = std::move(state->filters);
  auto convolutions = std::move(state->convolutions);
  // The address counter goes on from its old value, so a new unbacked block cannot get the address
  // of one carried over.
  const uintptr_t next = state->nextUnbacked;
  *state = Fake{};
  state->blocks = std::move(blocks);
  state->tensors = std::move(tensors);
  state->poolings = std::move(poolings);
  state->activations = std::move(activations);
  state->ops = std::move(ops);
  state->samplers = std::move(samplers);
  state->filters = std::move(filters);
  state->convolutions = std::move(convolutions);
  state->nextUnbacked = next;
  state->devices = std::move(devices);
  tessel::cuda::setEntryResolver(&resolveFake);
}

// Makes every lookup give null, as on a machine without CUDA. The state is left alone, so blocks
// and counters can still be inspected.
void installNothing() { tessel::cuda::setEntryResolver(&resolveNothing); }

}  // namespace fakecuda
