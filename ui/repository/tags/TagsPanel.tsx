// The TAGS section of the sidebar: the tags of the open repository as a tree of their "/"-separated
// names, a filter once the list is long, checkout, links, push and deletion here and on the remotes.
import { ChevronDown, ChevronRight, Folder, FolderOpen, Tag as TagIcon, Trash2 } from "lucide-react";
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ContextMenu, FilterInput, type MenuEntry } from "../../branches/sidebar/pieces";
import { rowWindow, sameWindow, type RowWindow } from "../../history/diff/rows";
import { useTranslations } from "../../i18n";
import { copyDeepLink } from "../../shell/bridges";
import { linkRemoteUrl } from "../../shell/bridges/deepLink";
import { listRemotes } from "../../workspace/remoteList";
import { gitTagDelete, gitTagList, gitTagPush, normalizeCommandError } from "../../shell/commands";
import { ConfirmDialog } from "../../shell/layout/MainLayout";
import { useEachRefresh, useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";
import { toast } from "../../shell/toast";
import { tryCheckout } from "../../workspace/actions";
import { refreshAll } from "../../workspace/repoView";
import { filterTags, FILTER_ABOVE, sameTags, tagRows, type Tag, type TagRow } from "./tagTree";
import { loadSharedTags, tagsOf } from "./tags";

const INDENT_PX = 18;
const ROW_HEIGHT = 24;
const OVERSCAN = 12;
// Until the list is measured (and where nothing is, as in tests) a screenful is assumed.
const FALLBACK_VIEWPORT = 480;

type RemoteDeletion = { tag: string; remote: string };

export function TagsPanel({ reloadSignal }: { reloadSignal: number }) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [tags, setTags] = useState<Tag[]>([]);
  const [remotes, setRemotes] = useState<{ names: string[]; answer: unknown }>({ names: [], answer: null });
  const [filter, setFilter] = useState("");
  const [busy, setBusy] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [remoteDeletion, setRemoteDeletion] = useState<RemoteDeletion | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; tag: Tag } | null>(null);
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const ticket = useRef(0);

  // `fresh` after the panel's own changes and reloads; otherwise the listing of this refresh that
  // the sidebar's count reads too, which marks nothing busy and, finding the tags and remotes as they
  // were, draws nothing again.
  const load = useCallback(async (id: string, fresh = true) => {
    const mine = ++ticket.current;
    if (fresh) setBusy(true);
    setBanner(null);
    const tagList = fresh ? gitTagList(id).then(tagsOf) : loadSharedTags(id);
    const [tagAnswer, remoteAnswer] = await Promise.allSettled([tagList, listRemotes(id)]);
    // An answer for an earlier repository or load is dropped.
    if (mine !== ticket.current) return;
    // Without a remote list the menu only loses its remote items.
    const remoteList = remoteAnswer.status === "fulfilled" ? remoteAnswer.value : null;
    const names = (remoteList?.remotes ?? []).map((r) => r.name);
    setRemotes((prev) =>
      prev.names.join("\n") === names.join("\n") && linkRemoteUrl(prev.answer) === linkRemoteUrl(remoteList) ? prev : { names, answer: remoteList },
    );
    // A thousand tags drawn for the first time take a while: as a transition, React yields meanwhile.
    if (tagAnswer.status === "fulfilled") startTransition(() => setTags((prev) => (sameTags(prev, tagAnswer.value) ? prev : tagAnswer.value)));
    else {
      const message = normalizeCommandError(tagAnswer.reason).message;
      setTags([]);
      setBanner(message);
      useRepoStore.getState().setError(message);
    }
    setBusy(false);
  }, []);

  // The section's count reloads with the branch list; the list it counts does too, so a tag made
  // anywhere (the dialog, the graph, a fetch) shows as soon as the count does.
  useEachRefresh(repoId, (id) => void load(id, false));
  const seenSignal = useRef(reloadSignal);
  useEffect(() => {
    if (!repoId || seenSignal.current === reloadSignal) return;
    seenSignal.current = reloadSignal;
    void load(repoId, true);
  }, [repoId, reloadSignal, load]);

  const rows = useMemo(() => tagRows(filterTags(tags, filter), closed), [tags, filter, closed]);

  if (!repoId) return <p className="sidebar-empty">{t("panels.tags.openRepo")}</p>;

  const begin = () => {
    setBusy(true);
    setBanner(null);
    useRepoStore.getState().setError(null);
  };
  const failWith = (error: unknown) => {
    const message = normalizeCommandError(error).message;
    setBanner(message);
    useRepoStore.getState().setError(message);
  };

  const deleteLocal = async (name: string) => {
    begin();
    try {
      await gitTagDelete(repoId, name, { confirm: true });
      setDeleting(null);
      setBusy(false);
      await load(repoId);
    } catch (error) {
      // The question stays open so the user can try again or cancel.
      failWith(error);
      setBusy(false);
    }
  };

  const push = async (tag: string, remote: string, remove: boolean) => {
    begin();
    try {
      await gitTagPush(repoId, remote, tag, { remove, confirm: remove });
      if (remove) {
        setRemoteDeletion(null);
        toast.success(t("panels.tags.remoteDeleted", { name: tag, remote }));
      } else toast.success(t("panels.tags.pushed", { name: tag, remote }));
    } catch (error) {
      failWith(error);
    } finally {
      setBusy(false);
    }
  };

  const checkout = async (name: string) => {
    setBusy(true);
    setBanner(null);
    // By full name: a branch named like the tag would otherwise be checked out instead.
    const result = await tryCheckout(repoId, `refs/tags/${name}`, { detach: true });
    if (result.ok) {
      useUiStore.getState().selectCommit(null);
      await refreshAll(repoId).catch(() => undefined);
    } else {
      setBanner(result.message);
      useRepoStore.getState().setError(result.message);
    }
    setBusy(false);
  };

  const menuEntries = (tag: Tag): MenuEntry[] => [
    { label: t("panels.tags.checkout", { name: tag.name }), disabled: busy, onClick: () => void checkout(tag.name) },
    { label: t("views.deepLink.copyTag"), onClick: () => void copyDeepLink(linkRemoteUrl(remotes.answer), "tag", tag.name) },
    ...remotes.names.map((remote) => ({ label: t("panels.tags.pushTo", { remote }), disabled: busy, onClick: () => void push(tag.name, remote, false) })),
    ...remotes.names.map((remote) => ({
      label: t("panels.tags.deleteFrom", { remote }),
      danger: true,
      disabled: busy,
      onClick: () => setRemoteDeletion({ tag: tag.name, remote }),
    })),
    { separator: true },
    { label: t("panels.tags.create"), onClick: () => useUiStore.getState().setActiveModal("create-tag") },
    { separator: true },
    { label: t("panels.tags.delete"), danger: true, disabled: busy, onClick: () => setDeleting(tag.name) },
  ];

  const toggle = (key: string) =>
    setClosed((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  return (
    <div className="tags-panel" data-testid="tags-panel">
      {banner && (
        <div className="sidebar-banner error" role="alert">
          {banner}
        </div>
      )}
      {tags.length > FILTER_ABOVE && (
        <FilterInput
          value={filter}
          onChange={setFilter}
          placeholder={t("panels.tags.filterPlaceholder")}
          label={t("panels.tags.filterLabel")}
          disabled={busy && tags.length === 0}
        />
      )}
      {rows.length === 0 ? (
        <p className="sidebar-empty">{t("panels.tags.empty")}</p>
      ) : (
        <TagRows
          rows={rows}
          render={(row) =>
            row.kind === "folder" ? (
              <div
                key={row.key}
                className="branch-folder tag-folder"
                role="treeitem"
                aria-expanded={row.open}
                data-folder={row.key}
                style={{ paddingLeft: row.depth * INDENT_PX + 4, height: ROW_HEIGHT }}
                onClick={() => toggle(row.key)}
              >
                {row.open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                {row.open ? <FolderOpen size={13} aria-hidden /> : <Folder size={13} aria-hidden />}
                <span className="branch-folder-name">{row.part}</span>
                <span className="branch-folder-count">{row.count}</span>
              </div>
            ) : (
              <div
                key={row.key}
                className="branch-row tag-row"
                role="treeitem"
                data-tag={row.tag.name}
                style={{ paddingLeft: row.depth * INDENT_PX + 4, height: ROW_HEIGHT }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  setMenu({ x: e.clientX, y: e.clientY, tag: row.tag });
                }}
              >
                <TagIcon size={13} className="tag-icon" aria-hidden />
                <span className="branch-name" title={row.tag.sha}>
                  {row.label}
                  {row.tag.is_annotated ? ` ${t("panels.tags.annotated")}` : ""}
                </span>
                <span className="branch-row-buttons">
                  <button
                    type="button"
                    className="branch-row-button danger"
                    title={t("panels.tags.deleteNamed", { name: row.tag.name })}
                    aria-label={t("panels.tags.deleteNamed", { name: row.tag.name })}
                    disabled={busy}
                    onClick={() => setDeleting(row.tag.name)}
                  >
                    <Trash2 size={13} />
                  </button>
                </span>
              </div>
            )
          }
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuEntries(menu.tag)} onClose={() => setMenu(null)} />}
      {deleting !== null && (
        <ConfirmDialog
          title={t("panels.tags.deleteTitle")}
          body={<BoldName text={t("panels.tags.deleteBody")} name={deleting} />}
          confirm={t("panels.tags.deleteConfirm")}
          danger
          disabled={busy}
          onConfirm={() => void deleteLocal(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
      {remoteDeletion && (
        <ConfirmDialog
          title={t("panels.tags.deleteRemoteTitle")}
          body={t("panels.tags.deleteRemoteBody", { name: remoteDeletion.tag, remote: remoteDeletion.remote })}
          confirm={t("panels.tags.deleteRemoteConfirm")}
          danger
          disabled={busy}
          onConfirm={() => void push(remoteDeletion.tag, remoteDeletion.remote, true)}
          onCancel={() => setRemoteDeletion(null)}
        />
      )}
    </div>
  );
}

function BoldName({ text, name }: { text: string; name: string }) {
  const [before, after] = text.split("{name}");
  return (
    <>
      {before}
      <strong>{name}</strong>
      {after}
    </>
  );
}

/**
 * Draws only the rows in view of the section body that scrolls them: repositories with thousands of
 * tags are common.
 */
function TagRows({ rows, render }: { rows: TagRow[]; render: (row: TagRow) => React.ReactNode }) {
  const list = useRef<HTMLDivElement>(null);
  const [win, setWin] = useState<RowWindow | null>(() => rowWindow(rows.length, ROW_HEIGHT, FALLBACK_VIEWPORT, 0, OVERSCAN));
  const count = rows.length;

  const recompute = useCallback(() => {
    const el = list.current;
    const scroller = el?.closest<HTMLElement>(".sidebar-section-body") ?? null;
    let viewport = FALLBACK_VIEWPORT;
    let scrolled = 0;
    if (el && scroller && scroller.clientHeight > 0) {
      viewport = scroller.clientHeight;
      // How far the list's own top has scrolled out of the body's view.
      scrolled = Math.max(0, scroller.getBoundingClientRect().top - el.getBoundingClientRect().top);
    }
    const next = rowWindow(count, ROW_HEIGHT, viewport, scrolled, OVERSCAN);
    setWin((prev) => (sameWindow(prev, next) ? prev : next));
  }, [count]);

  useLayoutEffect(recompute, [recompute]);

  useLayoutEffect(() => {
    const scroller = list.current?.closest<HTMLElement>(".sidebar-section-body");
    if (!scroller) return;
    scroller.addEventListener("scroll", recompute, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(recompute);
    observer?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", recompute);
      observer?.disconnect();
    };
  }, [recompute]);

  const drawn: React.ReactNode[] = [];
  if (win) for (let i = win.first; i <= Math.min(win.last, count - 1); i++) drawn.push(render(rows[i]));
  return (
    <div ref={list} className="tag-tree" role="tree" style={{ height: count * ROW_HEIGHT, position: "relative" }}>
      <div style={{ position: "absolute", top: win?.offset ?? 0, left: 0, right: 0 }}>{drawn}</div>
    </div>
  );
}
