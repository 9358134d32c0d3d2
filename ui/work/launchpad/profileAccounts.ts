// The hosting accounts of the active profile, with or without a token, as the launchpad's list tabs
// read them.
import { useMemo } from "react";
import { accountHasToken, usePlatformStore, type PlatformAccount } from "../../hosting/accounts";
import { useProfileStore } from "../../workspace/profiles";

export function useProfileAccounts(): { profileId: string; accounts: PlatformAccount[]; accountsKey: string } {
  const profileId = useProfileStore((s) => s.activeProfileId.trim() || "default");
  const all = usePlatformStore((s) => s.accounts);
  const accounts = useMemo(() => all.filter((a) => a.profileId === profileId), [all, profileId]);
  // A token refresh replaces the record; only a new account or a token gained or lost calls for a reload.
  const accountsKey = accounts.map((a) => `${a.id}:${accountHasToken(a)}`).join(",");
  return { profileId, accounts, accountsKey };
}
