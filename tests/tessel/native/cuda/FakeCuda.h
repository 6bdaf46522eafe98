// An in-process stand-in for the CUDA runtime, cuDNN and cuBLAS, written
// for the tests: the back end's entry slots are pointed at it with
// install().  It computes on the processor, in float NCHW loops following
// the libraries' documented semantics (sums in double, rounded once), and
// checks what the real libraries check: device memory is tagged host
// blocks, so a host address passed as a device one, or a copy of the
// wrong kind, fails as the runtime would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fakecuda {

struct Device {
  std::string name;
  int major = 7, minor = 5, pciBus = 0, pciDevice = 0;
};

struct TensorRecord {
  int n = 0, c = 0, h = 0, w = 0, ns = 0, cs = 0, hs = 0, ws = 0;
  int format = -1, type = -1;
};
struct PoolingRecord {
  int mode = -1, nan = -1, windowH = 0, windowW = 0, padH = 0, padW = 0, strideH = 0, strideW = 0;
};
struct ActivationRecord {
  int mode = -1, nan = -1;
  double coefficient = 0;
};
struct OpRecord {
  int op = -1, computeType = -1, nan = -1;
};
struct SamplerRecord {
  int sampler = -1, type = -1;
  std::vector<int> sizes;
};
struct FilterRecord {
  int type = -1, format = -1, k = 0, c = 0, h = 0, w = 0;
};
struct ConvolutionRecord {
  int padH = 0, padW = 0, strideH = 0, strideW = 0, dilationH = 0, dilationW = 0, mode = -1, computeType = -1;
};

struct Counters {
  int64_t mallocs = 0, frees = 0, descriptorCreates = 0, descriptorDestroys = 0, samplerSets = 0, poolingSets = 0,
          convolutionSets = 0, algorithmQueries = 0, convolutions = 0, memcpy2d = 0;
};

struct Fake {
  std::vector<Device> devices;
  // Allocations of at least this many bytes get an address range with no
  // memory behind it (copies to it fail).
  size_t unbackedFrom = size_t{64} << 20;
  // Entry points reported missing; everything else is answered.
  std::set<std::string> missing;
  // Injected statuses: entry name -> (call number from 1, 0 = every call).
  std::map<std::string, std::map<int64_t, int>> failures;
  std::map<std::string, int64_t> calls;
  int lastError = 0;
  size_t workspacePerElement = 4;
  Counters counters;
  int currentDevice = -1;
  unsigned deviceFlags = 0;

  // What the layers set, by descriptor.
  std::map<void*, TensorRecord> tensors;
  std::map<void*, PoolingRecord> poolings;
  std::map<void*, ActivationRecord> activations;
  std::map<void*, OpRecord> ops;
  std::map<void*, SamplerRecord> samplers;
  std::map<void*, FilterRecord> filters;
  std::map<void*, ConvolutionRecord> convolutions;
  ConvolutionRecord lastConvolution;  // of the last convolution run
  int lastAlgorithm = -1;

  struct Block {
    size_t size = 0;
    std::unique_ptr<unsigned char[]> bytes;  // null: unbacked
  };
  std::map<uintptr_t, Block> blocks;
  uintptr_t nextUnbacked = uintptr_t{1} << 44;

  void failAt(const std::string& entry, int status, int64_t callNumber = 0) { failures[entry][callNumber] = status; }
  // The live device bytes (allocated and not freed), backed or not.
  size_t liveBytes() const;
  bool isDevice(const void* address) const;
};

// The fake's state (one per process).
Fake& fake();
// Clears the state, sets `devices` and points the entry slots at the fake.
void install(std::vector<Device> devices = {{"Fake GPU", 7, 5, 1, 0}});
// Points the entry slots at nothing: every entry point missing.
void installNothing();

// Host <-> fake device copies for tests (through the fake's own checks).
std::vector<float> readDevice(const void* address, size_t count);

}  // namespace fakecuda
