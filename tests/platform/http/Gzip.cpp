/*
 * Compresses a text into the gzip format with a single zlib deflate call.
 */
#include "platform/http/Gzip.h"

#include <zlib.h>

namespace corvane::testing {

std::string gzipped(const std::string& text) {
  z_stream z{};
  // Adding 16 to the 15 window bits selects a gzip wrapper, not zlib's.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(uLong(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace corvane::testing
