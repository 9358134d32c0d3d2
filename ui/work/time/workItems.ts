// The week view's work items per site: recent, assigned and favourite issues, the last lists cached,
// and the favourite keys kept in the configuration, every open view of the site following a change.
import { useEffect, useState } from "react";
import { configGet, configSet } from "../../shell/persist";
import { JQL_PRESETS, searchIssues, type JiraIssue } from "../jira";
import { cachedThenFresh } from "../jiraCache";
import type { IssueTracker } from "../types";
import { isIssueKey } from "./worklogRules";

export type WorkItems = { recent: JiraIssue[]; assigned: JiraIssue[]; favorite: JiraIssue[] };
export const EMPTY_ITEMS: WorkItems = { recent: [], assigned: [], favorite: [] };

const favoritesKey = (siteId: string) => `tempoFavoriteIssues.${siteId}`;
const listeners = new Map<string, Set<() => void>>();

export async function readFavorites(siteId: string): Promise<string[]> {
  const stored = await configGet<unknown>(favoritesKey(siteId)).catch(() => null);
  return Array.isArray(stored) ? stored.filter((k): k is string => typeof k === "string") : [];
}

export async function toggleFavorite(siteId: string, key: string): Promise<string[]> {
  const current = await readFavorites(siteId);
  const next = current.includes(key) ? current.filter((k) => k !== key) : [...current, key];
  await configSet(favoritesKey(siteId), next);
  for (const l of listeners.get(siteId) ?? []) l();
  return next;
}

function onFavorites(siteId: string, listener: () => void): () => void {
  const set = listeners.get(siteId) ?? new Set();
  set.add(listener);
  listeners.set(siteId, set);
  return () => set.delete(listener);
}

const quietly = (pending: Promise<JiraIssue[]>) => pending.catch(() => [] as JiraIssue[]);

export async function freshWorkItems(site: IssueTracker, favorites: string[]): Promise<WorkItems> {
  // Only well-formed keys reach the query, whatever the stored list holds.
  const keys = favorites.filter(isIssueKey);
  const [logged, viewed, assigned, favorite] = await Promise.all([
    quietly(searchIssues(site, "worklogAuthor = currentUser() AND worklogDate >= -30d ORDER BY updated DESC", 50)),
    quietly(searchIssues(site, JQL_PRESETS.recent, 50)),
    quietly(searchIssues(site, JQL_PRESETS.assigned, 100)),
    keys.length ? quietly(searchIssues(site, `key in (${keys.join(",")})`, 100)) : Promise.resolve([]),
  ]);
  const seen = new Set<string>();
  const recent = [...logged, ...viewed].filter((i) => !seen.has(i.key) && !!seen.add(i.key));
  return { recent, assigned, favorite };
}

/** The site's work items and favourite keys; a favourite change anywhere reloads every user of the site. */
export function useWorkItems(site: IssueTracker, refresh: number): { items: WorkItems; favorites: string[]; toggle: (key: string) => void } {
  const [items, setItems] = useState<WorkItems>(EMPTY_ITEMS);
  const [favorites, setFavorites] = useState<string[]>([]);
  const [version, setVersion] = useState(0);
  useEffect(() => onFavorites(site.id, () => setVersion((v) => v + 1)), [site.id]);
  useEffect(() => {
    let live = true;
    void (async () => {
      const keys = await readFavorites(site.id);
      if (!live) return;
      setFavorites(keys);
      await cachedThenFresh(`tempoItems.${site.id}`, () => freshWorkItems(site, keys), (value) => live && setItems(value)).catch(() => undefined);
    })();
    return () => {
      live = false;
    };
  }, [site, version, refresh]);
  return { items, favorites, toggle: (key) => void toggleFavorite(site.id, key) };
}
