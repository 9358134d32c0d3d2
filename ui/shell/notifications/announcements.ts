// Announcements from the cloud back end and update notices, merged into one feed with local marks.
import { create } from "zustand";
import { getLocale } from "../../i18n";
import { safeLocalStorage } from "../persist";
import type { Failure } from "./failures";

export type Localized = { en: string; tr: string };
export type Severity = "info" | "warning" | "critical";
export type Platform = "darwin" | "windows" | "linux" | "all";
export type Announcement = {
  id: string;
  title: Localized;
  body: Localized;
  content: Localized;
  type: string;
  severity: Severity;
  contentFormat: "md" | "html";
  mustRead: boolean;
  platforms: Platform[];
  publishedAt: string;
  expiresAt: string | null;
  minVersion: string | null;
  maxVersion: string | null;
  url: string | null;
  releaseVersion: string | null;
};
export type InboxItem = Announcement & { localTitle: string; localBody: string; localContent: string; read: boolean };
export type UpdateNotice = { version: string; date: string; read: boolean; deleted: boolean };
export type FeedEntry = {
  kind: "update" | "announcement" | "release" | "failure";
  key: string;
  date: string;
  read: boolean;
  notice?: UpdateNotice;
  announcement?: InboxItem;
  failure?: Failure;
};
export type Marks = { dismissedIds: string[]; deletedIds: string[]; acknowledgedIds: string[] };

export const MARKS_KEY = "dovrelan.notifications";
export const EXPANDED_KEY = "dovrelan.notifications-expanded";
export const MARK_LIMIT = 200;
export const ANNOUNCEMENT_DATABASE = "dovrelanv2_db";
export const ANNOUNCEMENT_COLLECTION = "announcements";

// ---- records ----

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const optText = (v: unknown): string | null => (typeof v === "string" && v.trim() ? v.trim() : null);
const plain = (v: unknown): string | null => (typeof v === "string" ? v : null);

function localized(en: unknown, tr: unknown): Localized | null {
  const e = text(en);
  const t = text(tr);
  if (en === undefined && tr === undefined) return null;
  return { en: e || t, tr: t || e };
}

/** One document of the collection as a record, or null when it has no id or no title. */
export function announcementFromDocument(doc: Record<string, unknown>, now = new Date()): Announcement | null {
  const id = text(doc.$id);
  if (!id) return null;
  const title = localized(doc.titleEn, doc.titleTr);
  if (!title || (!title.en && !title.tr)) return null;
  const body = localized(doc.bodyEn, doc.bodyTr) ?? { en: "", tr: "" };
  const content = localized(doc.contentEn, doc.contentTr) ?? body;
  const severity = doc.severity === "warning" || doc.severity === "critical" ? doc.severity : "info";
  const platforms = (Array.isArray(doc.platforms) ? doc.platforms : [])
    .filter((p): p is string => typeof p === "string")
    .map((p) => p.toLowerCase())
    .filter((p): p is Platform => p === "darwin" || p === "windows" || p === "linux" || p === "all");
  return {
    id,
    title,
    body,
    content,
    type: text(doc.kind) || text(doc.type) || "announcement",
    severity,
    contentFormat: doc.contentFormat === "html" ? "html" : "md",
    mustRead: doc.mustRead === true,
    platforms: platforms.length ? platforms : ["all"],
    publishedAt: plain(doc.publishedAt) ?? plain(doc.$createdAt) ?? now.toISOString(),
    expiresAt: plain(doc.expiresAt),
    minVersion: plain(doc.minVersion),
    maxVersion: plain(doc.maxVersion),
    url: optText(doc.url),
    releaseVersion: optText(doc.releaseVersion),
  };
}

export function pickLocalized(value: Localized, locale: string): string {
  if (locale.toLowerCase().startsWith("tr") && value.tr) return value.tr;
  return value.en || value.tr || "";
}

// ---- versions and visibility ----

function parseVersion(v: string): { nums: number[]; pre: string | null } | null {
  const m = /^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?$/.exec(v.trim());
  return m ? { nums: [Number(m[1]), Number(m[2]), Number(m[3])], pre: m[4] ?? null } : null;
}

/** Negative, zero or positive; a version that does not parse compares equal to anything. */
export function compareVersions(a: string, b: string): number {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return 0;
  for (let i = 0; i < 3; i++) if (x.nums[i] !== y.nums[i]) return x.nums[i] - y.nums[i];
  if (x.pre === y.pre) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  return x.pre < y.pre ? -1 : 1;
}

export function isVisible(a: Announcement, version: string, platform: string, now = new Date()): boolean {
  if (a.expiresAt) {
    const expires = Date.parse(a.expiresAt);
    if (!Number.isNaN(expires) && expires <= now.getTime()) return false;
  }
  if (a.minVersion && compareVersions(version, a.minVersion) < 0) return false;
  if (a.maxVersion && compareVersions(version, a.maxVersion) > 0) return false;
  return a.platforms.includes("all") || a.platforms.includes(platform as Platform);
}

const newestFirst = <T,>(list: T[], date: (x: T) => string) => [...list].sort((a, b) => (date(a) < date(b) ? 1 : date(a) > date(b) ? -1 : 0));

export function computeInbox(items: Announcement[], marks: Marks, version: string, platform: string, locale: string, now = new Date()) {
  const visible = items.filter((a) => isVisible(a, version, platform, now));
  const inbox: InboxItem[] = newestFirst(
    visible
      .filter((a) => !marks.deletedIds.includes(a.id))
      .map((a) => ({
        ...a,
        localTitle: pickLocalized(a.title, locale),
        localBody: pickLocalized(a.body, locale),
        localContent: pickLocalized(a.content, locale),
        read: marks.dismissedIds.includes(a.id),
      }))
      .filter((a) => a.localTitle !== ""),
    (a) => a.publishedAt,
  );
  const mustReadQueue = newestFirst(
    visible.filter(
      (a) =>
        a.mustRead &&
        !marks.acknowledgedIds.includes(a.id) &&
        pickLocalized(a.title, locale) !== "" &&
        (pickLocalized(a.content, locale) || pickLocalized(a.body, locale)) !== "",
    ),
    (a) => a.publishedAt,
  );
  return { inbox, mustReadQueue };
}

export function buildFeed(notices: UpdateNotice[], inbox: InboxItem[]): FeedEntry[] {
  const live = notices.filter((n) => !n.deleted);
  const used = new Set<string>();
  const entries: FeedEntry[] = [];
  for (const a of inbox) {
    const notice = a.releaseVersion ? live.find((n) => n.version === a.releaseVersion) : undefined;
    if (notice && !used.has(notice.version)) {
      used.add(notice.version);
      entries.push({ kind: "release", key: `release:${notice.version}`, date: a.publishedAt, read: notice.read && a.read, notice, announcement: a });
    } else {
      entries.push({ kind: "announcement", key: `announcement:${a.id}`, date: a.publishedAt, read: a.read, announcement: a });
    }
  }
  for (const n of live) {
    if (!used.has(n.version)) entries.push({ kind: "update", key: `update:${n.version}`, date: n.date, read: n.read, notice: n });
  }
  return newestFirst(entries, (e) => e.date);
}

// ---- local marks ----

const strings = (v: unknown): string[] | null => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null);

export function readMarks(): Marks {
  try {
    const raw = JSON.parse(safeLocalStorage.getItem(MARKS_KEY) ?? "{}") as Record<string, unknown>;
    const dismissedIds = strings(raw?.dismissedIds) ?? [];
    return { dismissedIds, deletedIds: strings(raw?.deletedIds) ?? [], acknowledgedIds: strings(raw?.acknowledgedIds) ?? [...dismissedIds] };
  } catch {
    return { dismissedIds: [], deletedIds: [], acknowledgedIds: [] };
  }
}

const keepLast = (list: string[]) => list.slice(-MARK_LIMIT);
const withIds = (list: string[], ids: string[]) => keepLast([...list.filter((x) => !ids.includes(x)), ...ids]);

function writeMarks(marks: Marks): void {
  safeLocalStorage.setItem(MARKS_KEY, JSON.stringify(marks));
}

export function readExpanded(): string[] {
  try {
    return strings(JSON.parse(safeLocalStorage.getItem(EXPANDED_KEY) ?? "[]")) ?? [];
  } catch {
    return [];
  }
}
export function writeExpanded(keys: string[]): void {
  safeLocalStorage.setItem(EXPANDED_KEY, JSON.stringify(keepLast(keys)));
}

// ---- sources that land with other areas ----

export type AnnouncementSource = {
  list: (ordered: boolean) => Promise<Record<string, unknown>[]>;
  subscribe: (channel: string, onMessage: (events: string[], payload: Record<string, unknown>) => void) => () => void;
};
let source: AnnouncementSource | null = null;
export function registerAnnouncementSource(s: AnnouncementSource | null): void {
  source = s;
}

// ---- the store ----

type State = {
  items: Announcement[];
  inbox: InboxItem[];
  mustReadQueue: Announcement[];
  loading: boolean;
  error: string | null;
  marks: Marks;
  version: string;
  platform: string;
  locale: string;
  hydrate: () => void;
  fetch: () => Promise<void>;
  subscribe: () => () => void;
  setRead: (id: string, read: boolean) => void;
  remove: (ids: string[]) => void;
  markAllRead: () => void;
  acknowledgeMustRead: (id: string) => void;
  acknowledgeAllMustRead: () => void;
  setEnvironment: (version: string, platform: string) => void;
};

let unsubscribe: (() => void) | null = null;

export const useAnnouncementStore = create<State>()((set, get) => {
  const recompute = (patch: Partial<State> = {}) => {
    const s = { ...get(), ...patch };
    set({ ...patch, ...computeInbox(s.items, s.marks, s.version, s.platform, s.locale) });
  };
  const mark = (marks: Marks) => {
    try {
      writeMarks(marks);
    } catch {
      // Unwritable storage: the marks still hold for this run.
    }
    recompute({ marks });
  };
  return {
    items: [],
    inbox: [],
    mustReadQueue: [],
    loading: false,
    error: null,
    marks: { dismissedIds: [], deletedIds: [], acknowledgedIds: [] },
    version: "0.0.0",
    platform: "linux",
    locale: getLocale(),
    hydrate: () => recompute({ marks: readMarks() }),
    setEnvironment: (version, platform) => recompute({ version, platform }),
    fetch: async () => {
      if (!source) return;
      set({ loading: true, error: null });
      try {
        let docs: Record<string, unknown>[] = [];
        try {
          docs = await source.list(true);
        } catch {
          docs = await source.list(false).catch(() => []);
        }
        const items = newestFirst(
          docs.map((d) => announcementFromDocument(d)).filter((a): a is Announcement => a !== null),
          (a) => a.publishedAt,
        );
        recompute({ items, loading: false });
      } catch (error) {
        set({ loading: false, error: error instanceof Error ? error.message : "Failed to load announcements" });
      }
    },
    subscribe: () => {
      unsubscribe?.();
      unsubscribe = null;
      if (!source) return () => undefined;
      const channel = `databases.${ANNOUNCEMENT_DATABASE}.collections.${ANNOUNCEMENT_COLLECTION}.documents`;
      const stop = source.subscribe(channel, (events, payload) => {
        if (!events.some((e) => e.includes(".create"))) return;
        const a = announcementFromDocument(payload);
        if (a && !get().items.some((x) => x.id === a.id)) recompute({ items: [a, ...get().items] });
      });
      unsubscribe = stop;
      return () => {
        stop();
        if (unsubscribe === stop) unsubscribe = null;
      };
    },
    setRead: (id, read) => {
      const m = get().marks;
      mark({ ...m, dismissedIds: read ? withIds(m.dismissedIds, [id]) : m.dismissedIds.filter((x) => x !== id) });
    },
    remove: (ids) => mark({ ...get().marks, deletedIds: withIds(get().marks.deletedIds, ids) }),
    markAllRead: () => {
      const unread = get().inbox.filter((a) => !a.read).map((a) => a.id);
      mark({ ...get().marks, dismissedIds: withIds(get().marks.dismissedIds, unread) });
    },
    acknowledgeMustRead: (id) => {
      const m = get().marks;
      mark({ ...m, dismissedIds: withIds(m.dismissedIds, [id]), acknowledgedIds: withIds(m.acknowledgedIds, [id]) });
    },
    acknowledgeAllMustRead: () => {
      const ids = get().mustReadQueue.map((a) => a.id);
      const m = get().marks;
      mark({ ...m, dismissedIds: withIds(m.dismissedIds, ids), acknowledgedIds: withIds(m.acknowledgedIds, ids) });
    },
  };
});

/** The updater keeps the notices; it registers them here when it lands. */
export type UpdateNoticeSource = {
  useNotices: () => UpdateNotice[];
  setRead: (version: string, read: boolean) => void;
  remove: (versions: string[]) => void;
};
export const updateNotices: { source: UpdateNoticeSource | null } = { source: null };
