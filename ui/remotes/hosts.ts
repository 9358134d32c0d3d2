// Host names of the hosting services as SSH sees them, and the SSH host of a remote URL.

/** The SSH host of each hosting platform; GitHub's is the default when nothing names one. */
export const PLATFORM_SSH_HOSTS: Record<string, string> = {
  github: "github.com",
  gitlab: "gitlab.com",
  bitbucket: "bitbucket.org",
  azure: "ssh.dev.azure.com",
};
export const DEFAULT_SSH_HOST = PLATFORM_SSH_HOSTS.github;

// The one hosting service whose SSH endpoint differs from its web host (the backend uses the same pair).
const WEB_HOST_WITH_OWN_SSH_HOST = "bitbucket.org";
const ITS_SSH_HOST = "altssh.bitbucket.org";

export const sshConnectHost = (host: string): string => (host.toLowerCase() === WEB_HOST_WITH_OWN_SSH_HOST ? ITS_SSH_HOST : host);

export const isSshUrl = (url: string | null | undefined): boolean => {
  const u = (url ?? "").trim();
  return u.startsWith("git@") || u.startsWith("ssh://");
};

/**
 * The host of an SSH remote URL: "user@host:" gives host (so an ssh:// URL with a user and a port
 * gives its host without the port); "ssh://host[:port]/" without a user gives host and port.
 */
export function sshHostOfUrl(url: string | null | undefined): string | null {
  const u = (url ?? "").trim();
  if (!u) return null;
  const scp = /^[^@]+@([^:]+):/.exec(u);
  if (scp) return scp[1];
  const plain = /^ssh:\/\/(?:[^@/]+@)?([^/]+)/.exec(u);
  return plain ? plain[1] : null;
}

/** An ssh:// URL whose host carries a port. */
export const sshUrlHasPort = (url: string | null | undefined): boolean => /^ssh:\/\/(?:[^@/]+@)?[^/:]+:\d+/.test((url ?? "").trim());
