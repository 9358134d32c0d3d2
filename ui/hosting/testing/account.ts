// A GitHub account of the default profile whose token is stored apart; tests change what they need.
import type { PlatformAccount } from "../accounts";

export const testAccount = (over: Partial<PlatformAccount> = {}): PlatformAccount => ({
  id: "github-default",
  platform: "github",
  username: "octo",
  email: "",
  token: "",
  authMethod: "pat",
  profileId: "default",
  connectedAt: 1,
  scopes: [],
  hasToken: true,
  ...over,
});
