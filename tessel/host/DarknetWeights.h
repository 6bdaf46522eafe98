// The weights file of a Darknet network, read as a stream in section order:
//
//   major, minor, revision   signed 32-bit each
//   images seen              8 bytes when major * 10 + minor >= 2, else 4
//   then 32-bit floats, taken by the sections in file order
//
// every value little-endian.  Nothing is allocated before the bytes asked
// for are known to be in the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tessel::darknet {

class WeightsStream {
 public:
  // The open stream after its header, or null when the file cannot be
  // opened or its header cannot be read whole.
  static std::unique_ptr<WeightsStream> open(const std::string& filename);

  int32_t major = 0;
  int32_t minor = 0;
  int32_t revision = 0;
  // Where the floats begin.
  uint64_t dataOffset() const { return dataOffset_; }
  uint64_t remaining() const { return size_ - position_; }

  // `bytes` more bytes from the stream into `out`; false, with nothing
  // read, when fewer remain.  A read that comes up short anyway (the file
  // shrank) answers false and ends the stream.
  bool read(uint64_t bytes, std::vector<uint8_t>& out);

 private:
  WeightsStream() = default;
  bool readHeader();

  std::ifstream in_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  uint64_t dataOffset_ = 0;
};

}  // namespace tessel::darknet
