// Importing this module plugs the hosting accounts into the boot (the stored accounts and the
// build's service addresses are read with the other stores) and into the remotes' hosting seam.
import { loadAccountToken } from "../accounts/tokenStorage";
import { bootHooks } from "../shell/boot";
import { registerHostingServices } from "../remotes/hosting";
import { useProfileStore } from "../workspace/profiles";
import { registerWorkspaceServices } from "../workspace/services";
import { freshAccountToken, rehydrateAccounts, usePlatformStore, type PlatformAccount } from "./accounts";
import { loadOutsideServices } from "./outside";

bootHooks.rehydrateAccounts = async () => {
  await Promise.all([rehydrateAccounts(), loadOutsideServices()]);
};

const activeProfile = (): string => useProfileStore.getState().activeProfileId.trim() || "default";

function shareAccounts(): void {
  const profileId = activeProfile();
  registerHostingServices({ accounts: usePlatformStore.getState().accounts.filter((a) => a.profileId === profileId) });
}

registerHostingServices({
  readToken: (account) => {
    const known = usePlatformStore.getState().accounts.find((a) => a.id === account.id);
    return known ? freshAccountToken(known) : loadAccountToken(account.id);
  },
});
shareAccounts();
usePlatformStore.subscribe(shareAccounts);
useProfileStore.subscribe((s, before) => {
  if (s.activeProfileId !== before.activeProfileId) shareAccounts();
});
registerWorkspaceServices({
  removeAccountsForProfile: (profileId) => {
    const store = usePlatformStore.getState();
    for (const account of store.accounts.filter((a: PlatformAccount) => a.profileId === profileId)) store.removeAccount(account.id);
  },
});

export * from "./accounts";
export * from "./api";
export * from "./oauthApps";
export * from "./outside";
