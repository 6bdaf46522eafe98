// A back end whose buffers live in host memory and which overrides only
// what every back end must: the name and the four plain transfers.  It
// records the byte count and host address of every transfer.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "tessel/native/core/Accelerator.h"

namespace graphtest {

class FakeAccelerator : public tessel::Accelerator {
 public:
  struct Transfer {
    bool download;
    const void* host;
    size_t bytes;
  };

  const char* getName() const override { return "fake"; }
  tessel::AcceleratorBuffer alloc(const tessel::Tensor*, size_t bytes) override {
    buffers_[next_] = std::vector<unsigned char>(bytes);
    return next_++;
  }
  void free(tessel::AcceleratorBuffer b) override { buffers_.erase(b); }
  void download(void* dst, tessel::AcceleratorBuffer src, size_t bytes) override {
    transfers.push_back({true, dst, bytes});
    std::memcpy(dst, buffers_.at(src).data(), bytes);
  }
  void upload(tessel::AcceleratorBuffer dst, const void* src, size_t bytes) override {
    transfers.push_back({false, src, bytes});
    std::memcpy(buffers_.at(dst).data(), src, bytes);
  }

  std::vector<unsigned char>& bytes(tessel::AcceleratorBuffer b) { return buffers_.at(b); }
  std::vector<Transfer> transfers;

 private:
  std::map<tessel::AcceleratorBuffer, std::vector<unsigned char>> buffers_;
  tessel::AcceleratorBuffer next_ = 1;
};

}  // namespace graphtest
