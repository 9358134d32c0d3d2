#pragma once
// The interface's files, embedded brotli-compressed in the executable, and the policy header that
// every served page carries.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dovrelan::host {

struct Asset {
  std::string_view path;  // absolute, "/index.html"
  std::string_view mime;
  const unsigned char* data;  // brotli-compressed bytes
  size_t size;
  size_t raw_size;
};

struct AssetTable {
  std::span<const Asset> entries;
  // "'sha256-…'" of every inline script of the served pages.
  std::span<const std::string_view> script_hashes;
};

// The table generated from the interface build.
const AssetTable& embedded_assets();

const Asset* find_asset(const AssetTable& table, std::string_view path);
// Exact path, then path + ".html", then path + "/index.html", then "/index.html".
const Asset* resolve_asset(const AssetTable& table, std::string_view path);
std::optional<std::string> decompress_asset(const Asset& asset);
std::string_view mime_for_path(std::string_view path);

struct PolicyOrigins {
  std::string app = "app://localhost";      // our pages
  std::string asset = "asset://localhost";  // the local asset protocol
  std::string ipc = "ipc://localhost";      // the command channel's origin
  std::string media;                        // the loopback media server, when it runs (players only)
  std::string realtime;                     // the cloud back end's live-update origin, when one is configured
};

// The content security policy of the pages. `extra_frame_src` is only for the end-to-end test of
// foreign frames; shipped pages never frame anything.
std::string content_security_policy(std::span<const std::string_view> script_hashes, const PolicyOrigins& origins = {},
                                    std::string_view extra_frame_src = {});

}  // namespace dovrelan::host
