#pragma once

#include <stdexcept>
#include <string>

namespace tessel {

// A failure reported by the native library (its message word for word) or by
// the binding layer.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library could not be loaded or a primitive could not be bound: start-up
// stops with this message.
class LoadError : public Error {
 public:
  using Error::Error;
};

}  // namespace tessel
