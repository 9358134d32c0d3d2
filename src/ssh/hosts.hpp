#pragma once
// Read-only answers about SSH hosts: where the user's SSH directory is, which host to contact for a
// web host, which identity file the user's SSH configuration names for a host, and the host of an
// SSH remote URL. None of them fails; nothing here writes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::ssh {

// The text without blanks (space, tab, CR, LF, VT, FF) around it, and the words between blanks, as
// SSH configuration lines are read.
std::string_view trim_blanks(std::string_view s);
std::vector<std::string_view> split_blanks(std::string_view s);

// The one hosting service whose SSH endpoint is not its web host.
inline constexpr std::string_view kBitbucketWebHost = "bitbucket.org";
inline constexpr std::string_view kBitbucketSshHost = "altssh.bitbucket.org";

// HOME/.ssh, else USERPROFILE/.ssh (each only when set and not empty), else the relative ".ssh".
// Computed at every call.
std::filesystem::path default_ssh_dir();

// The host to contact over SSH for `host`: Bitbucket's web host in any letter case gives its SSH
// host; every other host comes back unchanged.
std::string ssh_connect_host(std::string_view host);

// Whether a lone "*" pattern of a Host line counts. The connection test honours it; the HTTPS-to-SSH
// rewrite does not, or one common catch-all IdentityFile would send every HTTPS remote over SSH.
enum class CatchAll { Match, Skip };

// The first IdentityFile that the configuration file of the SSH directory assigns to `host`, as
// written there. Understands "Host" lines with exact names and leading-"*" patterns (names are
// case-sensitive, keywords are not); absent when the file cannot be read or names none.
std::optional<std::string> resolve_identity_for_host(std::string_view host, CatchAll catch_all = CatchAll::Match);

// The host of "git@HOST:path" or "ssh://[user@]HOST[:port]/path" (a port stays part of it);
// absent for every other form.
std::optional<std::string> extract_ssh_host_from_remote_url(std::string_view url);

}  // namespace dovrelan::ssh
