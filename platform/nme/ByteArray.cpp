#include "platform/nme/ByteArray.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/io/ReadToEnd.h"
#include "platform/io/ReplaceFile.h"

namespace nme {

ByteArray ByteArray::readFile(const std::string& path) {
  // Opened without waiting: a pipe or a device under a file's name (a
  // photograph's, a label file's) is refused at once instead of holding the
  // caller for ever or reading without end.
  std::string text;
  corvane::io::FileReadStep failed = corvane::io::FileReadStep::Open;
  if (const int err = corvane::io::readRegularFile(path, text, failed)) {
    const bool notAFile = failed == corvane::io::FileReadStep::Kind && err == EINVAL;
    throw std::runtime_error("Could not read file " + path + ": " +
                             (notAFile ? std::string("Not a regular file") : std::string(std::strerror(err))));
  }
  ByteArray out;
  out.bytes.assign(text.begin(), text.end());
  return out;
}

void ByteArray::writeFile(const std::string& path) const {
  corvane::io::replaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace nme
