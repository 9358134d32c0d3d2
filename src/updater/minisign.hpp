#pragma once
// Verification of minisign signatures with Ed25519: the legacy form ("Ed", the whole file is
// signed) and the prehashed form ("ED", its BLAKE2b-512 digest is signed). The trusted comment's
// global signature is checked as well, so a comment cannot be swapped under a valid signature.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Strict Base64 (standard alphabet, padding required); surrounding white space is ignored.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const uint8_t> bytes);

// The key line alone, or the two-line key file (a comment line, then the key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The signature file: untrusted comment, signature line, trusted comment, global signature line.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks `data` against the signature text with the key text; the error says what did not match.
std::expected<void, std::string> verify(std::span<const uint8_t> data, std::string_view signature_text,
                                        std::string_view public_key_text);
std::expected<void, std::string> verify(std::span<const uint8_t> data, const Signature& sig, const PublicKey& key);

}  // namespace dovrelan::minisign
