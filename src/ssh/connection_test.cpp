/*
 * Tests an SSH login by running ssh once and judging the text it prints. test_connection first
 * settles whether SSH applies at all, then the host, then the key; ssh_test_args turns these into
 * arguments and parse_ssh_test_output classifies the output. A refused login is an ordinary
 * response with success false, while an error means that the run itself failed. The command hands
 * the work to the blocking pool, and the reply is sent from there.
 */
#include "ssh/connection_test.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"
#include "git/process.hpp"
#include "json_read.hpp"
#include "runtime/task_runtime.hpp"
#include "ssh/config.hpp"
#include "ssh/hosts.hpp"

namespace dovrelan {

template <> struct JsonReader<ssh::SSHTestRequest> {
  static ssh::SSHTestRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"host", "key_path", "remote_url", "known_hosts_only"});
    Fields f(j, "struct SSHTestRequest");
    ssh::SSHTestRequest r;
    f.req("host", r.host);
    f.req("key_path", r.key_path);
    f.req("remote_url", r.remote_url);
    f.opt("known_hosts_only", r.known_hosts_only);
    return r;
  }
};

namespace ssh {

namespace {

// The time-out message in test_connection spells out the same ten seconds as fixed text, so the
// two change together.
constexpr auto kTestTimeLimit = std::chrono::seconds(10);
// A greeting is one line; this only keeps a runaway server from filling memory.
constexpr size_t kMaxTestOutput = 1 << 20;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A missing value and one of blanks alone both count as not given, which lets the next source in
// test_connection take over.
bool is_blank(const std::optional<std::string>& v) { return !v || git::trim_unicode(*v).empty(); }

struct HostPort {
  std::string name;
  std::optional<std::string> port;
};

// "host:2222" is a host name to ssh; the port has to travel as "-p".
HostPort split_port(std::string_view host) {
  auto colon = host.rfind(':');
  // A colon at the very end leaves no digits, and all_of would accept that empty text as a port;
  // "host:" is therefore returned whole, as is "host:abc" below.
  if (colon == std::string_view::npos || colon + 1 == host.size()) return {std::string(host), std::nullopt};
  auto digits = host.substr(colon + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {std::string(host), std::nullopt};
  return {std::string(host.substr(0, colon)), std::string(digits)};
}

// The managed configuration quotes an IdentityFile with blanks; ssh's "-i" takes the bare path.
std::string unquoted(std::string_view value) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"')) value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

void to_json(Json& j, const SSHTestResponse& v) {
  j = Json{{"success", v.success}, {"message", v.message}, {"host", v.host}};
  if (v.key_path) j["key_path"] = *v.key_path;
  j["applicable"] = v.applicable;
}

SshTestOutcome parse_ssh_test_output(std::string_view text) {
  std::string trimmed(git::trim_unicode(text));
  std::string lower = ascii_lower(trimmed);
  auto failure = [&] { return SshTestOutcome{false, trimmed.empty() ? std::string("Connection failed") : trimmed}; };
  if (contains(lower, "permission denied") || contains(lower, "authentication failed") ||
      contains(lower, "could not read from remote repository"))
    return failure();
  // "Hi " is looked up in the original case, unlike the other markers: lower-cased, it would also
  // match inside a text such as "Delphi server".
  if (contains(lower, "successfully authenticated") || contains(lower, "authenticated via ssh key") ||
      contains(lower, "authenticated via") || contains(lower, "logged in as") || contains(lower, "welcome to gitlab") ||
      contains(trimmed, "Hi "))
    return {true, trimmed};
  return failure();
}

std::vector<std::string> ssh_test_args(std::string_view host, const std::optional<std::string>& key,
                                       bool known_hosts_only) {
  // The port comes off first, since the lookup and the Bitbucket comparison below need the bare
  // name. A port given by the caller wins over Bitbucket's.
  auto [name, port] = split_port(host);
  std::string connect = ssh_connect_host(name);
  // Bitbucket's SSH host answers only on the HTTPS port.
  if (!port && ascii_lower(connect) == kBitbucketSshHost) port = std::string(kBitbucketSshPort);
  std::vector<std::string> args = {"-T"};
  if (port) args.insert(args.end(), {"-p", *port});
  args.push_back("git@" + connect);
  // BatchMode makes ssh fail instead of asking for a passphrase or password, which nobody could
  // answer here. "accept-new" records an unknown host but still refuses one whose key has changed.
  args.insert(args.end(), {"-o", known_hosts_only ? "StrictHostKeyChecking=yes" : "StrictHostKeyChecking=accept-new",
                           "-o", "BatchMode=yes"});
  // IdentitiesOnly keeps ssh from offering other keys that an agent holds, which could log in and
  // hide that this key does not work.
  if (key) args.insert(args.end(), {"-i", *key, "-o", "IdentitiesOnly=yes"});
  return args;
}

std::expected<SSHTestResponse, std::string> test_connection(const SSHTestRequest& req) {
  // Comes before the host is chosen, so an HTTPS remote ends the test even when a host is given.
  // It answers success with applicable false, and ssh is not started.
  if (!is_blank(req.remote_url)) {
    std::string_view url = git::trim_unicode(*req.remote_url);
    if (!url.starts_with("git@") && !url.starts_with("ssh://"))
      return SSHTestResponse{true, "HTTPS remote — SSH check not applicable", "", std::nullopt, false};
  }

  std::string host;
  // The first source that yields a host wins: the request's host, then the remote URL, then the
  // default.
  if (!is_blank(req.host)) host = *req.host;
  else if (auto from_url = req.remote_url ? extract_ssh_host_from_remote_url(*req.remote_url) : std::nullopt)
    host = *from_url;
  else host = std::string(kDefaultTestHost);

  std::optional<std::string> key;
  // A key named in the request is used as given; otherwise the configuration is asked, by the name
  // without its port.
  if (!is_blank(req.key_path)) key = *req.key_path;
  else if (auto configured = resolve_identity_for_host(split_port(host).name)) key = unquoted(*configured);

  git::ProcessSpec spec;
  spec.program = "ssh";
  spec.args = ssh_test_args(host, key, req.known_hosts_only);
  spec.output_cap = kMaxTestOutput;
  spec.deadline = std::chrono::steady_clock::now() + kTestTimeLimit;
  auto run = git::run_process(spec);
  if (!run) {
    const auto& f = run.error();
    // The runner has already killed and reaped the whole process group.
    if (f.kind == git::ProcessFailure::Kind::Deadline) return std::unexpected(std::string("SSH test timed out after 10s"));
    if (f.kind == git::ProcessFailure::Kind::OutputCap)
      return std::unexpected(fmt::format("Failed to run ssh: {} exceeds {} bytes", f.stream, kMaxTestOutput));
    return std::unexpected(fmt::format("Failed to run ssh: {}", git::describe_os_error(f.error)));
  }
  // Both streams are judged together, as a service may greet on standard error; the line feed
  // keeps their texts apart. The exit status is not consulted, because GitHub ends even a
  // successful "ssh -T" with status 1.
  auto outcome = parse_ssh_test_output(git::decode_lossy(std::move(run->out)) + "\n" +
                                       git::decode_lossy(std::move(run->err)));
  return SSHTestResponse{outcome.success, std::move(outcome.message), host, key, true};
}

namespace {

// Waits on ssh for up to ten seconds: off the command workers.
const bool test_registered =
    register_async_command("ssh_test_connection", [](CommandContext&, const Args& args, Responder respond) {
      // A request that cannot be read is answered at once, without taking a blocking thread.
      auto req = args.req<SSHTestRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      TaskRuntime::global().spawn_blocking(
          [req = std::move(*req), respond = std::move(respond)] { respond(to_reply(test_connection(req))); });
    });

}  // namespace

}  // namespace ssh
}  // namespace dovrelan
