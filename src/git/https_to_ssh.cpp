#include "git/https_to_ssh.hpp"

#include <vector>

#include "ssh/hosts.hpp"

namespace dovrelan::git {

namespace {

// "host:8443" or "host:": the scp-like form "git@host:8443:" would make the port part of the path.
bool has_port(std::string_view host) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  auto after = host.substr(colon + 1);
  return after.find_first_not_of("0123456789") == std::string_view::npos;
}

struct RemoteLine {
  std::string_view name;
  std::string_view url;
  bool push_kind;
};

}  // namespace

bool is_https_remote_url(std::string_view url) {
  url = ssh::trim_blanks(url);
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return head == "https://";
}

void push_unique_c(std::set<std::string>& seen, ArgList& args, std::string_view url, bool push) {
  if (!is_https_remote_url(url)) return;
  auto rest = ssh::trim_blanks(url).substr(8);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  if (authority.empty()) return;
  auto at = authority.rfind('@');
  // A password or token in the URL would end up on git's command line, readable by every local user.
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos) return;
  auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty() || has_port(host)) return;
  // "https://host" alone is never rewritten.
  if (slash == std::string_view::npos) return;
  std::string ssh_host = ssh::ssh_connect_host(host);
  if (!ssh::resolve_identity_for_host(host, ssh::CatchAll::Skip) &&
      !ssh::resolve_identity_for_host(ssh_host, ssh::CatchAll::Skip))
    return;

  std::string value = "https://" + std::string(authority) + "/";
  std::string key = "url.git@" + ssh_host + ":" + (push ? ".pushInsteadOf" : ".insteadOf");
  std::string arg = key + "=" + value;
  if (!seen.insert(std::string("-c") + '\0' + arg).second) return;
  args.push_back("-c");
  args.push_back(std::move(arg));
}

GitResult<ArgList> collect_https_to_ssh_c_args(const CliExecutor& git, const std::filesystem::path& dir,
                                               const std::optional<std::string>& remote, bool push) {
  auto listing = git.exec(dir, {"remote", "-v"});
  if (!listing) return std::unexpected(std::move(listing.error()));

  std::vector<RemoteLine> lines;
  const std::string& text = listing->stdout_text;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    auto t = ssh::split_blanks(line);
    if (t.size() < 2) continue;
    if (remote && t[0] != *remote) continue;
    lines.push_back({t[0], t[1], t.size() > 2 && t[2].find("push") != std::string_view::npos});
  }

  std::set<std::string> seen;
  ArgList args;
  for (const auto& l : lines)
    if (l.push_kind == push) push_unique_c(seen, args, l.url, push);
  // A remote with, say, an HTTPS fetch URL and an SSH push URL still gets its HTTPS prefix rewritten.
  if (args.empty())
    for (const auto& l : lines) push_unique_c(seen, args, l.url, push);
  return args;
}

}  // namespace dovrelan::git
