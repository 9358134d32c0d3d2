/*
 * Finds the embedded file for a page's request, unpacks it, and supplies the content type and the
 * security policy text to go with it. Lookup falls back step by step to the root index page, so
 * the entry found may have another path than the one requested. Entries are stored
 * Brotli-compressed together with their unpacked size, which decompression relies on. The
 * functions keep no state of their own.
 */
#include "host/assets.hpp"

#include <cctype>
#include <string>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace dovrelan::host {

// The result points into the table's entries, so it must not outlive them. With duplicate paths
// the first entry wins.
const Asset* find_asset(const AssetTable& table, std::string_view path) {
  for (const auto& a : table.entries)
    if (a.path == path) return &a;
  return nullptr;
}

// For "/docs/" this tries "/docs/", "/docs/.html", "/docs/index.html" and then "/index.html". An
// unknown path therefore yields the root page, and null comes back only when the table lacks that
// too.
const Asset* resolve_asset(const AssetTable& table, std::string_view path) {
  if (const Asset* a = find_asset(table, path)) return a;
  std::string p(path);
  if (const Asset* a = find_asset(table, p + ".html")) return a;
  std::string dir = p;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (const Asset* a = find_asset(table, dir + "/index.html")) return a;
  return find_asset(table, "/index.html");
}

std::optional<std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.raw_size, '\0');
  // Goes in as the buffer's capacity and comes out as the number of bytes written. A raw_size that
  // is too small makes the decoder fail, and one that is too large is caught by the comparison
  // below.
  size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) return std::nullopt;
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext(dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1));
  // The cast to unsigned char matters: tolower is undefined for negative values, which a non-ASCII
  // byte can be where char is signed.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "html") return "text/html";
  // Module scripts are refused unless served as JavaScript.
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "wasm") return "application/wasm";
  if (ext == "txt") return "text/plain";
  // Repository files shown through the asset protocol: the media player refuses a source whose
  // type it cannot tell (everything is served with nosniff).
  static constexpr std::pair<std::string_view, std::string_view> kMedia[] = {
      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"gif", "image/gif"},   {"webp", "image/webp"},
      {"bmp", "image/bmp"},   {"avif", "image/avif"}, {"wav", "audio/wav"},   {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},   {"opus", "audio/ogg"},  {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},   {"aac", "audio/aac"},   {"mp4", "video/mp4"},   {"m4v", "video/mp4"},
      {"webm", "video/webm"}, {"ogv", "video/ogg"},   {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
  };
  for (auto [e, type] : kMedia)
    if (ext == e) return type;
  // Also reached when the path has no dot, since the extension is then empty.
  return "application/octet-stream";
}

// Hashes and origins are inserted verbatim, so each hash must already carry the single quotes the
// policy syntax wants. Inline scripts run only if their hash is listed, while inline styles are
// allowed throughout.
std::string content_security_policy(std::span<const std::string_view> script_hashes, const PolicyOrigins& o,
                                    std::string_view extra_frame_src) {
  std::string script_src = "'self'";
  for (auto h : script_hashes) script_src += fmt::format(" {}", h);
  // 'none' is valid only as the sole source, so it is replaced by the extra source, not joined to
  // it.
  std::string frame_src = extra_frame_src.empty() ? "'none'" : std::string(extra_frame_src);
  std::string media_src = o.asset;
  if (!o.media.empty()) media_src += " " + o.media;
  // Secure sockets may go anywhere already; a plain one only to the cloud back end's own origin.
  std::string connect_src = o.ipc + " https: http: wss:";
  if (!o.realtime.empty()) connect_src += " " + o.realtime;
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' https: http: data: blob: asset: {}; media-src 'self' data: blob: asset: {}; "
      "font-src 'self' data:; connect-src 'self' ipc: {}; object-src 'none'; "
      "frame-src {}; base-uri 'self'; form-action 'none'",
      script_src, o.asset, media_src, connect_src, frame_src);
}

}  // namespace dovrelan::host
