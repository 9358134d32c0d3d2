// The host's pure parts: served files and their fallbacks, the page policy, the permission sets and
// the key-value store files.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/acl.hpp"
#include "host/assets.hpp"
#include "host/kv_store.hpp"
#include "host/window_state.hpp"
#include "runtime/task_runtime.hpp"

using namespace dovrelan;
using namespace dovrelan::host;

namespace {

struct Packed {
  std::string path, raw, packed;
};

Packed pack(std::string path, std::string raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return {std::move(path), std::move(raw), std::move(out)};
}

std::filesystem::path temp_dir() {
  auto p = std::filesystem::temp_directory_path() /
           ("dovrelan-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace

TEST(Assets, FallbacksInOrder) {
  std::vector<Packed> files = {pack("/index.html", "INDEX"), pack("/splashscreen.html", "SPLASH"),
                               pack("/docs/index.html", "DOCS"), pack("/assets/a.js", "JS")};
  std::vector<Asset> entries;
  for (auto& f : files)
    entries.push_back({f.path, mime_for_path(f.path), reinterpret_cast<const unsigned char*>(f.packed.data()),
                       f.packed.size(), f.raw.size()});
  AssetTable table{entries, {}};
  struct Case {
    const char* request;
    const char* body;
  } cases[] = {{"/assets/a.js", "JS"},     {"/splashscreen", "SPLASH"}, {"/docs", "DOCS"},
               {"/docs/", "DOCS"},         {"/nothing/here", "INDEX"},  {"/", "INDEX"}};
  for (auto& c : cases) {
    const Asset* a = resolve_asset(table, c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(decompress_asset(*a).value(), c.body) << c.request;
  }
  EXPECT_EQ(mime_for_path("/assets/a.js"), "text/javascript");
  // Repository media through the asset protocol, whatever the case of the extension.
  EXPECT_EQ(mime_for_path("/repo/Sound.WAV"), "audio/wav");
  EXPECT_EQ(mime_for_path("/repo/clip.webm"), "video/webm");
  EXPECT_EQ(mime_for_path("/repo/Makefile"), "application/octet-stream");
}

TEST(Assets, EmbeddedBuildHasPagesAndHashesInlineScripts) {
  const auto& table = embedded_assets();
  if (table.entries.empty()) GTEST_SKIP() << "built without the interface";
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  ASSERT_NE(find_asset(table, "/splashscreen.html"), nullptr);
  ASSERT_FALSE(table.script_hashes.empty());
  EXPECT_TRUE(table.script_hashes[0].starts_with("'sha256-"));
}

TEST(Assets, PolicyHasNoUnsafeScriptsAndFramesNothing) {
  std::string_view hashes[] = {"'sha256-abc='"};
  std::string csp = content_security_policy(hashes);
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' https: http: data: blob: asset: asset://localhost; "
            "media-src 'self' data: blob: asset: asset://localhost; font-src 'self' data:; "
            "connect-src 'self' ipc: ipc://localhost https: http: wss:; object-src 'none'; frame-src 'none'; "
            "base-uri 'self'; form-action 'none'");
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);

  // The players' loopback server is named as a media source and nowhere else.
  PolicyOrigins origins;
  origins.media = "http://127.0.0.1:4711";
  std::string with_media = content_security_policy(hashes, origins);
  EXPECT_EQ(with_media, std::string(csp).replace(csp.find("asset://localhost; font-src"), 17,
                                                 "asset://localhost http://127.0.0.1:4711"));

  // A cloud back end on a plain loopback address may be reached by its own socket origin only.
  PolicyOrigins cloud;
  cloud.realtime = "ws://127.0.0.1:4712";
  std::string with_socket = content_security_policy(hashes, cloud);
  EXPECT_EQ(with_socket, std::string(csp).replace(csp.find("wss:;"), 5, "wss: ws://127.0.0.1:4712;"));
}

TEST(Acl, SplashGetsEventsShowAndFocusOnly) {
  struct Case {
    const char* window;
    const char* service;
    const char* op;
    bool allowed;
  } cases[] = {
      {"splashscreen", "event", "listen", true},  {"splashscreen", "window", "show", true},
      {"splashscreen", "window", "set_focus", true}, {"splashscreen", "window", "hide", false},
      {"splashscreen", "store", "get", false},    {"main", "window", "hide", true},
      {"main", "store", "set", true},             {"main", "os", "platform", true},
      {"main", "window", "unknown_op", false},    {"other", "event", "listen", false},
      {"main", "asset", "media_base", true},      {"splashscreen", "asset", "media_base", false},
  };
  for (auto& c : cases) EXPECT_EQ(acl_allows(c.window, c.service, c.op), c.allowed) << c.window << " " << c.op;
  EXPECT_EQ(acl_denied("hide"), "Command hide not allowed by ACL");
}

TEST(KvStore, PersistsWithPrivateModesAndRefusesOtherPaths) {
  auto dir = temp_dir() / "com.dovrelan.v2";
  {
    KvStoreService kv(dir);
    ASSERT_TRUE(kv.call("set", {{"path", "dovrelan-persist.json"}, {"key", "k"}, {"value", {{"a", "é\u2028"}}}}));
    EXPECT_EQ(kv.call("get", {{"path", "dovrelan-persist.json"}, {"key", "k"}})->json(),
              Json::array({Json{{"a", "é\u2028"}}, true}));
    EXPECT_EQ(kv.call("get", {{"path", "dovrelan-persist.json"}, {"key", "missing"}})->json(), Json::array({nullptr, false}));
    ASSERT_TRUE(kv.call("save", {{"path", "dovrelan-persist.json"}}));
    for (const char* bad : {"../x.json", "a/b.json", ".hidden", ""})
      EXPECT_FALSE(kv.call("get", {{"path", bad}, {"key", "k"}})) << bad;
  }
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "dovrelan-persist.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  KvStoreService again(dir);
  EXPECT_EQ(again.call("keys", {{"path", "dovrelan-persist.json"}})->json(), Json::array({"k"}));
  std::filesystem::remove_all(dir.parent_path());
}

// A large value's reply is kept between reads; every change of its key answers the new value.
TEST(KvStore, LargeValuesReadBackAsLastWritten) {
  auto dir = temp_dir();
  KvStoreService kv(dir);
  const Json at{{"path", "dovrelan-large.json"}, {"key", "big"}};
  auto get = [&] { return kv.call("get", at)->json(); };
  auto with = [&](Json extra) {
    Json args = at;
    args.update(extra);
    return args;
  };
  const std::string first(200'000, 'a'), second = std::string(200'000, 'b') + "é";
  ASSERT_TRUE(kv.call("set", with({{"value", first}})));
  EXPECT_EQ(get(), Json::array({first, true}));
  EXPECT_EQ(get(), Json::array({first, true}));
  ASSERT_TRUE(kv.call("set", with({{"value", second}})));
  EXPECT_EQ(get(), Json::array({second, true}));
  ASSERT_TRUE(kv.call("delete", at));
  EXPECT_EQ(get(), Json::array({nullptr, false}));
  ASSERT_TRUE(kv.call("set", with({{"value", first}})));
  EXPECT_EQ(get(), Json::array({first, true}));
  ASSERT_TRUE(kv.call("clear", {{"path", "dovrelan-large.json"}}));
  EXPECT_EQ(get(), Json::array({nullptr, false}));
  ASSERT_TRUE(kv.call("set", with({{"value", second}})));
  EXPECT_EQ(get(), Json::array({second, true}));
  ASSERT_TRUE(kv.call("save", {{"path", "dovrelan-large.json"}}));
  ASSERT_TRUE(kv.call("reload", {{"path", "dovrelan-large.json"}}));
  EXPECT_EQ(get(), Json::array({second, true}));
  std::filesystem::remove_all(dir);
}

// A write reaches the file on its own, and so does every later write of the same key; a save with
// nothing unsaved leaves the file as it is (no second write and sync), while a save of a store that
// has no file yet makes it.
TEST(KvStore, WritesReachTheFileWithoutASaveAndACleanSaveWritesNothing) {
  auto dir = temp_dir();
  KvStoreService kv(dir);
  const Json at{{"path", "jira-cache.json"}, {"key", "today.default"}};
  auto on_disk = [&] {
    std::ifstream in(dir / "jira-cache.json");
    Json j = Json::parse(in, nullptr, false);
    return j.is_object() && j.contains("today.default") ? j["today.default"] : Json();
  };
  auto wait_for = [&](const Json& want) {
    for (int i = 0; i < 500 && on_disk() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return on_disk();
  };
  auto inode = [&](const char* name) {
    struct stat sb{};
    return ::stat((dir / name).c_str(), &sb) == 0 ? sb.st_ino : ino_t{0};
  };
  Json first = at, second = at;
  first["value"] = Json{{"issues", Json::array()}};
  second["value"] = Json{{"issues", Json::array({"A-1"})}};
  ASSERT_TRUE(kv.call("set", first));
  EXPECT_EQ(wait_for(first["value"]), first["value"]);
  ASSERT_TRUE(kv.call("set", second));
  EXPECT_EQ(wait_for(second["value"]), second["value"]);
  // Each save writes a new file in the old one's place, so an unchanged inode means no write.
  auto written = inode("jira-cache.json");
  ASSERT_NE(written, ino_t{0});
  ASSERT_TRUE(kv.call("save", Json{{"path", "jira-cache.json"}}));
  EXPECT_EQ(inode("jira-cache.json"), written);
  ASSERT_TRUE(kv.call("save", Json{{"path", "fresh.json"}}));
  EXPECT_NE(inode("fresh.json"), ino_t{0});
  std::filesystem::remove_all(dir);
}

// A store opened with a save delay writes its file only once its writes have paused that long, each
// write starting the wait anew; what is still unsaved reaches the file when the program ends, also
// for a store kept as a cache (not synced to the disk), with the same private mode. A delay that is
// no whole number of milliseconds or longer than a minute, and a `durable` that is no boolean, are
// refused.
TEST(KvStore, AStoresSaveDelayCountsFromItsLastWrite) {
  using namespace std::chrono;
  auto dir = temp_dir();
  KvStoreService kv(dir);
  constexpr auto kDelay = milliseconds(800);
  auto exists = [&](const std::string& name) { return std::filesystem::exists(dir / name); };
  auto set = [&](const std::string& name, int value) {
    return kv.call("set", {{"path", name}, {"key", "k"}, {"value", value}}).has_value();
  };
  bool shown = false;
  for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
    const std::string name = "delayed-" + std::to_string(attempt) + ".json";
    ASSERT_TRUE(kv.call("load", {{"path", name}, {"saveDelayMs", kDelay.count()}}));
    const auto first = steady_clock::now();
    ASSERT_TRUE(set(name, 1));
    std::this_thread::sleep_for(kDelay / 2);
    const auto last = steady_clock::now();
    ASSERT_TRUE(set(name, 2));
    // Only a second write made before the first one's wait ran out shows the rule (a busy machine
    // may have slept past it).
    if (steady_clock::now() >= first + kDelay) continue;
    for (int i = 0; i < 2000 && !exists(name); ++i) std::this_thread::sleep_for(milliseconds(5));
    const auto written = steady_clock::now();
    ASSERT_TRUE(exists(name));
    EXPECT_GE(written - last, kDelay);
    std::ifstream in(dir / name);
    EXPECT_EQ(Json::parse(in, nullptr, false), (Json{{"k", 2}}));
    shown = true;
  }
  EXPECT_TRUE(shown) << "no attempt made its second write within the delay";

  // Writes that never pause for the delay still reach the file while they go on.
  ASSERT_TRUE(kv.call("load", {{"path", "busy.json"}, {"saveDelayMs", 200}}));
  int writes = 0;
  for (const auto until = steady_clock::now() + seconds(10); !exists("busy.json") && steady_clock::now() < until;) {
    ASSERT_TRUE(set("busy.json", ++writes));
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(exists("busy.json")) << writes << " writes, 20 ms apart, and the file was never written";

  ASSERT_TRUE(kv.call("load", {{"path", "late.json"}, {"saveDelayMs", 60'000}, {"durable", false}}));
  ASSERT_TRUE(set("late.json", 3));
  kv.flush();
  std::ifstream in(dir / "late.json");
  EXPECT_EQ(Json::parse(in, nullptr, false), (Json{{"k", 3}}));
  struct stat sb{};
  ASSERT_EQ(::stat((dir / "late.json").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  for (const Json& bad : {Json(-1), Json(1.5), Json("100"), Json(60'001), Json(true), Json(nullptr)})
    EXPECT_FALSE(kv.call("load", {{"path", "other.json"}, {"saveDelayMs", bad}})) << bad.dump();
  for (const Json& bad : {Json(0), Json("false"), Json(nullptr)})
    EXPECT_FALSE(kv.call("load", {{"path", "other.json"}, {"durable", bad}})) << bad.dump();
  std::filesystem::remove_all(dir);
}

TEST(KvStore, DamagedFileIsKeptAside) {
  auto dir = temp_dir();
  std::ofstream(dir / "dovrelan-config.json") << "{not json";
  KvStoreService kv(dir);
  EXPECT_EQ(kv.call("length", {{"path", "dovrelan-config.json"}})->json(), Json(0));
  EXPECT_TRUE(std::filesystem::exists(dir / "dovrelan-config.json.corrupt"));
  std::filesystem::remove_all(dir);
}

TEST(WindowState, RoundTripsGeometryAndIgnoresUnusableSizes) {
  auto dir = temp_dir();
  {
    WindowStateStore store(dir);
    WindowGeometry g;
    g.width = 1200;
    g.height = 800;
    g.x = 40;
    g.y = 30;
    g.has_position = true;
    g.maximized = true;
    store.set("main", g);
    store.save();
  }
  WindowStateStore again(dir);
  auto g = again.get("main");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 1200);
  EXPECT_EQ(g->x, 40);
  EXPECT_TRUE(g->maximized);
  EXPECT_FALSE(again.get("splashscreen").has_value());
  std::ofstream(dir / WindowStateStore::kFileName) << R"({"main":{"width":0,"height":0}})";
  EXPECT_FALSE(WindowStateStore(dir).get("main").has_value());
  std::filesystem::remove_all(dir);
}
