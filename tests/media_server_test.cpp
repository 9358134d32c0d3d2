// The players' loopback server: byte ranges, and only granted files to a caller with the secret.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "git_fixture.hpp"
#include "host/asset_scope.hpp"
#include "host/http_range.hpp"
#include "host/media_server.hpp"

using namespace dovrelan::host;
using dovrelan::testing::TempDir;
using dovrelan::testing::write_file;
namespace fs = std::filesystem;

// Each row is run through parse_byte_range on its own. A row is either whole (header absent or
// ignored), partial, or unsatisfiable because no byte of the file falls in a well-formed range.
TEST(HttpRange, AnswersEachHeaderAsHttpSays) {
  constexpr auto whole = RangeAnswer::whole, partial = RangeAnswer::partial, none = RangeAnswer::unsatisfiable;
  struct Case {
    const char* header;
    uint64_t size;
    RangeAnswer answer;
    // Both ends are inclusive, so "bytes=-5" of 100 bytes gives 95 to 99. They are compared only
    // when the expected answer is partial; the zeros in the other rows are filler.
    uint64_t first, last;
  } cases[] = {
      {"", 100, whole, 0, 0},
      {"bytes=0-", 100, partial, 0, 99},
      {"bytes=10-19", 100, partial, 10, 19},
      {"bytes=-5", 100, partial, 95, 99},
      {"bytes=-500", 100, partial, 0, 99},       // a suffix longer than the file is all of it
      {"bytes=90-500", 100, partial, 90, 99},    // the end is clamped
      {"bytes=99-99", 100, partial, 99, 99},
      {" Bytes = 5-6 ", 100, partial, 5, 6},     // the unit is case-insensitive, blanks around
      {"bytes=100-", 100, none, 0, 0},           // starts at the end
      {"bytes=200-300", 100, none, 0, 0},
      {"bytes=-0", 100, none, 0, 0},
      {"bytes=0-", 0, none, 0, 0},               // an empty file has no byte to give
      {"bytes=-5", 0, none, 0, 0},
      {"bytes=19-10", 100, whole, 0, 0},         // malformed: ignored
      {"bytes=0-1,5-6", 100, whole, 0, 0},       // several ranges: the whole file instead
      {"bytes=", 100, whole, 0, 0},
      {"bytes=-", 100, whole, 0, 0},
      {"bytes=5", 100, whole, 0, 0},
      {"bytes=+5-6", 100, whole, 0, 0},
      {"bytes=a-b", 100, whole, 0, 0},
      {"items=0-5", 100, whole, 0, 0},
      {"bytes=99999999999999999999-", 100, whole, 0, 0},  // beyond 64 bits
      {"bytes=0-99999999999999999999", 100, whole, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange r = parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.answer, c.answer) << c.header << " of " << c.size;
    if (c.answer == partial) EXPECT_EQ(std::pair(r.first, r.last), std::pair(c.first, c.last)) << c.header;
  }
}

namespace {

// Result of one fetch. The status stays 0 when no response arrived, and a header sent twice keeps
// only its last value.
struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// libcurl may deliver a body in many pieces, so each one is appended. Returning any number other
// than the bytes received would make libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl passes one complete header line per call, line ending included. "Content-Type:
// audio/wav" is stored as "content-type" with the value "audio/wav"; the status line and the
// closing blank line hold no colon and are skipped.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold.
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // For a header with an empty value nothing but the line ending is left, so the search returns
    // npos; npos + 1 wraps to 0 and the whole string is erased.
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

// One request as a browser would send it; the URL is taken as it is (no ".." folding).
Answer fetch(const std::string& url, const char* method = "GET", std::vector<std::string> extra = {}) {
  CURL* curl = curl_easy_init();
  Answer a;
  curl_slist* list = nullptr;
  for (auto& h : extra) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Keeps a proxy set in the environment from taking over requests meant for the loopback server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // HEAD needs NOBODY: set as a mere custom method, libcurl would wait for the body that
  // Content-Length announces and never comes.
  if (std::string_view(method) == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (std::string_view(method) != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  // An entry here replaces libcurl's own header of that name, and "Host:" with nothing after it
  // removes the header. libcurl doesn't copy the list, so it is freed only after the transfer.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
  CURLcode rc = curl_easy_perform(curl);
  // A 404 or 421 still counts as CURLE_OK here; only a failed transfer trips this check. It
  // doesn't return early, so the cleanup below runs either way.
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " " << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return a;
}

// As the page writes it: every byte but letters, digits and "-_.!~*'()" escaped, "/" included.
std::string encode(const fs::path& p) {
  std::string out;
  // Reading bytes as unsigned keeps std::isalnum defined for non-ASCII names and yields two hex
  // digits per byte. "/media/a b.wav" becomes "%2Fmedia%2Fa%20b.wav", a single URL segment.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos) out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Fixture with one granted folder and one folder left outside the grant. Member order matters:
// repo is built from base, and server, declared last, is destroyed before the scope and the
// directories.
struct Served {
  TempDir base, outside;
  fs::path repo = base / "repo";
  std::string bytes;
  AssetScope scope;
  std::unique_ptr<MediaServer> server;

  Served() {
    // The alphabet pattern makes a shifted slice visible: byte 100000 is 'e' (100000 % 26 = 4), so
    // a range starting one byte off would begin with another letter.
    for (int i = 0; i < 300000; ++i) bytes += char('a' + i % 26);
    write_file(repo / "media/a b.wav", bytes);
    write_file(repo / "empty.ogg", "");
    write_file(repo / ".git/config", "[core]");
    write_file(outside / "secret.wav", "secret");
    // The link's own path lies inside the granted folder while its target doesn't, so a check of
    // the path text alone would let it through.
    fs::create_symlink(outside / "secret.wav", repo / "leak.wav");
    scope.grant(repo);
    // The result can be null, which is why each test asserts on it before using the fixture
    // further.
    server = MediaServer::start(scope);
  }
  std::string url(const fs::path& file) const { return server->base_url() + encode(file); }
};

}  // namespace

TEST(MediaServer, ServesGrantedFilesWholeOrInRanges) {
  Served s;
  ASSERT_TRUE(s.server);
  std::string origin = s.server->origin();
  EXPECT_EQ(origin, fmt::format("http://127.0.0.1:{}", s.server->port()));
  // 32 hex digits of 4 bits each make the 128 bits.
  EXPECT_TRUE(std::regex_match(s.server->base_url(), std::regex(origin + "/[0-9a-f]{32}/"))) << "128-bit secret";
  auto other = MediaServer::start(s.scope);
  ASSERT_TRUE(other);
  // The origins are cut off first, since two servers differ in port anyway; what remains to
  // compare is the secret part.
  EXPECT_NE(other->base_url().substr(other->origin().size()), s.server->base_url().substr(origin.size()));

  auto whole = fetch(s.url(s.repo / "media/a b.wav"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, s.bytes);
  EXPECT_EQ(whole.headers["content-type"], "audio/wav");
  EXPECT_EQ(whole.headers["content-length"], std::to_string(s.bytes.size()));
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(whole.headers["cache-control"], "no-store");

  // Both ends count, so 100000-100009 is ten bytes, matching substr(100000, 10).
  auto slice = fetch(s.url(s.repo / "media/a b.wav"), "GET", {"Range: bytes=100000-100009"});
  EXPECT_EQ(slice.status, 206);
  EXPECT_EQ(slice.body, s.bytes.substr(100000, 10));
  EXPECT_EQ(slice.headers["content-range"], fmt::format("bytes 100000-100009/{}", s.bytes.size()));
  auto tail = fetch(s.url(s.repo / "media/a b.wav"), "GET", {"Range: bytes=-3"});
  EXPECT_EQ(std::pair(tail.status, tail.body), std::pair(206L, s.bytes.substr(s.bytes.size() - 3)));
  auto beyond = fetch(s.url(s.repo / "media/a b.wav"), "GET", {"Range: bytes=999999-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], fmt::format("bytes */{}", s.bytes.size()));
  auto malformed = fetch(s.url(s.repo / "media/a b.wav"), "GET", {"Range: bytes=9-1"});
  EXPECT_EQ(std::pair(malformed.status, malformed.body.size()), std::pair(200L, s.bytes.size()));

  auto head = fetch(s.url(s.repo / "media/a b.wav"), "HEAD");
  EXPECT_EQ(head.status, 200);
  // HEAD must announce the length a GET would send, even though no body follows.
  EXPECT_EQ(head.headers["content-length"], std::to_string(s.bytes.size()));
  EXPECT_EQ(head.body, "");
  // Without a Range header an empty file is a plain 200; only a range request on it is
  // unsatisfiable.
  auto empty = fetch(s.url(s.repo / "empty.ogg"));
  EXPECT_EQ(std::tuple(empty.status, empty.body, empty.headers["content-type"]), std::tuple(200L, "", "audio/ogg"));
}

TEST(MediaServer, RefusesWhatTheAssetScopeRefusesAndStrangers) {
  Served s;
  ASSERT_TRUE(s.server);
  std::string base = s.server->base_url(), origin = s.server->origin();
  std::string good = encode(s.repo / "media/a b.wav");
  std::string wrong_secret = base;
  // origin.size() is the index of the slash, so the next character is the secret's first digit.
  // Swapping it for another valid digit keeps length and alphabet, leaving only the value wrong.
  wrong_secret[origin.size() + 1] = wrong_secret[origin.size() + 1] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string url;
    const char* method;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"wrong secret", wrong_secret + good, "GET", {}, 404},
      {"no secret", origin + "/" + good, "GET", {}, 404},
      {"secret alone", base, "GET", {}, 404},
      {"folder listing", base + encode(s.repo), "GET", {}, 404},
      {"outside the folder", s.url(s.outside / "secret.wav"), "GET", {}, 404},
      {"dot-dot", base + encode(s.repo) + "%2F..%2F..%2F" + encode(s.outside.path().filename() / "secret.wav"),
       "GET", {}, 404},
      {"literal dot-dot", base + encode(s.repo) + "/../" + encode(s.outside.path().filename() / "secret.wav"), "GET",
       {}, 404},
      {"link out of the folder", s.url(s.repo / "leak.wav"), "GET", {}, 404},
      {"git data", s.url(s.repo / ".git/config"), "GET", {}, 404},
      {"missing file", s.url(s.repo / "gone.wav"), "GET", {}, 404},
      {"POST", s.url(s.repo / "media/a b.wav"), "POST", {}, 405},
      {"PUT", s.url(s.repo / "media/a b.wav"), "PUT", {}, 405},
      {"another host name", s.url(s.repo / "media/a b.wav"), "GET",
       {fmt::format("Host: attacker.example:{}", s.server->port())}, 421},
      {"localhost", s.url(s.repo / "media/a b.wav"), "GET", {fmt::format("Host: localhost:{}", s.server->port())}, 421},
      {"no host", s.url(s.repo / "media/a b.wav"), "GET", {"Host:"}, 421},
  };
  for (const auto& c : cases) {
    auto a = fetch(c.url, c.method, c.headers);
    EXPECT_EQ(a.status, c.status) << c.what;
    // Refusals carry no body, so nothing but the status tells the caller why.
    EXPECT_EQ(a.body.size(), 0u) << c.what;
  }
  EXPECT_EQ(fetch(s.url(s.repo / "media/a b.wav"), "POST").headers["allow"], "GET, HEAD");
}

namespace {

// Returns a connected descriptor that the caller must close, or -1. The connection can succeed
// before the server accepts it, because the kernel queues it.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status line of one plain request, or nothing when the server closed without answering.
std::optional<std::string> status_line(uint16_t port, const std::string& path) {
  int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  // Bounds the wait below to five seconds. A timeout makes recv return -1, so it ends as nullopt
  // just like a closed connection.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The Host header has to name the loopback address and port, or the server would answer 421.
  std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", path, port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[256];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string text(buffer, size_t(n));
  return text.substr(0, text.find("\r\n"));
}

}  // namespace

TEST(MediaServer, ClientsThatTrickleTheirHeadAreClosedOnTime) {
  Served s;
  ASSERT_TRUE(s.server);
  uint16_t port = s.server->port();
  // Dropping the origin leaves the secret and the encoded file, starting with a slash, as a raw
  // request line needs it.
  std::string path = s.url(s.repo / "media/a b.wav").substr(s.server->origin().size());
  // More slow clients than the server has slots, each sending one byte of its head every second.
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) slow.push_back(connect_to(port));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (size_t sent = 0; !stop; ++sent) {
      // The index wraps after 20 characters, within "X-Sl", so the blank line that ends a head is
      // never sent. MSG_NOSIGNAL stops a send to a closed connection from killing the test with
      // SIGPIPE.
      for (int fd : slow) ::send(fd, &"GET / HTTP/1.1\r\nX-Slow: yes"[sent % 20], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // The one-second pause is split into tenths so that the join below doesn't have to wait it
      // out.
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This probe uses the raw socket because fetch would report a connection closed without an
  // answer as a test failure.
  EXPECT_FALSE(status_line(port, path)) << "every slot is taken at first";

  // Each head has ten seconds from its accept; a normal request then finds a free slot.
  auto start = std::chrono::steady_clock::now();
  std::optional<std::string> answered;
  while (!answered && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    answered = status_line(port, path);
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  // The thread uses slow and stop by reference, so it must end before the descriptors are closed
  // below; otherwise it could write to a reused number.
  trickle.join();
  EXPECT_EQ(answered, "HTTP/1.1 200 OK");
  size_t closed = 0;
  for (int fd : slow) {
    // The others' deadlines pass at about the same moment as the first one's.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 3000);
    char byte;
    // Zero means an orderly close, while EAGAIN means the connection is still open. A received
    // byte isn't counted as closed either.
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    // Bytes sent after the server closed may turn the end into a reset.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, slow.size()) << "the slow clients were let go";
}
