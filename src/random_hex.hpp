#pragma once
// Lowercase hexadecimal text of bytes from the cryptographic random source.
#include <string>

#include <fmt/format.h>
#include <openssl/rand.h>

namespace dovrelan {

template <size_t Bytes> std::string random_hex() {
  unsigned char bytes[Bytes];
  RAND_bytes(bytes, sizeof bytes);
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace dovrelan
