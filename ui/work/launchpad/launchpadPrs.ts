// The launchpad's pull-request list: every open pull request of the profile's hosting accounts, the
// user's pins and snoozes per profile, and the review and build signals of each item. The view only
// draws what these functions give it.
import type { PlatformAccount, ProviderConfig } from "../../hosting/accounts";
import { providerConfigFor } from "../../hosting/refresh";
import { inboxDetail, inboxGroupOf, inboxGroups, listInbox, type InboxDetails, type InboxGroup, type InboxItem } from "../../hosting/inbox";
import { createPrProvider, type PrUser } from "../../hosting/providers";
import { apiBaseFor } from "../../hosting/remote";
import { t } from "../../i18n";
import { configGet, configSet } from "../../shell/persist";
import { errorText } from "../errorText";

export const SNOOZE_DAY_MS = 86_400_000;
export const SNOOZE_WEEK_MS = 7 * SNOOZE_DAY_MS;
/** Detail loads in flight at once, so a long list neither floods the service nor waits for itself. */
export const DETAIL_LOADS = 6;

export type PrPrefs = { pinned: string[]; snoozed: Record<string, number> };
export type PrCache = { items: InboxItem[]; info: Record<string, InboxDetails> };

export const prPrefsKey = (profileId: string): string => `launchpadPrefs.${profileId}`;
export const prCacheKey = (profileId: string): string => `launchpadPrs.${profileId}`;

/** The stored preferences; members that are missing or of another shape read as empty. */
export async function readPrPrefs(profileId: string): Promise<PrPrefs> {
  const stored = await configGet<Partial<PrPrefs>>(prPrefsKey(profileId)).catch(() => null);
  const pinned = Array.isArray(stored?.pinned) ? stored.pinned.filter((k): k is string => typeof k === "string") : [];
  const snoozed: Record<string, number> = {};
  if (stored?.snoozed && typeof stored.snoozed === "object") {
    for (const [key, until] of Object.entries(stored.snoozed)) if (typeof until === "number") snoozed[key] = until;
  }
  return { pinned, snoozed };
}

export const writePrPrefs = (profileId: string, prefs: PrPrefs): Promise<void> => configSet(prPrefsKey(profileId), prefs);

export function togglePin(prefs: PrPrefs, key: string): PrPrefs {
  const pinned = prefs.pinned.includes(key) ? prefs.pinned.filter((k) => k !== key) : [...prefs.pinned, key];
  return { ...prefs, pinned };
}

export const snooze = (prefs: PrPrefs, key: string, until: number): PrPrefs => ({ ...prefs, snoozed: { ...prefs.snoozed, [key]: until } });

export function unsnooze(prefs: PrPrefs, key: string): PrPrefs {
  const { [key]: _gone, ...snoozed } = prefs.snoozed;
  return { ...prefs, snoozed };
}

/** A snooze ends by itself once its time has passed. */
export const isSnoozed = (prefs: PrPrefs, key: string, now: number): boolean => (prefs.snoozed[key] ?? 0) > now;

export const snoozedCount = (items: InboxItem[], prefs: PrPrefs, now: number): number => items.filter((i) => isSnoozed(prefs, i.key, now)).length;

export type PrFilter = { search: string; accountId: string; showSnoozed: boolean };
export type PrGroupName = "pinned" | InboxGroup;
export type PrGroup = { group: PrGroupName; items: InboxItem[] };

function matches(item: InboxItem, filter: PrFilter, prefs: PrPrefs, now: number): boolean {
  const search = filter.search.trim().toLowerCase();
  const text = `${item.title} ${item.repo} #${item.ref.number} ${item.author.name}`.toLowerCase();
  if (search && !text.includes(search)) return false;
  if (filter.accountId && item.accountId !== filter.accountId) return false;
  return filter.showSnoozed || !isSnoozed(prefs, item.key, now);
}

/** The filtered items in their groups: pinned ones only under "Pinned", the rest by their inbox group. */
export function prGroups(items: InboxItem[], info: Record<string, InboxDetails>, prefs: PrPrefs, filter: PrFilter, now: number): PrGroup[] {
  const byGroup = new Map<PrGroupName, InboxItem[]>();
  for (const item of items) {
    if (!matches(item, filter, prefs, now)) continue;
    const group = prefs.pinned.includes(item.key) ? "pinned" : inboxGroupOf(item, info[item.key]);
    byGroup.set(group, [...(byGroup.get(group) ?? []), item]);
  }
  const order: PrGroupName[] = ["pinned", ...inboxGroups];
  return order.filter((g) => byGroup.has(g)).map((group) => ({ group, items: byGroup.get(group)! }));
}

export type PrSignals = { approvals: number; changes: number; failing: number; passing: number };

export function prSignals(info: InboxDetails): PrSignals {
  const reviews = info.detail.reviewers;
  return {
    approvals: reviews.filter((r) => r.state === "approved").length,
    changes: reviews.filter((r) => r.state === "changes").length,
    failing: info.checks.filter((c) => c.state === "failure").length,
    passing: info.checks.filter((c) => c.state === "success").length,
  };
}

/** Where a load reports to; `current` turns false once a newer load or another profile took over. */
export type PrLoadSink = {
  current: () => boolean;
  items: (items: InboxItem[], errors: string[]) => void;
  detail: (key: string, info: InboxDetails) => void;
};

/** Runs `work` over `list` in order with at most `limit` runs in flight. */
export async function runInOrder<T>(list: T[], limit: number, work: (entry: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < list.length) await work(list[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(limit, list.length) }, worker));
}

/**
 * Lists every account's inbox, newest first, then loads the details of the items in that order. A
 * failing account becomes an error line; a failing detail leaves its item without signals. Answers
 * what this load found, or null when it was overtaken.
 */
export async function loadLaunchpadPrs(accounts: PlatformAccount[], sink: PrLoadSink): Promise<PrCache | null> {
  const configs = new Map<string, ProviderConfig>();
  const errors: string[] = [];
  const lists = await Promise.all(
    accounts.map(async (account) => {
      const label = `${account.platform}/${account.username}`;
      try {
        const config = await providerConfigFor(account);
        if (!config) {
          errors.push(`${label}: ${t("views.pr.noToken")}`);
          return [];
        }
        configs.set(account.id, config);
        return await listInbox(account, config);
      } catch (error) {
        errors.push(`${label}: ${errorText(error)}`);
        return [];
      }
    }),
  );
  if (!sink.current()) return null;
  const items = lists.flat().sort((a, b) => b.updatedAt - a.updatedAt);
  sink.items(items, errors);

  const me = new Map<string, PrUser | null>();
  await Promise.all(
    accounts
      .filter((account) => configs.has(account.id))
      .map(async (account) => {
        const ref = { platform: account.platform, apiBase: apiBaseFor(account.platform, account.apiUrl), owner: "", repo: "", number: 0 };
        me.set(account.id, await createPrProvider(configs.get(account.id)!).me(ref).catch(() => null));
      }),
  );
  const info: Record<string, InboxDetails> = {};
  await runInOrder(items, DETAIL_LOADS, async (item) => {
    const config = configs.get(item.accountId);
    if (!config || !sink.current()) return;
    try {
      const loaded = await inboxDetail(item, config, me.get(item.accountId) ?? null);
      info[item.key] = loaded;
      if (sink.current()) sink.detail(item.key, loaded);
    } catch {
      // Without its detail the item keeps its place and shows no signals.
    }
  });
  return sink.current() ? { items, info } : null;
}
