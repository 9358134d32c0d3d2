/*
 * Finds, fetches, verifies and installs a newer release of the program. Updater::check() expands
 * the endpoint, fetches the manifest and lets parse_manifest() pick the entry for this platform.
 * The resulting Release goes to Updater::download(), which holds the package in memory and returns
 * it only after its signature verifies. install_target() names the file to replace and
 * install_appimage() swaps it without looking at the signature, so its bytes must come from
 * download(). Both fetches go through http_get(), which leaves the check of the address to its
 * callers.
 */
#include "updater/updater.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "distribution.hpp"
#include "net.hpp"
#include "updater/minisign.hpp"

#ifndef DOVRELAN_VERSION
#define DOVRELAN_VERSION "0.4.1"
#endif
#ifndef DOVRELAN_UPDATER_ENDPOINT
#define DOVRELAN_UPDATER_ENDPOINT ""
#endif
#ifndef DOVRELAN_UPDATER_PUBKEY
#define DOVRELAN_UPDATER_PUBKEY ""
#endif

namespace dovrelan::updater {

namespace {

// The release manifest is small; a larger answer is not a manifest.
constexpr size_t kManifestLimit = 1 << 20;
// The cast comes before the shift because 2 << 30 does not fit a 32-bit int; the limit is 2 GiB,
// held in memory.
constexpr size_t kPackageLimit = size_t(2) << 30;

struct HttpResult {
  long status = 0;
  std::vector<uint8_t> body;
};

// State shared between http_get() and curl's write callback. It holds borrowed pointers, so the
// body, the progress function and the curl handle must outlive the transfer.
struct Transfer {
  std::vector<uint8_t>* body;
  size_t limit;
  const ProgressFn* progress;
  CURL* curl;
  bool started = false;
  bool too_large = false;
};

// Sends Started at most once, before the first Progress event, or before Finished when the body
// was empty. It waits until then because the content length is known only after the response
// headers.
void start_once(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.progress || !*t.progress) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  DownloadEvent ev{DownloadEvent::Kind::Started, std::nullopt};
  if (length >= 0) ev.length = uint64_t(length);
  (*t.progress)(ev);
}

// curl calls this for each piece of the body. Pieces of an error answer are collected too, but
// only a 2xx answer raises progress events, so an error page does not look like a download.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  bool success = status >= 200 && status < 300;
  // Checked before the append, so the body never grows past the limit. Returning 0 for a non-empty
  // piece makes curl abort, and too_large lets http_get() tell this from a network error.
  if (t.body->size() + n > t.limit) {
    t.too_large = true;
    return 0;
  }
  t.body->insert(t.body->end(), data, data + n);
  if (success && t.progress && *t.progress) {
    start_once(t);
    (*t.progress)(DownloadEvent{DownloadEvent::Kind::Progress, uint64_t(n)});
  }
  return n;
}

std::string host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with("[")) return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One GET. `what` names the thing fetched in the failure texts.
std::expected<HttpResult, std::string> http_get(const std::string& url, size_t limit, const ProgressFn* progress,
                                                bool fresh, long total_timeout_s) {
  net::ensure_provider();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("network: the HTTP client cannot be created"));
  HttpResult result;
  Transfer transfer{&result.body, limit, progress, curl.get()};
  // Only the scheme is looked at here; is_allowed_url() has already limited plain http to loopback
  // for both callers.
  bool loopback_http = lower(url).starts_with("http://");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, loopback_http ? "http,https" : "https");
  // Release servers redirect to storage hosts; a redirect may never leave https.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // Zero sets no overall limit, so a large package may take as long as it needs; the low-speed
  // rule below still ends a transfer that stays under 1 byte per second for 60 seconds.
  if (total_timeout_s > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, total_timeout_s);
  // A stalled download ends instead of hanging the update for ever.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Dovrelan/" DOVRELAN_VERSION " updater");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  struct curl_slist* headers = nullptr;
  if (fresh) {
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
  }
  headers = curl_slist_append(headers, "Accept: application/json, application/octet-stream");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(curl.get());
  // curl does not copy the header list, so it is freed only after curl_easy_perform() has
  // returned.
  curl_slist_free_all(headers);
  // Tested before the curl code, since the aborted callback also shows up there as a general write
  // error.
  if (transfer.too_large) return std::unexpected(fmt::format("the answer of {} is larger than expected", url));
  if (code != CURLE_OK)
    return std::unexpected(fmt::format("network error: failed to fetch {}: {}", url, curl_easy_strerror(code)));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  if (result.status >= 200 && result.status < 300 && progress && *progress) {
    start_once(transfer);
    (*progress)(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt});
  }
  // A non-2xx status is returned as a result, not as an error, so each caller must check it.
  return result;
}

// Accepts decimal digits only: the empty string, signs, leading zeros such as "01" and values
// above 64 bits give nullopt, while "0" is accepted.
std::optional<uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A missing field and one of another type both read as empty, so callers have a single case to
// test.
std::string text_field(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

namespace {
// Guards overridden, which build_settings() copies under the lock so that a caller never reads it
// during a replacement.
std::mutex override_mutex;
std::optional<Settings> overridden;
}  // namespace

void override_build_settings(Settings settings) {
  std::lock_guard lock(override_mutex);
  overridden = std::move(settings);
}

Settings build_settings() {
  {
    std::lock_guard lock(override_mutex);
    if (overridden) return *overridden;
  }
  Settings s;
  s.endpoint = DOVRELAN_UPDATER_ENDPOINT;
  s.pubkey = DOVRELAN_UPDATER_PUBKEY;
  s.current_version = DOVRELAN_VERSION;
#if defined(__aarch64__)
  s.arch = "aarch64";
#elif defined(__i386__)
  s.arch = "i686";
#else
  s.arch = "x86_64";
#endif
  return s;
}

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // Build metadata goes first, so a dash inside it does not start a pre-release: "1.2.3+a-b" is
  // the plain release 1.2.3.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (v.pre.empty()) return std::nullopt;
    for (char c : v.pre)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
  }
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // With equal numbers, 1.2.3 sorts above 1.2.3-rc.1, so a running pre-release is offered the
  // final release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // Dot-separated identifiers: numbers compare as numbers and below words.
  std::string_view x = a.pre, y = b.pre;
  // Example: "beta.2" against "beta.10" ties on "beta", then 2 < 10 gives -1; a plain text
  // comparison would order them the other way. When one label runs out first, it is the lower:
  // "rc" is below "rc.1".
  while (!x.empty() || !y.empty()) {
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    auto xe = x.find('.'), ye = y.find('.');
    std::string_view xs = x.substr(0, xe), ys = y.substr(0, ye);
    x = xe == std::string_view::npos ? std::string_view() : x.substr(xe + 1);
    y = ye == std::string_view::npos ? std::string_view() : y.substr(ye + 1);
    auto xn = parse_number(xs), yn = parse_number(ys);
    if (xn && yn) {
      if (*xn != *yn) return *xn < *yn ? -1 : 1;
    } else if (xn || yn) {
      return xn ? -1 : 1;
    } else if (int c = xs.compare(ys); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

// Schemes compare without regard to case, and an https address without a host is refused. For http
// the whole host must equal a loopback name, so "localhost.example.org" does not pass.
bool is_allowed_url(std::string_view url) {
  std::string l = lower(url);
  if (l.starts_with("https://")) return !host_of(url).empty();
  if (!l.starts_with("http://")) return false;
  std::string host = lower(host_of(url));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::expected<std::string, std::string> expand_endpoint(const Settings& settings) {
  if (settings.endpoint.empty()) return std::unexpected(std::string("the updater has no release endpoint in this build"));
  std::string out;
  std::string_view rest = settings.endpoint;
  // Each round copies the text up to "{{" and then the variable's value; inserted values are not
  // scanned again. With target "linux", "/{{target}}/a" becomes "/linux/a". A "{{" without "}}" is
  // kept as it stands.
  while (!rest.empty()) {
    auto open = rest.find("{{");
    if (open == std::string_view::npos) {
      out += rest;
      break;
    }
    auto close = rest.find("}}", open);
    if (close == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, open);
    std::string_view name = rest.substr(open + 2, close - open - 2);
    if (name == "current_version") out += settings.current_version;
    else if (name == "target") out += settings.target;
    else if (name == "arch") out += settings.arch;
    else
      return std::unexpected(
          fmt::format("the updater endpoint names the variable {{{{{}}}}}, which has no replace_with value", name));
    rest = rest.substr(close + 2);
  }
  if (!is_allowed_url(out))
    return std::unexpected(fmt::format("the updater endpoint {} is not an https address", out));
  return out;
}

// With the default settings this gives "linux-x86_64-appimage" and then "linux-x86_64".
std::vector<std::string> platform_keys(const Settings& settings) {
  std::string base = settings.target + "-" + settings.arch;
  return {base + "-appimage", base};
}

std::expected<std::optional<Release>, std::string> parse_manifest(const Json& manifest, const Settings& settings) {
  if (!manifest.is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));
  std::string version_text = text_field(manifest, "version");
  if (version_text.empty()) return std::unexpected(std::string("the release manifest has no `version`"));
  auto remote = parse_version(version_text);
  if (!remote)
    return std::unexpected(fmt::format("the release manifest's version `{}` is not a version number", version_text));
  auto current = parse_version(settings.current_version);
  if (!current)
    return std::unexpected(fmt::format("the running version `{}` is not a version number", settings.current_version));
  // An equal or older version is a success without a release. This comes before the platform
  // lookup, so a manifest lacking this platform is an error only when it offers something newer.
  if (compare_versions(*remote, *current) <= 0) return std::optional<Release>{};

  Release release;
  release.version = version_text.starts_with('v') || version_text.starts_with('V') ? version_text.substr(1)
                                                                                   : version_text;
  if (auto d = text_field(manifest, "pub_date"); !d.empty()) release.date = d;
  if (auto n = text_field(manifest, "notes"); !n.empty()) release.notes = n;

  const Json* entry = nullptr;
  auto platforms = manifest.find("platforms");
  auto keys = platform_keys(settings);
  if (platforms != manifest.end() && platforms->is_object()) {
    for (const auto& key : keys) {
      if (auto it = platforms->find(key); it != platforms->end() && it->is_object()) {
        entry = &*it;
        break;
      }
    }
    if (!entry)
      return std::unexpected(fmt::format("none of the fallback platforms [{}] is in the release manifest's "
                                         "`platforms` object",
                                         fmt::join(keys, ", ")));
  } else if (manifest.contains("url")) {
    entry = &manifest;  // a manifest served for one platform only
  } else {
    return std::unexpected(std::string("the release manifest has neither `platforms` nor `url`"));
  }
  release.url = text_field(*entry, "url");
  std::string signature = text_field(*entry, "signature");
  if (release.url.empty() || signature.empty())
    return std::unexpected(std::string("the release manifest's entry for this platform lacks `url` or `signature`"));
  if (!is_allowed_url(release.url))
    return std::unexpected(fmt::format("the update package address {} is not an https address", release.url));
  // The manifest carries the signature file Base64-encoded.
  auto sig = minisign::base64_decode(signature);
  if (!sig) return std::unexpected("the update signature in the release manifest is not Base64: " + sig.error());
  // Only the Base64 layer is removed here; download() parses the signature text.
  release.signature.assign(sig->begin(), sig->end());
  return std::optional<Release>(std::move(release));
}

std::expected<CheckOutcome, std::string> Updater::check() const {
  // The key is tested before the network is used, so a build without a usable key fails at once.
  // The parsed key is not kept, as download() parses it again.
  auto key_text = minisign::base64_decode(settings_.pubkey);
  if (settings_.pubkey.empty()) return std::unexpected(std::string("the updater pubkey is not set in this build"));
  if (!key_text) return std::unexpected("the updater pubkey is not valid Base64: " + key_text.error());
  if (auto key = minisign::parse_public_key(std::string(key_text->begin(), key_text->end())); !key)
    return std::unexpected(key.error());
  auto url = expand_endpoint(settings_);
  if (!url) return std::unexpected(url.error());

  auto got = http_get(*url, kManifestLimit, nullptr, true, 30);
  if (!got) return std::unexpected(got.error());
  if (got->status == 404) return std::unexpected(fmt::format("the release endpoint {} answered 404 Not Found", *url));
  if (got->status < 200 || got->status >= 300)
    return std::unexpected(fmt::format("the release server answered HTTP {} for {}", got->status, *url));
  Json manifest = Json::parse(got->body.begin(), got->body.end(), nullptr, false);
  if (manifest.is_discarded()) return std::unexpected(fmt::format("the release manifest at {} is not valid JSON", *url));
  auto release = parse_manifest(manifest, settings_);
  if (!release) return std::unexpected(release.error());
  return CheckOutcome{std::move(manifest), std::move(*release)};
}

std::expected<std::vector<uint8_t>, std::string> Updater::download(const Release& release,
                                                                    const ProgressFn& progress) const {
  // Key, signature and address are checked before the transfer, so bad input costs no download.
  // The address is tested here too because a Release may come from somewhere other than
  // parse_manifest().
  auto key_text = minisign::base64_decode(settings_.pubkey);
  if (!key_text) return std::unexpected("the updater pubkey is not valid Base64: " + key_text.error());
  auto key = minisign::parse_public_key(std::string(key_text->begin(), key_text->end()));
  if (!key) return std::unexpected(key.error());
  auto sig = minisign::parse_signature(release.signature);
  if (!sig) return std::unexpected(sig.error());
  if (!is_allowed_url(release.url))
    return std::unexpected(fmt::format("the update package address {} is not an https address", release.url));

  auto got = http_get(release.url, kPackageLimit, &progress, false, 0);
  if (!got) return std::unexpected(got.error());
  if (got->status < 200 || got->status >= 300)
    return std::unexpected(fmt::format("downloading the update {} answered HTTP {}", release.url, got->status));
  // http_get() sends Finished before this point, so that event means the bytes arrived, not that
  // they were accepted.
  if (auto ok = minisign::verify(got->body, *sig, *key); !ok)
    return std::unexpected("the update was refused: " + ok.error());
  return std::move(got->body);
}

std::expected<std::filesystem::path, std::string> install_target(std::string_view version) {
  if (distribution::app_distribution() == "managed")
    return std::unexpected(std::string("this copy of Dovrelan is updated by its package manager"));
  const char* appimage = std::getenv("APPIMAGE");
  if (!appimage || !*appimage)
    return std::unexpected(fmt::format(
        "this copy of Dovrelan was not started from an AppImage, so it cannot replace itself; install version {} "
        "the way you installed this one",
        version));
  std::error_code ec;
  // The file itself, not a link to it, is what gets replaced.
  auto target = std::filesystem::canonical(appimage, ec);
  if (ec || !std::filesystem::is_regular_file(target, ec))
    return std::unexpected(fmt::format("the running AppImage {} cannot be found", appimage));
  return target;
}

std::expected<void, std::string> install_appimage(const std::filesystem::path& target,
                                                  const std::vector<uint8_t>& package) {
  // An AppImage is an ELF program with the type-2 marker "AI\x02" at offset 8.
  static const uint8_t elf[] = {0x7f, 'E', 'L', 'F'};
  if (package.size() < 11 || !std::equal(std::begin(elf), std::end(elf), package.begin()) || package[8] != 'A' ||
      package[9] != 'I' || package[10] != 2)
    return std::unexpected(std::string("the downloaded update is not an AppImage"));

  struct stat st{};
  mode_t mode = 0755;
  // The old file's permission bits are kept and execution is added for everyone: 0640 becomes
  // 0751. If stat() fails, 0755 is used.
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
  // The temporary file lies in the target's folder because rename() works only within one file
  // system.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkstemp() replaces the X characters in temp itself, so the later rename and unlink use the
  // real name.
  int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return std::unexpected(fmt::format("cannot write the update beside {}: {}", target.string(), std::strerror(errno)));
  const uint8_t* p = package.data();
  size_t left = package.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  // Saved now, as close() and unlink() may change errno.
  std::string why = ok ? "" : std::strerror(errno);
  // mkstemp() creates the file with mode 0600, so the mode is set here. fsync() comes before the
  // rename so that the target's name does not move to data that has yet to reach the disk.
  if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
    ok = false;
    why = std::strerror(errno);
  }
  ::close(fd);
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), why));
  }
  return {};
}

}  // namespace dovrelan::updater
