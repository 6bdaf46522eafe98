// An accelerator whose buffers live in CPU memory and which records every
// call, for the tests of the data blocks' transfer rules.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessel/native/core/Accelerator.h"

namespace coretest {

// Each buffer is a byte vector found by its handle. Every overridden operation except getName
// first notes itself in the log, so mocks sharing one log show the order of calls across devices.
class MockAccelerator : public tessel::Accelerator {
 public:
  // `log` (optional, shared between mocks) receives "<name>:<operation>".
  explicit MockAccelerator(std::string name = "mock", std::shared_ptr<std::vector<std::string>> log = nullptr)
      : name_(std::move(name)), log_(log ? std::move(log) : std::make_shared<std::vector<std::string>>()) {}

  const char* getName() const override { return name_.c_str(); }

  // Handles count up from 1 and are not reused, so a stale handle cannot reach a newer buffer. New
  // buffers start zeroed.
  tessel::AcceleratorBuffer alloc(const tessel::Tensor*, size_t bytes) override {
    note("alloc");
    ++allocs;
    buffers_[next_] = std::vector<unsigned char>(bytes);
    return next_++;
  }
  // Freeing an unknown handle erases nothing but is still logged and counted; compare frees with
  // liveBuffers to notice it.
  void free(tessel::AcceleratorBuffer b) override {
    note("free");
    ++frees;
    buffers_.erase(b);
  }
  // An unknown or freed handle makes at() throw std::out_of_range, after the call has been logged
  // and counted. The byte count must fit the allocation.
  void download(void* dst, tessel::AcceleratorBuffer src, size_t bytes) override {
    note("download");
    ++downloads;
    std::memcpy(dst, buffers_.at(src).data(), bytes);
  }
  void upload(tessel::AcceleratorBuffer dst, const void* src, size_t bytes) override {
    note("upload");
    ++uploads;
    std::memcpy(buffers_.at(dst).data(), src, bytes);
  }
  // Unless `useBaseConversion`, converted transfers are counted and copy the
  // bytes unchanged.
  void downloadConverted(void* dst, tessel::AcceleratorBuffer src, size_t bytes, uint8_t layout,
                         const tessel::Tensor* owner) override {
    // On this path neither the converted counter nor lastLayout changes here; only what the base
    // class calls back into this object gets recorded.
    if (useBaseConversion) return Accelerator::downloadConverted(dst, src, bytes, layout, owner);
    note("downloadConverted");
    ++convertedDownloads;
    lastLayout = layout;
    std::memcpy(dst, buffers_.at(src).data(), bytes);
  }
  void uploadConverted(tessel::AcceleratorBuffer dst, const void* src, size_t bytes, uint8_t layout,
                       const tessel::Tensor* owner) override {
    if (useBaseConversion) return Accelerator::uploadConverted(dst, src, bytes, layout, owner);
    note("uploadConverted");
    ++convertedUploads;
    lastLayout = layout;
    std::memcpy(buffers_.at(dst).data(), src, bytes);
  }

  // The reference stays valid until that buffer is freed; tests can use it to inspect or alter
  // device contents directly.
  std::vector<unsigned char>& bytes(tessel::AcceleratorBuffer b) { return buffers_.at(b); }
  size_t liveBuffers() const { return buffers_.size(); }
  // Sums plain and converted transfers, so an unchanged total shows that no data moved.
  int transfers() const { return downloads + uploads + convertedDownloads + convertedUploads; }
  const std::vector<std::string>& log() const { return *log_; }

  int allocs = 0, frees = 0, downloads = 0, uploads = 0, convertedDownloads = 0, convertedUploads = 0;
  // Stays -1 until the first converted transfer that the mock handles itself.
  int lastLayout = -1;
  bool useBaseConversion = false;

 private:
  void note(const char* op) { log_->push_back(name_ + ":" + op); }

  std::string name_;
  // Never null: the constructor creates a private log when none is passed.
  std::shared_ptr<std::vector<std::string>> log_;
  std::map<tessel::AcceleratorBuffer, std::vector<unsigned char>> buffers_;
  tessel::AcceleratorBuffer next_ = 1;
};

}  // namespace coretest
