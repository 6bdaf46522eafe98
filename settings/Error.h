// Failures of the settings store.
#pragma once

#include <stdexcept>
#include <string>

namespace settings {

// A failure of reading or writing the serialization text, or of the type
// registry while a value is built.  The message is the whole report.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the file system while a record is read or written.  Callers of
// `SharedObject::getLocal` and `flush` catch it, trace it and go on.
class FileError : public Error {
 public:
  using Error::Error;
};

}  // namespace settings
