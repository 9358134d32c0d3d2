import { Bell, ChevronDown, ChevronUp, Circle, CircleCheck, MoreHorizontal, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { getLocale, useTranslations } from "../../i18n";
import { openUrl } from "../../host/opener";
import { buildFeed, readExpanded, updateNotices, useAnnouncementStore, writeExpanded, type FeedEntry, type UpdateNotice } from "./announcements";
import { Menu, menuButton } from "../menuKeys";
import { FormattedContent } from "./format";
import { outputAsShown, useFailureStore } from "./failures";
import { checkOnOpen, UpdateControls, UpdaterFooter, usePendingNotes } from "../updater/UpdateControls";

const MONTHS_EN = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const MONTHS_TR = ["Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım", "Aralık"];

function ordinal(day: number): string {
  if (day % 100 >= 11 && day % 100 <= 13) return `${day}th`;
  return `${day}${["th", "st", "nd", "rd"][day % 10] ?? "th"}`;
}

/** "Today @ 09:05", "March 3rd, 2025 @ 14:00", "3 Mart 2025 @ 14:00"; an invalid date shows nothing. */
export function formatEntryTime(value: string, locale: string, now = new Date()): string {
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return "";
  const tr = locale.startsWith("tr");
  const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  let day: string;
  if (sameDay(d, now)) day = tr ? "Bugün" : "Today";
  else if (sameDay(d, yesterday)) day = tr ? "Dün" : "Yesterday";
  else if (tr) day = `${d.getDate()} ${MONTHS_TR[d.getMonth()]}${d.getFullYear() !== now.getFullYear() ? ` ${d.getFullYear()}` : ""}`;
  else day = `${MONTHS_EN[d.getMonth()]} ${ordinal(d.getDate())}${d.getFullYear() !== now.getFullYear() ? `, ${d.getFullYear()}` : ""}`;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${day} @ ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

const noNotices: UpdateNotice[] = [];
const useNotices = (): UpdateNotice[] => updateNotices.source?.useNotices() ?? noNotices;

const failureKey = (id: string) => `failure:${id}`;

export function useFeed(): FeedEntry[] {
  const inbox = useAnnouncementStore((s) => s.inbox);
  const notices = useNotices();
  const failures = useFailureStore((s) => s.failures);
  return useMemo(() => {
    const kept: FeedEntry[] = failures.map((f) => ({ kind: "failure", key: failureKey(f.id), date: f.date, read: f.read, failure: f }));
    return [...kept, ...buildFeed(notices, inbox)].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
  }, [notices, inbox, failures]);
}

export function NotificationBell() {
  const { t } = useTranslations();
  const feed = useFeed();
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  // A toast's "Git output" opens the centre on that failure.
  const revealed = useFailureStore((s) => s.revealed);
  useEffect(() => {
    if (revealed) setOpen(true);
  }, [revealed]);
  const unread = feed.filter((e) => !e.read).length;
  const badge = unread <= 0 ? null : unread > 9 ? "9+" : String(unread);
  return (
    <>
      <button
        ref={anchor}
        type="button"
        className="titlebar-icon titlebar-no-drag notif-bell"
        data-testid="notif-bell"
        title={t("notifications.title")}
        aria-label={t("notifications.title")}
        onClick={() => setOpen(!open)}
      >
        <Bell size={15} />
        {badge && <span className="notif-badge">{badge}</span>}
      </button>
      {open && (
        <NotificationPanel
          anchor={anchor}
          onClose={() => {
            setOpen(false);
            useFailureStore.getState().reveal(null);
          }}
        />
      )}
    </>
  );
}

function setEntryRead(entry: FeedEntry, read: boolean): void {
  if (entry.failure) useFailureStore.getState().setRead(entry.failure.id, read);
  if (entry.notice) updateNotices.source?.setRead(entry.notice.version, read);
  if (entry.announcement) useAnnouncementStore.getState().setRead(entry.announcement.id, read);
}
function deleteEntries(entries: FeedEntry[]): void {
  const versions = entries.flatMap((e) => (e.notice ? [e.notice.version] : []));
  const ids = entries.flatMap((e) => (e.announcement ? [e.announcement.id] : []));
  const failures = entries.flatMap((e) => (e.failure ? [e.failure.id] : []));
  if (failures.length) useFailureStore.getState().remove(failures);
  if (versions.length) updateNotices.source?.remove(versions);
  if (ids.length) useAnnouncementStore.getState().remove(ids);
}

export function NotificationPanel({ anchor, onClose }: { anchor: React.RefObject<HTMLElement | null>; onClose: () => void }) {
  const { t } = useTranslations();
  const feed = useFeed();
  const [filter, setFilter] = useState<"all" | "unread">("all");
  const [menu, setMenu] = useState<"filter" | "more" | null>(null);
  const [expanded, setExpanded] = useState<string[]>(readExpanded);
  const panel = useRef<HTMLDivElement>(null);
  const version = useAnnouncementStore((s) => s.version);
  const revealed = useFailureStore((s) => s.revealed);
  // The failure asked for from its toast shows expanded, with git's whole output.
  useEffect(() => {
    if (!revealed) return;
    const key = failureKey(revealed);
    setExpanded((now) => (now.includes(key) ? now : [...now, key]));
    setFilter("all");
    panel.current?.querySelector(`[data-key="${CSS.escape(key)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [revealed]);

  useEffect(() => {
    checkOnOpen();
    void useAnnouncementStore.getState().fetch();
  }, []);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const target = e.target as Node;
      if (anchor.current?.contains(target)) return;
      if (!panel.current?.contains(target)) onClose();
      else if (!(target as Element).closest?.(".frame-menu, .notif-menu-button")) setMenu(null);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (menu) setMenu(null);
      else onClose();
    };
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [anchor, onClose, menu]);

  const shown = filter === "unread" ? feed.filter((e) => !e.read) : feed;
  const toggleExpanded = (key: string) => {
    const next = expanded.includes(key) ? expanded.filter((k) => k !== key) : [...expanded, key];
    setExpanded(next);
    writeExpanded(next);
  };

  return (
    <div className="notif-panel titlebar-no-drag" role="dialog" aria-label={t("notifications.title")} ref={panel} data-testid="notif-panel">
      <div className="notif-head">
        <h2>{t("notifications.title")}</h2>
        <div className="notif-head-actions">
          <div className="notif-menu-wrap">
            <button
              type="button"
              className="notif-menu-button"
              {...menuButton(menu === "filter", () => setMenu("filter"))}
              onClick={() => setMenu(menu === "filter" ? null : "filter")}
            >
              {t(filter === "all" ? "notifications.all" : "notifications.unread")} <ChevronDown size={12} />
            </button>
            {menu === "filter" && (
              <Menu className="frame-menu frame-menu-right" onClose={() => setMenu(null)}>
                {(["all", "unread"] as const).map((f) => (
                  <button key={f} type="button" role="menuitemradio" aria-checked={filter === f} onClick={() => (setFilter(f), setMenu(null))}>
                    {t(`notifications.${f}`)}
                  </button>
                ))}
              </Menu>
            )}
          </div>
          <div className="notif-menu-wrap">
            <button
              type="button"
              className="notif-menu-button"
              aria-label={t("notifications.more")}
              title={t("notifications.more")}
              {...menuButton(menu === "more", () => setMenu("more"))}
              onClick={() => setMenu(menu === "more" ? null : "more")}
            >
              <MoreHorizontal size={14} />
            </button>
            {menu === "more" && (
              <Menu className="frame-menu frame-menu-right" onClose={() => setMenu(null)}>
                <button
                  type="button"
                  role="menuitem"
                  disabled={!feed.some((e) => !e.read)}
                  onClick={() => {
                    for (const e of feed) if (!e.read && e.notice) updateNotices.source?.setRead(e.notice.version, true);
                    useAnnouncementStore.getState().markAllRead();
                    useFailureStore.getState().markAllRead();
                    setMenu(null);
                  }}
                >
                  {t("notifications.markAllRead")}
                </button>
                <button
                  type="button"
                  role="menuitem"
                  disabled={!feed.some((e) => e.read)}
                  onClick={() => {
                    deleteEntries(feed.filter((e) => e.read));
                    setMenu(null);
                  }}
                >
                  {t("notifications.deleteRead")}
                </button>
              </Menu>
            )}
          </div>
        </div>
      </div>
      <div className="notif-list">
        {shown.length === 0 ? (
          <div className="notif-empty">{t(filter === "unread" ? "notifications.noUnread" : "notifications.none")}</div>
        ) : (
          shown.map((entry) => (
            <NotificationItem key={entry.key} entry={entry} expanded={expanded.includes(entry.key)} onToggle={() => toggleExpanded(entry.key)} />
          ))
        )}
      </div>
      <div className="notif-foot">
        <UpdaterFooter runningVersion={version} />
      </div>
    </div>
  );
}

function NotificationItem({ entry, expanded, onToggle }: { entry: FeedEntry; expanded: boolean; onToggle: () => void }) {
  const { t } = useTranslations();
  const a = entry.announcement;
  // Release notes of the pending update; a release entry falls back to them.
  const notes = usePendingNotes(entry.notice?.version ?? "");
  const ownDetails = !!a && a.localContent !== "" && a.localContent !== a.localBody;
  const failure = entry.failure;
  const hasDetails =
    entry.kind === "failure" ? !!failure?.output : entry.kind === "update" ? notes !== "" : ownDetails || (entry.kind === "release" && notes !== "");
  return (
    <div className={`notif-item ${entry.read ? "is-read" : "is-unread"}`} data-testid="notif-item" data-key={entry.key}>
      <div className="notif-item-head">
        <img className="notif-icon" src="/app-icon.png" alt="" width={16} height={16} />
        <span className="notif-source">Dovrelan</span>
        <span className="notif-time">{formatEntryTime(entry.date, getLocale())}</span>
        <span className="notif-item-actions">
          {hasDetails && (
            <button type="button" title={t(expanded ? "notifications.hideDetails" : "notifications.showDetails")} aria-label={t(expanded ? "notifications.hideDetails" : "notifications.showDetails")} onClick={onToggle}>
              {expanded ? <ChevronUp size={13} /> : <ChevronDown size={13} />}
            </button>
          )}
          <button
            type="button"
            title={t(entry.read ? "notifications.markUnread" : "notifications.markRead")}
            aria-label={t(entry.read ? "notifications.markUnread" : "notifications.markRead")}
            onClick={() => setEntryRead(entry, !entry.read)}
          >
            {entry.read ? <Circle size={13} /> : <CircleCheck size={13} />}
          </button>
          <button type="button" title={t("notifications.delete")} aria-label={t("notifications.delete")} onClick={() => deleteEntries([entry])}>
            <Trash2 size={13} />
          </button>
        </span>
      </div>
      {failure && (
        <>
          <div className="notif-title notif-failure">{failure.message}</div>
          {expanded && hasDetails && <pre className="notif-output">{outputAsShown(failure.output)}</pre>}
        </>
      )}
      {entry.kind === "update" && entry.notice && <p>{t("notifications.updateAvailable", { version: entry.notice.version })}</p>}
      {entry.kind === "update" && expanded && hasDetails && <FormattedContent content={notes} format="md" />}
      {a && (
        <>
          <div className="notif-title">
            {a.localTitle}
            {a.severity !== "info" && <span className={`notif-severity ${a.severity}`}>{t(`notifications.severity.${a.severity}`)}</span>}
          </div>
          {expanded && ownDetails ? (
            <FormattedContent content={a.localContent} format={a.contentFormat} />
          ) : expanded && hasDetails ? (
            <FormattedContent content={notes} format="md" />
          ) : (
            a.localBody && <p>{a.localBody}</p>
          )}
          {a.url && (
            <button type="button" className="notif-link" onClick={() => void openUrl(a.url!).catch(() => undefined)}>
              {t("notifications.learnMore")}
            </button>
          )}
        </>
      )}
      {entry.notice && entry.kind !== "announcement" && <UpdateControls version={entry.notice.version} />}
    </div>
  );
}

/** Must-read announcements, one at a time, until acknowledged; closing it lasts for this run. */
let mustReadClosed = false;
export function MustReadDialog() {
  const { t } = useTranslations();
  const queue = useAnnouncementStore((s) => s.mustReadQueue);
  const [closed, setClosed] = useState(mustReadClosed);
  const [index, setIndex] = useState(0);
  if (closed || queue.length === 0) return null;
  const i = Math.min(index, queue.length - 1);
  const a = queue[i];
  const locale = getLocale();
  const title = locale.startsWith("tr") && a.title.tr ? a.title.tr : a.title.en || a.title.tr;
  const content = (locale.startsWith("tr") && a.content.tr ? a.content.tr : a.content.en || a.content.tr) || (locale.startsWith("tr") && a.body.tr ? a.body.tr : a.body.en || a.body.tr);
  const close = () => {
    mustReadClosed = true;
    setClosed(true);
  };
  const store = useAnnouncementStore.getState();
  const last = i >= queue.length - 1;
  return (
    <div className="frame-backdrop">
      <div className={`frame-dialog must-read severity-${a.severity}`} role="dialog" aria-label={title} data-testid="must-read">
        <div className="frame-dialog-head">
          <h2>{title}</h2>
        </div>
        <div className="frame-dialog-body">
          <FormattedContent content={content} format={a.contentFormat} />
          {a.url && (
            <button type="button" className="notif-link" onClick={() => void openUrl(a.url!).catch(() => undefined)}>
              {t("notifications.learnMore")}
            </button>
          )}
        </div>
        <div className="frame-dialog-foot">
          {queue.length > 1 && (
            <>
              <span className="must-read-pos">
                {i + 1} / {queue.length}
              </span>
              <button type="button" className="btn" onClick={() => (store.acknowledgeAllMustRead(), close())}>
                {t("notifications.acknowledgeAll")}
              </button>
            </>
          )}
          <button
            type="button"
            className="btn primary"
            onClick={() => {
              store.acknowledgeMustRead(a.id);
              if (last) close();
              else setIndex(i);
            }}
          >
            {t(last ? "notifications.acknowledge" : "notifications.next")}
          </button>
        </div>
      </div>
    </div>
  );
}
