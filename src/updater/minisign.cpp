/*
 * Decides whether data was signed with the key that belongs to a given public key, starting from
 * the texts of a minisign signature and key. Both texts are split into lines, and their Base64
 * lines are decoded and cut at fixed offsets. Then the key ids are compared and two Ed25519 checks
 * follow, one over the data or its digest, one over the signature plus the trusted comment;
 * success needs both. The step that fails supplies the error text, and no state is kept between
 * calls.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace dovrelan::minisign {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : int(pos);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The views point into text, which must outlive them. One carriage return is dropped per line,
// while blank lines in the middle stay and count when callers check the number of lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    pos = nl + 1;
  }
  // Trailing blank lines carry nothing.
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, std::span<const uint8_t> message,
                    const std::array<uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL therefore offers it
  // only through the one-shot call below, not through piecewise updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::expected<std::vector<uint8_t>, std::string> blake2b512(std::span<const uint8_t> data) {
  std::vector<uint8_t> digest(64);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  return digest;
}

std::string hex_id(const std::array<uint8_t, 8>& id) {
  // minisign prints key ids as the little-endian 64-bit number in upper-case hexadecimal.
  std::string out;
  // Bytes run from last to first: an id stored as 01 02 03 04 05 06 07 08 prints as
  // 0807060504030201.
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[size_t(i)]);
  return out;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  text = trim(text);
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid Base64 length"));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + size_t(k)];
      // Padding is accepted only in the third and fourth places of the last group. An = elsewhere
      // fails as an invalid character, and a character after an = fails as invalid padding.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::unexpected(std::string("invalid Base64 padding"));
      v[k] = sextet(c);
      if (v[k] < 0) return std::unexpected(std::string("invalid Base64 character"));
    }
    // Four 6-bit values form 24 bits. For TQ== the values 19, 16, 0 and 0 give 0x4D0000, and two
    // pads mean that only the top byte, 0x4D or M, is output.
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes of the last group count as zero bits and their characters become =, so the
    // single byte M yields TQ==. Empty input yields an empty string.
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.empty()) return std::unexpected(std::string("the updater pubkey is empty"));
  if (lines.size() > 2 || (lines.size() == 2 && !lines[0].starts_with("untrusted comment:")))
    return std::unexpected(std::string("the updater pubkey is not a minisign public key file"));
  auto raw = base64_decode(lines.back());
  if (!raw) return std::unexpected("the updater pubkey is not valid Base64: " + raw.error());
  // The 42 bytes are 2 algorithm letters, 8 of key id and 32 of key, hence the offsets 2 and 10
  // below. The size test comes first because the letters are read by unchecked index.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(std::string("the updater pubkey is not an Ed25519 minisign key"));
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return std::unexpected(std::string("the update signature is not a minisign signature file"));
  auto raw = base64_decode(lines[1]);
  // Laid out like the key, with a 64-byte signature in its place: 2 + 8 + 64 = 74.
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the update signature line is malformed"));
  Signature sig;
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return std::unexpected(std::string("the update signature uses an unknown algorithm"));
  sig.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // Kept byte for byte after the prefix, since the global signature covers exactly these
  // characters; trimming a trailing space would make that check fail.
  sig.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(std::string("the update signature's trusted comment signature is malformed"));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> verify(std::span<const uint8_t> data, const Signature& sig, const PublicKey& key) {
  // Comparing ids first turns a wrong key into a clear message. Matching ids prove nothing by
  // themselves; the checks below do.
  if (sig.key_id != key.key_id)
    return std::unexpected(fmt::format("the update was signed with key {}, but the updater pubkey is key {}",
                                       hex_id(sig.key_id), hex_id(key.key_id)));
  bool ok;
  if (sig.prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(digest.error());
    ok = ed25519_verify(key.key, *digest, sig.signature);
  } else {
    ok = ed25519_verify(key.key, data, sig.signature);
  }
  if (!ok) return std::unexpected(std::string("the update's signature does not match the downloaded file"));
  // The signed message is the 64 signature bytes followed by the comment, which ties the comment
  // to this signature. The comment v2 gives 66 bytes.
  std::vector<uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, global_message, sig.global_signature))
    return std::unexpected(std::string("the update signature's trusted comment does not verify"));
  return {};
}

// The key is parsed first, so when both texts are malformed the error names the key.
std::expected<void, std::string> verify(std::span<const uint8_t> data, std::string_view signature_text,
                                        std::string_view public_key_text) {
  auto key = parse_public_key(public_key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  return verify(data, *sig, *key);
}

}  // namespace dovrelan::minisign
