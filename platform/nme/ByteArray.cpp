#include "platform/nme/ByteArray.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/io/ReplaceFile.h"

namespace nme {

namespace {
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
}  // namespace

ByteArray ByteArray::readFile(const std::string& path) {
  auto fail = [&](int err) {
    return std::runtime_error("Could not read file " + path + ": " + std::strerror(err));
  };
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) throw fail(errno);
  ByteArray out;
  uint8_t buf[1 << 16];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.bytes.insert(out.bytes.end(), buf, buf + n);
    if (n < sizeof buf) break;
  }
  // A folder opens but fails on read.
  if (std::ferror(f.get())) throw fail(errno ? errno : EIO);
  return out;
}

void ByteArray::writeFile(const std::string& path) const {
  corvane::io::replaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace nme
