/*
 * Hashes the bytes in one mbedtls call and spells the digest in hexadecimal, throwing if the call
 * fails.
 */
#include "pnd/dataset/Md5.h"

#include <mbedtls/md5.h>

#include <stdexcept>

namespace pnd {

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[16];
  if (mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest) != 0)
    throw std::runtime_error("md5 - digest failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // High half first: byte 0x3f becomes "3f".
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace pnd
