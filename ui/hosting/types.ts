// The records of a connected hosting account, shared by the account store, the token refresh and
// the pure remote helpers, which all sit above this module.

export type Platform = "github" | "gitlab" | "bitbucket" | "azure";

export type PlatformAccount = {
  id: string;
  platform: Platform;
  username: string;
  email: string;
  avatarUrl?: string;
  token: string;
  authMethod: "pat" | "oauth";
  profileId: string;
  connectedAt: number;
  scopes: string[];
  hasToken: boolean;
  apiUrl?: string;
  tokenExpiresAt?: number;
  oauthClient?: string;
};

/** What the hosting clients authenticate with. */
export type ProviderConfig = { platform: Platform; token: string; apiUrl?: string; bbIdentifier?: string };
