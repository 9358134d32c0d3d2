// The updater: minisign verification with keys made here, versions and manifests, and checks and
// downloads against a release server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "host/headless.hpp"
#include "host/host_services.hpp"
#include "loopback_http.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

using namespace dovrelan;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string b64(const std::vector<uint8_t>& v) { return minisign::base64_encode(v); }

// A minisign key pair made with OpenSSL, signing the way the release process does.
struct KeyPair {
  // Owned through OpenSSL's own free function. The `unique_ptr` also makes a KeyPair impossible to
  // copy, so helpers take it by const reference.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
  std::vector<uint8_t> key_id{1, 2, 3, 4, 5, 6, 7, 8};

  // `id_byte` replaces just the first byte of the eight-byte id. Two pairs with different bytes
  // differ in id as well as in key, which lets a test reach the "signed with key" refusal. The
  // default of 1 leaves the id as written above.
  explicit KeyPair(uint8_t id_byte = 1) {
    key_id[0] = id_byte;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    // Keygen allocates the key into this plain pointer. `pkey.reset` then takes ownership, while
    // `ctx` is freed on its own at the end of the constructor.
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    pkey.reset(raw);
  }
  // Makes a plain Ed25519 signature, always over exactly the bytes given. Callers do the
  // prehashing and the adding of headers themselves.
  std::vector<uint8_t> sign(const std::vector<uint8_t>& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing. For the same reason the
    // message goes in one `EVP_DigestSign` call and not through updates.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
    std::vector<uint8_t> sig(64);
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size());
    return sig;
  }
  // The two-line public key file.
  std::string public_file() const {
    // The payload is 2 algorithm bytes, 8 id bytes and 32 key bytes: 42 in all, which makes 56
    // Base64 characters without padding. Tests that patch the id count on it starting at offset 2.
    std::vector<uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    std::vector<uint8_t> pk(32);
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(pkey.get(), pk.data(), &len);
    raw.insert(raw.end(), pk.begin(), pk.end());
    return "untrusted comment: minisign public key 0807060504030201\n" + b64(raw) + "\n";
  }
  // The settings carry the whole two-line file wrapped in Base64 once more, so the key bytes are
  // encoded twice on this path. `minisign::verify` is given the unwrapped text instead.
  std::string setting() const { return b64(bytes(public_file())); }
  // The signature file of `data`, prehashed ("ED") or legacy ("Ed").
  std::string signature_file(const std::vector<uint8_t>& data, bool prehashed,
                             const std::string& trusted = "timestamp:1700000000\tfile:dovrelan.AppImage") const {
    // In legacy form the data itself is signed. In prehashed form this copy is cut or extended to
    // 64 bytes and then overwritten by the BLAKE2b-512 digest, which is computed from `data` and
    // so is not affected by the resize.
    std::vector<uint8_t> message = data;
    if (prehashed) {
      message.resize(64);
      unsigned int len = 0;
      EVP_Digest(data.data(), data.size(), message.data(), &len, EVP_blake2b512(), nullptr);
    }
    auto sig = sign(message);
    // Signature line layout: algorithm at bytes 0-1, key id at 2-9, the 64 signature bytes at
    // 10-73. The second letter is what tells the verifier whether to hash the file first.
    std::vector<uint8_t> line{'E', uint8_t(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the first one's 64 raw bytes followed by the trusted comment's
    // text, without its `trusted comment: ` prefix or line end. That binds the comment to this
    // signature, so neither can be exchanged alone.
    std::vector<uint8_t> global_message = sig;
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    // Four lines, counted from 0 by `line_of` and `with_line`: 1 is the signature, 2 the trusted
    // comment with its prefix, 3 the global signature.
    return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + trusted +
           "\n" + b64(sign(global_message)) + "\n";
  }
};

// Replaces line `index` of a signature file.
std::string with_line(const std::string& file, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // Splits at line ends and expects the text to finish with one, as both file builders above write
  // it. The loop below puts one back after each line, so untouched lines come out unchanged.
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    lines.push_back(file.substr(pos, nl - pos));
    pos = nl + 1;
  }
  lines[index] = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}
// Skips `index` line ends, then returns the text up to the next one without it. The line must
// exist; index 0 starts at the beginning of the file.
std::string line_of(const std::string& file, size_t index) {
  size_t pos = 0;
  for (size_t i = 0; i < index; ++i) pos = file.find('\n', pos) + 1;
  return file.substr(pos, file.find('\n', pos) - pos);
}
// Flips one bit of the Base64 payload of line `index` at byte `at`.
std::string flip_in_line(const std::string& file, size_t index, size_t at) {
  auto raw = *minisign::base64_decode(line_of(file, index));
  raw[at] ^= 0x01;
  return with_line(file, index, b64(raw));
}

// A small package that passes for an AppImage: ELF magic and the type-2 marker.
std::vector<uint8_t> appimage_bytes(std::string_view tail) {
  // The length 11 is given because byte 7 is zero and would otherwise end the text there. The
  // literal is split after `\x7f` and `\x00` since the letters E and A would be read as further
  // hex digits. The `AI\x02` marker lands at offset 8.
  std::string text("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11);
  text += tail;
  return bytes(text);
}

// Settings as a build would carry them, with the key in its wrapped form. The default version
// 0.4.1 is older than the 0.5.0 that most manifests here announce, so those count as updates.
updater::Settings settings_for(const std::string& endpoint, const KeyPair& key, std::string version = "0.4.1") {
  updater::Settings s;
  s.endpoint = endpoint;
  s.pubkey = key.setting();
  s.current_version = std::move(version);
  return s;
}

// Builds a release manifest with a single platform entry. `sig` is the text of a signature file
// and is wrapped in Base64 here, so whoever reads the manifest has to unwrap it before verifying.
Json manifest(const std::string& version, const std::string& key, const std::string& url, const std::string& sig) {
  return Json{{"version", version},
              {"notes", "Faster graph"},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms", {{key, {{"signature", b64(bytes(sig))}, {"url", url}}}}}};
}

}  // namespace

TEST(Minisign, AcceptsLegacyAndPrehashedSignatures) {
  KeyPair key;
  auto data = bytes("the update package");
  for (bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto sig = key.signature_file(data, prehashed);
    EXPECT_TRUE(minisign::verify(data, sig, key.public_file()).has_value());
    // The key line alone serves as well as the two-line file; CRLF line ends are read too.
    EXPECT_TRUE(minisign::verify(data, sig, line_of(key.public_file(), 1)).has_value());
    std::string crlf;
    // Each line end becomes two characters, the one after the trusted comment included. The global
    // signature was made over the comment without a carriage return, so this passes only if the
    // reader strips it.
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(minisign::verify(data, crlf, key.public_file()).has_value());
  }
}

TEST(Minisign, RefusesEveryTamperedPart) {
  KeyPair key;
  KeyPair other(9);
  auto data = bytes("the update package");
  for (bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto sig = key.signature_file(data, prehashed);
    auto flipped_data = data;
    // Byte 3 is the space, 0x20, and becomes 0. The length stays the same, so the content alone
    // differs.
    flipped_data[3] ^= 0x20;
    auto comment = line_of(sig, 2);
    struct Case {
      const char* what;
      std::vector<uint8_t> data;
      std::string sig;
      std::string pub;
      const char* says;
    } cases[] = {
        {"a flipped byte in the file", flipped_data, sig, key.public_file(), "does not match"},
        {"a flipped byte in the signature", data, flip_in_line(sig, 1, 20), key.public_file(), "does not match"},
        {"a changed trusted comment", data, with_line(sig, 2, comment + "x"), key.public_file(), "trusted comment"},
        {"a flipped byte in the global signature", data, flip_in_line(sig, 3, 5), key.public_file(), "trusted comment"},
        {"another key with the same id", data, sig, [&] {
           // Puts the signer's id, at offset 2 behind the algorithm letters, in front of the other
           // pair's key. The id comparison then passes and the signature check alone can refuse.
           // In the next case the id differs too, which gives a different message.
           auto f = other.public_file();
           auto raw = *minisign::base64_decode(line_of(f, 1));
           std::copy(key.key_id.begin(), key.key_id.end(), raw.begin() + 2);
           return with_line(f, 1, b64(raw));
         }(), "does not match"},
        {"another key", data, sig, other.public_file(), "signed with key"},
        {"a signature of another algorithm", data, [&] {
           // Byte 1 is the second algorithm letter, so the line now claims `EX`. The id and
           // signature are left as they were.
           auto raw = *minisign::base64_decode(line_of(sig, 1));
           raw[1] = 'X';
           return with_line(sig, 1, b64(raw));
         }(), key.public_file(), "unknown algorithm"},
        {"a cut signature file", data, sig.substr(0, sig.find("trusted")), key.public_file(), "not a minisign"},
        {"an empty key", data, sig, "", "pubkey"},
    };
    for (const auto& c : cases) {
      auto r = minisign::verify(c.data, c.sig, c.pub);
      ASSERT_FALSE(r.has_value()) << c.what;
      // The wording is checked as well as the failure. Otherwise a case could pass because some
      // unrelated check refused it first.
      EXPECT_NE(r.error().find(c.says), std::string::npos) << c.what << ": " << r.error();
    }
  }
}

TEST(Minisign, Base64IsStrict) {
  struct Case {
    const char* text;
    // No value means the text must be refused. `TWF` lacks its padding, `TQ=a` has data after
    // padding, `T===` holds too few bits for one byte, `TW-u` uses the URL-safe alphabet, and
    // `=TWF` starts with padding. Space around the text is accepted, as ` TWFu\n` shows.
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},         {"TQ==", "M"},      {"TWE=", "Ma"},   {"TWFu", "Man"}, {" TWFu\n", "Man"},
      {"TWF", {}},      {"TQ=a", {}},       {"T===", {}},     {"TW-u", {}},    {"=TWF", {}},
  };
  for (const auto& c : cases) {
    auto r = minisign::base64_decode(c.text);
    EXPECT_EQ(r.has_value(), c.decoded.has_value()) << c.text;
    // The expectation above does not end the test, so both sides are checked before they are
    // dereferenced.
    if (r && c.decoded) {
      EXPECT_EQ(std::string(r->begin(), r->end()), *c.decoded) << c.text;
    }
  }
  // The length is given because the first byte is zero. Eleven bytes leave a remainder of 2 when
  // divided by 3, so the round trip also goes through padding.
  auto all = bytes(std::string("\x00\xff\x10 binary\x7f", 11));
  EXPECT_EQ(*minisign::base64_decode(minisign::base64_encode(all)), all);
}

TEST(UpdaterVersions, ParseAndOrder) {
  struct Case {
    const char* a;
    const char* b;
    // Sign of comparing `a` with `b`. Numbers compare as numbers, so 1.10.0 is above 1.2.0 and
    // beta.10 above beta.9. A pre-release sorts below its release, and a leading `v` or a `+build`
    // suffix makes no difference.
    int order;
  } cases[] = {
      {"1.2.0", "1.2.0", 0},         {"1.2.0", "1.10.0", -1},          {"2.0.0", "1.99.99", 1},
      {"1.2.0-beta.1", "1.2.0", -1}, {"1.2.0-beta.2", "1.2.0-beta.1", 1}, {"1.2.0-beta.10", "1.2.0-beta.9", 1},
      {"1.2.0-alpha", "1.2.0-beta", -1}, {"v1.2.3", "1.2.3", 0},        {"1.2.3+build.5", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    auto a = updater::parse_version(c.a), b = updater::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int r = updater::compare_versions(*a, *b);
    // Reduces the result to -1, 0 or 1, so the test depends on its sign and not on its size.
    EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Three numeric parts are required, without leading zeros, and a hyphen must be followed by a
  // well-formed pre-release.
  for (const char* bad : {"", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-be ta", "a.b.c", "1..3"})
    EXPECT_FALSE(updater::parse_version(bad)) << bad;
}

TEST(UpdaterManifest, ChoosesThePlatformAndOffersOnlyNewerReleases) {
  KeyPair key;
  auto s = settings_for("https://releases.example/dovrelan/releases/latest.json", key);
  auto sig = key.signature_file(bytes("x"), true);
  const std::string https = "https://releases.example/dovrelan-0.5.0.AppImage";
  // There are three outcomes: an error, success without a release when the manifest is not newer,
  // and success with one. 0.4.1-rc.1 falls in the second group because it sorts below our 0.4.1.
  // The expected version for `v0.5.0` has no `v`.
  struct Case {
    const char* what;
    Json manifest;
    std::optional<std::string> offered;  // version, when a release is offered
    const char* error;                   // part of the failure text
  } cases[] = {
      {"AppImage build", manifest("0.5.0", "linux-x86_64-appimage", https, sig), "0.5.0", nullptr},
      {"plain build as fallback", manifest("v0.5.0", "linux-x86_64", https, sig), "0.5.0", nullptr},
      {"same version", manifest("0.4.1", "linux-x86_64", https, sig), std::nullopt, nullptr},
      {"older version", manifest("0.3.9", "linux-x86_64", https, sig), std::nullopt, nullptr},
      {"pre-release of ours", manifest("0.4.1-rc.1", "linux-x86_64", https, sig), std::nullopt, nullptr},
      {"no build for us", manifest("0.5.0", "windows-x86_64", https, sig), std::nullopt, "none of the fallback platforms"},
      {"no version", Json{{"notes", "x"}}, std::nullopt, "no `version`"},
      {"bad version", manifest("next", "linux-x86_64", https, sig), std::nullopt, "not a version number"},
      {"package over http", manifest("0.5.0", "linux-x86_64", "http://releases.example/p", sig), std::nullopt,
       "not an https address"},
      {"signature not Base64", [&] {
         auto m = manifest("0.5.0", "linux-x86_64", https, sig);
         m["platforms"]["linux-x86_64"]["signature"] = "%%%";
         return m;
       }(), std::nullopt, "not Base64"},
  };
  for (const auto& c : cases) {
    auto r = updater::parse_manifest(c.manifest, s);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.offered.has_value()) << c.what;
    if (*r && c.offered) {
      EXPECT_EQ((*r)->version, *c.offered);
      EXPECT_EQ((*r)->url, https);
      // The manifest held this in Base64; the release must carry the signature file's plain text,
      // which is what verification reads.
      EXPECT_EQ((*r)->signature, sig);
      EXPECT_EQ((*r)->notes, "Faster graph");
      EXPECT_EQ((*r)->date, "2026-12-01T10:00:00Z");
    }
  }
}

TEST(UpdaterCheck, FailureTextsCarryTheirClassPhrases) {
  testing_http::LoopbackServer server;
  KeyPair key;
  auto sig = key.signature_file(bytes("x"), true);
  server.route("/ok.json", {200, manifest("0.5.0", "linux-x86_64", "https://r.example/p", sig).dump()});
  server.route("/other-platform.json", {200, manifest("0.5.0", "darwin-aarch64", "https://r.example/p", sig).dump()});
  server.route("/broken.json", {200, "{not json"});
  server.route("/down.json", {503, "maintenance"});
  std::string closed_port;
  {
    // This server lives only inside the block. Its address is kept, so the "no server" case asks a
    // port where nothing is meant to listen any more.
    testing_http::LoopbackServer gone;
    closed_port = gone.base();
  }
  // Replaces the key after `settings_for` has filled in the good one, so a case can break the
  // endpoint, the key or neither. The key is given in its wrapped settings form.
  auto with = [&](std::string endpoint, std::string pubkey) {
    auto s = settings_for(endpoint, key);
    s.pubkey = std::move(pubkey);
    return s;
  };
  // Phrases that make the interface say "not set up here" rather than show an error.
  const std::vector<std::string> not_set_up{"pubkey", "endpoint", "replace_with", "network", "404", "failed to fetch"};
  // The 503 and the broken JSON are real errors and must contain none of the phrases above, or the
  // interface would hide them as "not set up here". A missing build for this platform has a phrase
  // of its own outside that list.
  struct Case {
    const char* what;
    updater::Settings settings;
    std::vector<std::string> phrases;  // empty: a real error, none of the not-set-up phrases
  } cases[] = {
      {"no key in the build", with(server.base() + "/ok.json", ""), {"pubkey"}},
      {"a key that is not one", with(server.base() + "/ok.json", b64(bytes("untrusted comment: x\nAAAA\n"))), {"pubkey"}},
      {"no endpoint in the build", with("", key.setting()), {"endpoint"}},
      {"plain http to another host", with("http://releases.example/latest.json", key.setting()), {"endpoint"}},
      {"an unknown endpoint variable", with(server.base() + "/{{channel}}.json", key.setting()), {"replace_with"}},
      {"nothing at the address", with(server.base() + "/missing.json", key.setting()), {"404"}},
      {"no server", with(closed_port + "/ok.json", key.setting()), {"network", "failed to fetch"}},
      {"no build for this platform", with(server.base() + "/other-platform.json", key.setting()),
       {"none of the fallback platforms"}},
      {"server error", with(server.base() + "/down.json", key.setting()), {}},
      {"manifest not JSON", with(server.base() + "/broken.json", key.setting()), {}},
  };
  for (const auto& c : cases) {
    auto r = updater::Updater(c.settings).check();
    ASSERT_FALSE(r.has_value()) << c.what;
    // The phrases are looked for in the message, not in the server's address: a port such as
    // 40401 holds "404".
    std::string lower = r.error();
    // Removes each occurrence, since a message may name the address more than once. The address of
    // the closed server is not removed, but its case lists phrases and so never reaches the search
    // for unwanted ones.
    for (auto at = lower.find(server.base()); at != std::string::npos; at = lower.find(server.base()))
      lower.erase(at, server.base().size());
    // The cast matters: `tolower` is undefined for negative values, which a plain `char` can hold
    // for bytes outside ASCII.
    for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& p : c.phrases) EXPECT_NE(lower.find(p), std::string::npos) << c.what << ": " << r.error();
    if (c.phrases.empty()) {
      for (const auto& p : not_set_up) EXPECT_EQ(lower.find(p), std::string::npos) << c.what << ": " << r.error();
    }
  }

  // A good manifest: the release is offered and the manifest comes back for its notes and flags;
  // the address's variables are filled in and the request asks every cache for a fresh copy.
  server.route("/linux/x86_64/0.4.1.json", {200, manifest("0.5.0", "linux-x86_64", "https://r.example/p", sig).dump()});
  // With the default settings this becomes `/linux/x86_64/0.4.1.json`, the route just added. A
  // variable left unfilled or filled wrongly would miss it and fail the check.
  auto ok = updater::Updater(with(server.base() + "/{{target}}/{{arch}}/{{current_version}}.json", key.setting())).check();
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_TRUE(ok->release);
  EXPECT_EQ(ok->release->version, "0.5.0");
  EXPECT_EQ(ok->manifest["notes"], "Faster graph");
  EXPECT_EQ(server.requests().back().headers["cache-control"], "no-cache");
  // Our version now equals the announced 0.5.0. That is a success without a release, and the
  // manifest still comes back.
  auto none = updater::Updater(settings_for(server.base() + "/ok.json", key, "0.5.0")).check();
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->release);
  EXPECT_EQ(none->manifest["version"], "0.5.0");
}

TEST(UpdaterDownload, VerifiesThePackageAndReportsProgress) {
  testing_http::LoopbackServer server;
  KeyPair key;
  // 11 header bytes and 100000 of tail, 100011 in all. Index 5000, changed in a case below, lies
  // in the tail.
  auto package = appimage_bytes(std::string(100000, 'z'));
  auto s = settings_for(server.base() + "/latest.json", key);
  // Built by hand so that downloading is tested without a check before it. The signature is the
  // plain file text, as `parse_manifest` would hand it over, and the two optional fields stay
  // unset.
  updater::Release release{"0.5.0", std::nullopt, std::nullopt, server.base() + "/pkg", key.signature_file(package, true)};

  struct Case {
    const char* what;
    testing_http::Response served;
    bool verified;
    std::optional<uint64_t> length;  // content length reported on "Started"
  } cases[] = {
      {"signed package", {200, std::string(package.begin(), package.end())}, true, package.size()},
      {"no content length", {200, std::string(package.begin(), package.end()), false}, true, std::nullopt},
      {"one byte changed", {200, [&] {
         std::string t(package.begin(), package.end());
         // One letter is exchanged for another, so the size and the reported length still fit and
         // the signature is left as the check that notices.
         t[5000] = 'y';
         return t;
       }()}, false, package.size()},
      {"not found", {404, "gone"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    server.route("/pkg", c.served);
    std::vector<updater::DownloadEvent> events;
    auto r = updater::Updater(s).download(release, [&](const updater::DownloadEvent& e) { events.push_back(e); });
    EXPECT_EQ(r.has_value(), c.verified) << c.what << ": " << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(*r, package) << c.what;
    }
    // An error status is reported before any event, so a listener never sees a start for a package
    // that was not served.
    if (c.served.status != 200) {
      EXPECT_TRUE(events.empty()) << c.what;
      EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
      continue;
    }
    if (!c.verified) {
      EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
    }
    // This holds for the changed package too: `Finished` says that the transfer ended, not that
    // the signature was accepted. The least possible is one start, one progress and one finish.
    ASSERT_GE(events.size(), 3u) << c.what;
    EXPECT_EQ(events.front().kind, updater::DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().length, c.length) << c.what;
    EXPECT_EQ(events.back().kind, updater::DownloadEvent::Kind::Finished);
    uint64_t sum = 0;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, updater::DownloadEvent::Kind::Progress);
      // Progress events carry the size of their own piece and not a running total, so they must
      // add up to the package. How many there are is left open.
      sum += events[i].length.value_or(0);
    }
    EXPECT_EQ(sum, package.size()) << c.what;
  }
}

TEST(UpdaterInstall, ReplacesOnlyAnAppImageWithAnAppImage) {
  fs::path dir = fs::path(testing::TempDir()) / "updater-install";
  // The folder name is fixed, so files from an earlier run are removed first. The count of entries
  // further down relies on it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path target = dir / "Dovrelan.AppImage";
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // mode is set and the file replaced.
  std::ofstream(target) << "old program";
  ::chmod(target.c_str(), 0750);

  auto refused = updater::install_appimage(target, bytes("#!/bin/sh\necho not an AppImage\n"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("not an AppImage"), std::string::npos);
  // A refusal must come before the target is touched: the old program is still there in full.
  std::ifstream still(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "old program");

  auto package = appimage_bytes("new program");
  ASSERT_TRUE(updater::install_appimage(target, package).has_value());
  std::ifstream in(target, std::ios::binary);
  std::string now(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(now, std::string(package.begin(), package.end()));
  struct stat st{};
  ::stat(target.c_str(), &st);
  // The mask drops the file type bits. The old mode 0750 is kept and execute is added for
  // everyone: 0750 | 0111 = 0751.
  EXPECT_EQ(st.st_mode & 0777, 0751u) << "the old permissions stay, and it stays executable";
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // Where an update may go: only the AppImage this copy runs from, never a managed copy.
  ::unsetenv("FLATPAK_ID");
  ::unsetenv("APPIMAGE");
  auto none = updater::install_target("0.5.0");
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("not started from an AppImage"), std::string::npos);
  // The link must resolve to the file behind it, so that an update replaces the real AppImage and
  // the link keeps pointing at it.
  fs::create_symlink(target, dir / "link.AppImage");
  ::setenv("APPIMAGE", (dir / "link.AppImage").c_str(), 1);
  auto found = updater::install_target("0.5.0");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, fs::canonical(target));
  ::setenv("FLATPAK_ID", "com.dovrelan.v2", 1);
  // `APPIMAGE` is still set and valid here, so `FLATPAK_ID` alone causes the refusal.
  EXPECT_FALSE(updater::install_target("0.5.0").has_value());
  ::unsetenv("FLATPAK_ID");
  ::unsetenv("APPIMAGE");
}

// One call of a host service from the main window, waited for like the host does.
static Reply call_service(host::HeadlessApp& app, const host::HostServiceHandler& service, const std::string& op, Json args) {
  // Guards `reply`, since a service may answer from a thread other than the one pumping. The
  // callback holds references to these locals, so the function has to wait for the answer before
  // it returns.
  std::mutex m;
  std::optional<Reply> reply;
  host::HostCall call{app, "main", op, std::move(args)};
  service(call, [&](Reply r) {
    {
      std::lock_guard lock(m);
      reply = std::move(r);
    }
    // Called after the lock is released, so the pump can take the mutex at once when it wakes and
    // tests the condition.
    app.notify();
  });
  app.pump_until([&] {
    std::lock_guard lock(m);
    return reply.has_value();
  });
  return *reply;
}

TEST(UpdaterService, OperationsNeedACheckedUpdate) {
  const auto* service = host::find_host_service("updater");
  ASSERT_NE(service, nullptr);
  host::HeadlessApp app{nullptr};
  auto run = [&](const std::string& op, Json args) { return call_service(app, *service, op, std::move(args)); };
  auto r = run("download_and_install", Json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("`rid`"), std::string::npos) << r.error();
  // No check has handed out this id. The refusal tells the caller to check again and does not fall
  // back to some current release.
  r = run("install", Json{{"rid", 12345}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("check again"), std::string::npos) << r.error();
  EXPECT_FALSE(run("uninstall", Json::object()).has_value());
  // The outcome can be predicted only in a build without a key; with one, the check would not stop
  // at the missing `pubkey`.
  if (updater::build_settings().pubkey.empty()) {
    r = run("check", Json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("pubkey"), std::string::npos) << r.error();
  }
}

TEST(UpdaterService, ChecksDownloadsAndReplacesTheRunningAppImage) {
  const auto* service = host::find_host_service("updater");
  ASSERT_NE(service, nullptr);
  std::mutex events_mutex;
  std::vector<Json> events;
  // Keeps the download events alone, under a lock because they may arrive from another thread than
  // the one reading the list.
  host::HeadlessApp app([&](std::string_view event, const Json& payload) {
    std::lock_guard lock(events_mutex);
    if (event == "updater://download") events.push_back(payload);
  });
  auto run = [&](const std::string& op, Json args) { return call_service(app, *service, op, std::move(args)); };

  testing_http::LoopbackServer server;
  KeyPair key;
  auto package = appimage_bytes("version 0.5.0");
  server.route("/pkg", {200, std::string(package.begin(), package.end())});
  // Uses a legacy signature, while the download test uses a prehashed one, so both forms pass
  // through the updater.
  auto m = manifest("0.5.0", "linux-x86_64-appimage", server.base() + "/pkg", key.signature_file(package, false));
  // A field the release itself does not carry. It must reach the interface through `rawJson`.
  m["mandatory"] = true;
  server.route("/latest.json", {200, m.dump()});
  fs::path dir = fs::path(testing::TempDir()) / "updater-service";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path running = dir / "Dovrelan.AppImage";
  std::ofstream(running) << "version 0.4.1";
  ::unsetenv("FLATPAK_ID");
  ::setenv("APPIMAGE", running.c_str(), 1);
  // The override lasts beyond this test's objects, so the earlier settings are kept here and put
  // back at the end.
  auto saved = updater::build_settings();
  updater::override_build_settings(settings_for(server.base() + "/latest.json", key));

  auto checked = run("check", Json::object());
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->json()["available"], true);
  EXPECT_EQ(checked->json()["version"], "0.5.0");
  EXPECT_EQ(checked->json()["currentVersion"], "0.4.1");
  EXPECT_EQ(checked->json()["body"], "Faster graph");
  EXPECT_EQ(checked->json()["rawJson"]["mandatory"], true);
  Json rid = checked->json()["rid"];

  // A signature that no longer matches the served package installs nothing.
  server.route("/pkg", {200, "tampered"});
  // The refused download must not use up the offer: the same `rid` is used again below, once the
  // right package is served.
  auto refused = run("download_and_install", Json{{"rid", rid}, {"progressId", 4}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
  EXPECT_FALSE(run("install", Json{{"rid", rid}}).has_value()) << "nothing was downloaded";
  std::ifstream old(running);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "version 0.4.1");

  server.route("/pkg", {200, std::string(package.begin(), package.end())});
  {
    std::lock_guard lock(events_mutex);
    // Drops the events of the refused attempt, which carried progress id 4, so the first one left
    // belongs to id 5.
    events.clear();
  }
  auto installed = run("download_and_install", Json{{"rid", rid}, {"progressId", 5}});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  std::ifstream now(running, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), std::string(package.begin(), package.end()));
  {
    std::lock_guard lock(events_mutex);
    ASSERT_GE(events.size(), 3u);
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(events.front(), (Json{{"id", 5}, {"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(events[1]["event"], "Progress");
    EXPECT_EQ(events.back(), (Json{{"id", 5}, {"event", "Finished"}, {"data", Json::object()}}));
  }

  // A newer check replaces the offer: the old id no longer installs.
  auto again = run("check", Json::object());
  ASSERT_TRUE(again.has_value());
  // Each check gives a new id, and `install` then refuses the old one although its package had
  // been downloaded.
  EXPECT_NE(again->json()["rid"], rid);
  EXPECT_FALSE(run("install", Json{{"rid", rid}}).has_value());

  updater::override_build_settings(saved);
  ::unsetenv("APPIMAGE");
}
