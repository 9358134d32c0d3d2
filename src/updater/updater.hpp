#pragma once
// The self-updater: reads the signed release manifest, downloads the package for this platform,
// verifies its minisign signature against the key built into the program and replaces the
// AppImage it runs from. Every failure is a text that says what went wrong, in words the
// interface sorts into "not set up here" and real errors.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::updater {

struct Settings {
  // Address of the release manifest; may hold {{current_version}}, {{target}} and {{arch}}.
  std::string endpoint;
  // Base64 of the two-line minisign public key file.
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
};

// The settings this program was built with, and the running version.
Settings build_settings();
// Replaces the build's settings for the rest of this process (tests point it at a local server).
void override_build_settings(Settings settings);

// One release for this platform, as the manifest offers it.
struct Release {
  std::string version;
  std::optional<std::string> date;   // publication time as written in the manifest
  std::optional<std::string> notes;  // release notes
  std::string url;                   // package address
  std::string signature;             // text of the minisign signature file
};

// What a check found: the manifest itself, and a release when one newer than ours exists.
struct CheckOutcome {
  Json manifest;
  std::optional<Release> release;
};

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release label, empty for a release
};
// "1.2.3" or "1.2.3-beta.1", also with a leading "v" or build metadata after "+".
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive like strcmp; pre-releases sort below their release.
int compare_versions(const Version& a, const Version& b);

// Only https, and plain http to this machine's loopback address (local test servers).
bool is_allowed_url(std::string_view url);
// The endpoint with its variables filled in.
std::expected<std::string, std::string> expand_endpoint(const Settings& settings);
// Platform keys tried in order: the AppImage build, then the plain build of this target.
std::vector<std::string> platform_keys(const Settings& settings);
// Reads a manifest (pure): a release when its version is newer than the running one.
std::expected<std::optional<Release>, std::string> parse_manifest(const Json& manifest, const Settings& settings);

// Progress of one download: "Started" with the content length (absent when the server sends
// none), "Progress" with each chunk's length, "Finished".
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<uint64_t> length;
};
using ProgressFn = std::function<void(const DownloadEvent&)>;

class Updater {
 public:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}

  std::expected<CheckOutcome, std::string> check() const;
  // The package's bytes, only when its signature verifies.
  std::expected<std::vector<uint8_t>, std::string> download(const Release& release, const ProgressFn& progress) const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

// Replaces the AppImage at `target` with `package`: written beside it and renamed over it, so a
// failure leaves the old program in place.
std::expected<void, std::string> install_appimage(const std::filesystem::path& target,
                                                  const std::vector<uint8_t>& package);
// Where this copy may install an update: the running AppImage, or why there is none.
std::expected<std::filesystem::path, std::string> install_target(std::string_view version);

}  // namespace dovrelan::updater
