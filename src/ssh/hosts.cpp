/*
 * Answers SSH host questions from three sources: environment variables, the user's SSH
 * configuration and the text of a remote URL. The identity lookup finds the directory through the
 * environment, reads the whole configuration into memory and walks it line by line, cutting each
 * line with the blank-handling helpers. No state is kept between calls, so an edited configuration
 * counts at the next lookup.
 */
#include "ssh/hosts.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace dovrelan::ssh {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    // Trailing blanks lead to one last pass with nothing after them; the test keeps that from
    // adding an empty word.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool pattern_matches(std::string_view pattern, std::string_view host, CatchAll catch_all) {
  if (pattern == host) return true;
  // Must come before the suffix test: "*" without its star is the empty suffix, which ends every
  // host, so Skip would have no effect.
  if (pattern == "*") return catch_all == CatchAll::Match;
  // "*.example.com" is compared as the suffix ".example.com", so "git.example.com" matches and
  // "example.com" does not.
  return pattern.starts_with('*') && host.ends_with(pattern.substr(1));
}

}  // namespace

fs::path default_ssh_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && *value) return fs::path(value) / ".ssh";
  }
  return ".ssh";
}

std::string ssh_connect_host(std::string_view host) {
  if (ascii_lower(host) == kBitbucketWebHost) return std::string(kBitbucketSshHost);
  return std::string(host);
}

std::optional<std::string> resolve_identity_for_host(std::string_view host, CatchAll catch_all) {
  std::ifstream in(default_ssh_dir() / "config", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = buffer.str();

  // Starts false, so an IdentityFile above the first Host line is passed over.
  bool matching = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim_blanks(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    // Lowering keeps the length, so offsets 5 and 13 found here also fit `line`, whose names and
    // paths keep their case.
    std::string lower = ascii_lower(line);
    if (lower.starts_with("host ")) {
      matching = false;
      for (auto pattern : split_blanks(line.substr(5)))
        if (pattern_matches(pattern, host, catch_all)) matching = true;
    } else if (matching && lower.starts_with("identityfile ")) {
      auto value = trim_blanks(line.substr(13));
      if (!value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> extract_ssh_host_from_remote_url(std::string_view url) {
  url = trim_blanks(url);
  if (url.starts_with("git@")) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(url.substr(4, colon - 4));
  }
  if (url.starts_with("ssh://")) {
    auto rest = url.substr(6);
    auto authority = rest.substr(0, rest.find('/'));
    auto at = authority.rfind('@');
    return std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
  }
  return std::nullopt;
}

}  // namespace dovrelan::ssh
