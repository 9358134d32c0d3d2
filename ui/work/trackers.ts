// The issue-tracker connections of the profiles (Jira sites and Trello accounts) and where their
// secrets go. In "keychain" and "session" modes the stored records hold no secret: the token storage
// keeps them (in the system credential store, or in memory for this run only).
import { useCallback, useEffect, useRef, useState } from "react";
import { configGet, configSet, isInsideHost } from "../shell/persist";
import { useProfileStore, type Profile } from "../workspace/profiles";
import { dropAccountToken, readAccountToken, saveAccountToken, tokenStorageMode } from "./accountTokens";
import type { IssueTracker, TrackerForm } from "./types";

export const TRACKERS_KEY = "issueTrackers";
export const EMPTY_TRACKER_FORM: TrackerForm = { provider: "jira", name: "", baseUrl: "", email: "", apiKey: "", token: "" };

const tokenKey = (id: string) => `tracker_token_${id}`;
const apiKeyKey = (id: string) => `tracker_apikey_${id}`;

export function usableJiraSites(trackers: IssueTracker[]): IssueTracker[] {
  return trackers.filter(
    (t) =>
      t.provider === "jira" &&
      t.enabled !== false &&
      ((t.authMethod === "oauth" && !!t.cloudId) || (!!t.token && !!t.email)),
  );
}

export function isTrackerFormComplete(form: TrackerForm): boolean {
  if (!form.name.trim() || !form.token.trim()) return false;
  return form.provider === "jira" ? !!form.baseUrl.trim() && !!form.email.trim() : !!form.apiKey.trim();
}

/** Secrets stay out of the stored records unless the user chose the configuration file for them. */
async function secretsKeptApart(): Promise<boolean> {
  if (!isInsideHost()) return false;
  let mode = "keychain";
  try {
    mode = await tokenStorageMode();
  } catch {
    // An unreadable mode counts as the credential store.
  }
  return mode === "keychain" || mode === "session";
}

const strippedRecord = (t: IssueTracker): IssueTracker => {
  const { apiKey, ...rest } = t;
  return { ...rest, token: "", hasToken: !!t.token, hasApiKey: !!apiKey };
};

const sameText = (a?: string, b?: string) => !!a && !!b && a.trim().toLowerCase() === b.trim().toLowerCase();
const domainOf = (email?: string) => email?.trim().toLowerCase().split("@")[1] ?? "";

/** The profile a record without an explicit choice belongs to, from its e-mail. */
export function derivedProfileId(record: IssueTracker, profiles: Profile[], activeId: string): string {
  const exact = profiles.find((p) => sameText(p.email, record.email));
  if (exact) return exact.id;
  const domain = domainOf(record.email);
  const sameDomain = domain ? profiles.filter((p) => domainOf(p.email) === domain) : [];
  if (sameDomain.length === 1) return sameDomain[0].id;
  return record.profileId || activeId || "default";
}

/** The profile a record is shown under: its own when that profile still exists, else "default". */
export function trackerProfileId(record: IssueTracker, profiles: Profile[]): string {
  return record.profileId && profiles.some((p) => p.id === record.profileId) ? record.profileId : "default";
}

/** The records one profile shows, read outside the views. */
export async function profileTrackers(profileId: string): Promise<IssueTracker[]> {
  const all = await loadTrackers();
  const { profiles } = useProfileStore.getState();
  return all.filter((t) => trackerProfileId(t, profiles) === profileId);
}

function waitForProfiles(): Promise<void> {
  const persist = useProfileStore.persist;
  if (persist.hasHydrated()) return Promise.resolve();
  return new Promise((done) => {
    const stop = persist.onFinishHydration(() => {
      stop();
      done();
    });
  });
}

const activeProfileId = () => useProfileStore.getState().activeProfileId || "default";

/** Reads every record with its secrets, moving plain secrets out of the file when they should not be there. */
export async function loadTrackers(): Promise<IssueTracker[]> {
  const stored = await configGet<unknown>(TRACKERS_KEY).catch(() => null);
  if (!Array.isArray(stored)) return [];
  await waitForProfiles();
  const { profiles } = useProfileStore.getState();
  const activeId = activeProfileId();
  let write = false;
  const records = (stored as IssueTracker[]).map((r) => {
    if (r.profileSource === "user") return r;
    const profileId = derivedProfileId(r, profiles, activeId);
    if (profileId !== r.profileId) write = true;
    return { ...r, profileId };
  });
  const apart = await secretsKeptApart();
  const loaded: IssueTracker[] = [];
  try {
    for (const r of records) {
      let token = await readAccountToken(tokenKey(r.id));
      let apiKey = await readAccountToken(apiKeyKey(r.id));
      if (!token && r.token) {
        token = r.token;
        if (apart) write = (await saveAccountToken(tokenKey(r.id), token).then(() => true, () => false)) || write;
      }
      if (!apiKey && r.apiKey) {
        apiKey = r.apiKey;
        if (apart) write = (await saveAccountToken(apiKeyKey(r.id), apiKey).then(() => true, () => false)) || write;
      }
      if (apart && (r.token || r.apiKey) && token) write = true;
      const t: IssueTracker = {
        id: r.id,
        provider: r.provider,
        name: r.name,
        baseUrl: r.baseUrl,
        email: r.email,
        enabled: r.enabled,
        authMethod: r.authMethod,
        cloudId: r.cloudId,
        atlassianAccountId: r.atlassianAccountId,
        profileId: r.profileId,
        profileSource: r.profileSource,
        token,
      };
      if (apiKey) t.apiKey = apiKey;
      loaded.push(t);
    }
  } catch {
    // What was read so far is used.
    return loaded;
  }
  if (write) {
    const list = apart ? loaded.map(strippedRecord) : records;
    await configSet(TRACKERS_KEY, list).catch(() => undefined);
  }
  return loaded;
}

/** The full list once `visible` replaces the active profile's records. */
function withVisible(previous: IssueTracker[], visible: IssueTracker[], profileOf: (t: IssueTracker) => string): IssueTracker[] {
  const activeId = activeProfileId();
  const others = previous.filter((t) => profileOf(t) !== activeId);
  return [...others, ...visible.map((t) => (t.profileId ? t : { ...t, profileId: activeId }))];
}

async function writeTrackers(previous: IssueTracker[], full: IssueTracker[]): Promise<void> {
  const ids = new Set(full.map((t) => t.id));
  for (const gone of previous.filter((t) => !ids.has(t.id))) {
    await dropAccountToken(tokenKey(gone.id));
    await dropAccountToken(apiKeyKey(gone.id));
  }
  const apart = await secretsKeptApart();
  const stored: IssueTracker[] = [];
  for (const t of full) {
    let tokenSaved = false;
    let keyFailed = false;
    if (t.token.trim()) tokenSaved = await saveAccountToken(tokenKey(t.id), t.token).then(() => true, () => false);
    if (t.apiKey?.trim()) keyFailed = await saveAccountToken(apiKeyKey(t.id), t.apiKey).then(() => false, () => true);
    else await dropAccountToken(apiKeyKey(t.id));
    // A secret that could not be stored apart stays in the record rather than being lost.
    stored.push(apart && tokenSaved && !keyFailed ? strippedRecord(t) : t);
  }
  await configSet(TRACKERS_KEY, stored);
}

/** Removes the Jira sites linked to an Atlassian account, with their secrets; returns how many. */
export async function removeTrackersOfAccount(accountId: string): Promise<number> {
  const stored = await configGet<unknown>(TRACKERS_KEY).catch(() => null);
  if (!Array.isArray(stored)) return 0;
  const list = stored as IssueTracker[];
  const linked = list.filter((t) => t.atlassianAccountId === accountId);
  for (const t of linked) {
    await dropAccountToken(tokenKey(t.id));
    await dropAccountToken(apiKeyKey(t.id));
  }
  await configSet(TRACKERS_KEY, list.filter((t) => t.atlassianAccountId !== accountId));
  return linked.length;
}

function recordFromForm(form: TrackerForm): Omit<IssueTracker, "id" | "enabled" | "profileId"> {
  const t: Omit<IssueTracker, "id" | "enabled" | "profileId"> = {
    provider: form.provider,
    name: form.name.trim(),
    token: form.token.trim(),
  };
  if (form.baseUrl.trim()) t.baseUrl = form.baseUrl.trim();
  if (form.email.trim()) t.email = form.email.trim();
  if (form.apiKey.trim()) t.apiKey = form.apiKey.trim();
  return t;
}

export type IssueTrackersHook = {
  trackers: IssueTracker[];
  activeProfileId: string;
  loaded: boolean;
  persist: (list: IssueTracker[]) => Promise<void>;
  addTracker: (form: TrackerForm) => Promise<boolean>;
  updateTracker: (id: string, form: TrackerForm) => Promise<boolean>;
  removeTracker: (id: string) => Promise<void>;
  setTrackerEnabled: (id: string, enabled: boolean) => Promise<void>;
  moveTracker: (id: string, profileId: string) => Promise<void>;
};

export function useIssueTrackers(): IssueTrackersHook {
  const profileId = useProfileStore((s) => s.activeProfileId) || "default";
  const profiles = useProfileStore((s) => s.profiles);
  const [all, setAll] = useState<IssueTracker[]>([]);
  const [loaded, setLoaded] = useState(false);
  const allRef = useRef(all);
  allRef.current = all;

  useEffect(() => {
    let live = true;
    void loadTrackers()
      .catch(() => [] as IssueTracker[])
      .then((list) => {
        if (!live) return;
        setAll(list);
        setLoaded(true);
      });
    return () => {
      live = false;
    };
  }, []);

  const profileOf = useCallback((t: IssueTracker) => trackerProfileId(t, profiles), [profiles]);
  const profileOfRef = useRef(profileOf);
  profileOfRef.current = profileOf;
  const trackers = all.filter((t) => profileOf(t) === profileId);

  const persist = useCallback(async (list: IssueTracker[]) => {
    const previous = allRef.current;
    const full = withVisible(previous, list, profileOfRef.current);
    allRef.current = full;
    setAll(full);
    await writeTrackers(previous, full);
  }, []);

  const visible = () => allRef.current.filter((t) => profileOf(t) === profileId);

  return {
    trackers,
    activeProfileId: profileId,
    loaded,
    persist,
    addTracker: async (form) => {
      if (!isTrackerFormComplete(form)) return false;
      const record: IssueTracker = {
        id: `${form.provider}-${Date.now()}`,
        ...recordFromForm(form),
        enabled: true,
        profileId,
        profileSource: "user",
      };
      await persist([...visible(), record]);
      return true;
    },
    updateTracker: async (id, form) => {
      const list = visible();
      const old = list.find((t) => t.id === id);
      if (!old || !isTrackerFormComplete(form)) return false;
      await persist(list.map((t) => (t.id === id ? { id, enabled: old.enabled, ...recordFromForm(form), profileId } : t)));
      return true;
    },
    removeTracker: (id) => persist(visible().filter((t) => t.id !== id)),
    setTrackerEnabled: (id, enabled) => persist(visible().map((t) => (t.id === id ? { ...t, enabled } : t))),
    moveTracker: async (id, target) => {
      if (!allRef.current.some((t) => t.id === id)) return;
      const moved = (t: IssueTracker): IssueTracker =>
        t.id === id ? { ...t, profileId: target, profileSource: "user" } : t;
      allRef.current = allRef.current.map(moved);
      setAll(allRef.current);
      const stored = await configGet<unknown>(TRACKERS_KEY).catch(() => null);
      if (Array.isArray(stored)) await configSet(TRACKERS_KEY, (stored as IssueTracker[]).map(moved));
    },
  };
}
