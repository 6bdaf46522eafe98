// The tensor container file: any value holding tensors, written as
//
//   "tqio", version 1, L, the JSON text (L bytes, UTF-8),
//   0, "tqxd", N, N times (0, blob size), then the N blobs,
//
// every integer 32-bit little-endian.  In the JSON text each tensor is the
// record { "_tensor_": true, "dataId": k, "type": "<type name>", "shape":
// [...] } and its elements are blob k, exactly the tensor's bytes.  The same
// tensor met again reuses its number; decoding makes one tensor per record.
// Decoding also reads a blob section that gives each (0, size) pair directly
// before its blob.
//
// Decoding trusts nothing: sizes are checked against the remaining input
// before anything is allocated, every read checks what it got (the byte
// reader's end-of-input error), and the JSON nesting depth is bounded.
#pragma once

#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/io/BytesInput.h"
#include "platform/nme/ByteArray.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class Io {
 public:
  using Dyn = hostrt::Dyn;

  static constexpr int version = 1;

  // The container of `value`.  Tensors are only read.
  static nme::ByteArray encode(const Dyn& value);
  // encode, then the bytes written as the whole file.
  static void writeFile(const std::string& filename, const Dyn& value);

  // One container from the input's position.  The tensors made belong to the
  // caller (and join the thread's open scope, if any).
  static Dyn decode(corvane::io::BytesInput& input);
  static Dyn decodeBytes(const nme::ByteArray& bytes);
  static Dyn readFile(const std::string& filename);

  // The writer's step: a tensor handle becomes its record (its number found
  // in or appended to `tensors`, by identity); anything else is answered as
  // it is.  The handle is read without entering the thread's open scope.
  static Dyn replace(const Dyn& value, std::vector<Tensor>& tensors);
  // The reader's step: tensor records become new tensors made from their
  // blobs; lists and records are changed in place.
  static Dyn remapTensors(const Dyn& value, const std::vector<Dyn>& blobs);
};

}  // namespace tessel
