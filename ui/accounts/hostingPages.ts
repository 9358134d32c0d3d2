// The rules behind the Git hosting pages: which page of a provider to open, which API address a
// self-hosted entry gets, and the live check of a connected account.
import { t } from "../i18n";
import { bitbucketIdentity, type PlatformAccount } from "../hosting/accounts";
import { verifyToken } from "../hosting/api";
import { outsideServices } from "../hosting/outside";
import type { ProviderEntry } from "./providers";
import { accountTokenProblem, loadAccountToken } from "./tokenStorage";

const bareHost = (host: string): string => host.trim().replace(/^https?:\/\//i, "").replace(/\/$/, "");

/** The catalogue page named by `field`, moved to the user's server for self-hosted entries. */
export function providerPageUrl(provider: ProviderEntry, hostInput: string, field: "tokenUrl" | "oauthAppUrl"): string | null {
  const address = provider[field];
  if (!address) return null;
  const host = bareHost(hostInput);
  if (!provider.enterprise || !host) return address;
  try {
    const catalogue = new URL(address);
    const moved = `${catalogue.protocol}//${host}${catalogue.pathname}${catalogue.search}${catalogue.hash}`;
    new URL(moved);
    return moved;
  } catch {
    return address;
  }
}

/** The API address a token of this entry is checked and used against; none for public services. */
export function apiAddressFor(provider: ProviderEntry, hostInput: string): string | undefined {
  const host = hostInput.trim().replace(/\/$/, "");
  if (!provider.enterprise || !host) return undefined;
  switch (provider.id) {
    case "github-enterprise":
      return `https://${bareHost(host)}/api/v3`;
    case "azure":
      return host.startsWith("http") ? host : `${outsideServices().azure_devops_origin}/${host}`;
    default:
      // Self-managed GitLab, and Bitbucket Data Center until its own API base is settled.
      return `https://${bareHost(host)}/api/v4`;
  }
}

export type ConnectionCheck = { valid: boolean; username?: string; email?: string; error?: string };

export async function checkAccountConnection(account: PlatformAccount): Promise<ConnectionCheck> {
  const token = account.token?.trim() || (await loadAccountToken(account.id));
  if (!token) return { valid: false, error: (await accountTokenProblem(account.id)) || t("utils.account.noToken") };
  let bbUsername: string | undefined;
  if (account.platform === "bitbucket") {
    bbUsername = bitbucketIdentity(account);
    if (!bbUsername) return { valid: false, error: t("utils.account.bitbucketIdRequired") };
  }
  const check = await verifyToken(account.platform, token, { apiUrl: account.apiUrl, bbUsername });
  return check.valid ? { valid: true, username: check.username, email: check.email } : { valid: false, error: check.error };
}
