// Opens what a "dovrelan://repo…" link names: the repository among the recent ones that uses the
// link's remote, then the branch, tag or commit, offering a fetch when this clone lacks it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useDialogFrame } from "../dialogStack";
import { create } from "zustand";
import { invoke } from "../../host/core";
import { listen, type UnlistenFn } from "../../host/event";
import { t, useTranslations } from "../../i18n";
import { openRepoAtPath } from "../../workspace/actions";
import { refreshAll } from "../../workspace/repoView";
import { pickFolder } from "../../workspace/services";
import { useRecentReposStore } from "../../workspace/tabStore";
import { gitFetch, gitRemoteList, gitResolveRef, normalizeCommandError } from "../commands";
import { isInsideHost } from "../persist";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { toast } from "../toast";
import { parseDeepLink, remotesOf, sameRemote, type DeepLink } from "./deepLink";

export type DeepLinkDialog =
  | { type: "repoNotFound"; link: DeepLink }
  | { type: "fetch"; repoId: string; link: DeepLink };

type ShowDialog = (dialog: DeepLinkDialog) => void;

const SCROLL_RETRIES = 30;

/** Selects the commit in the graph and scrolls its row into view once the row is drawn. */
export function revealCommit(sha: string): void {
  const ui = useUiStore.getState();
  ui.setShowDashboard(false);
  ui.selectCommit(sha);
  if (!useRepoStore.getState().commits.some((c) => c.sha === sha)) {
    toast.info(t("views.deepLink.outsideGraph"));
    return;
  }
  if (!/^[0-9a-f]+$/i.test(sha)) return;
  let retries = SCROLL_RETRIES;
  const scroll = () => {
    const row = document.querySelector(`[data-sha="${sha}"]`);
    if (row) row.scrollIntoView({ block: "center" });
    else if (retries-- > 0) requestAnimationFrame(scroll);
  };
  scroll();
}

export async function openTarget(repoId: string, link: DeepLink, afterFetch: boolean, showDialog: ShowDialog): Promise<void> {
  if (!link.kind || !link.target) {
    toast.success(t("views.deepLink.opened"));
    return;
  }
  const answer = await gitResolveRef(repoId, link.kind, link.target);
  const sha = (answer as { sha?: string | null } | null)?.sha;
  if (sha) revealCommit(sha);
  else if (afterFetch) toast.error(t(`views.deepLink.notFound.${link.kind}`, { name: link.target }));
  else showDialog({ type: "fetch", repoId, link });
}

export async function openLinkedRepo(path: string, link: DeepLink, checkRemote: boolean, showDialog: ShowDialog): Promise<void> {
  const opened = await openRepoAtPath(path, { source: checkRemote ? "locate" : "reopen" });
  if (!opened) return;
  if (checkRemote) {
    let matches = false;
    try {
      matches = remotesOf(await gitRemoteList(opened.repo_id)).some((r) => sameRemote(r.fetch_url, link.remoteUrl));
    } catch {
      // A repository whose remotes cannot be read cannot be shown to be the linked one.
      matches = false;
    }
    if (!matches) {
      toast.error(t("views.deepLink.mismatch"));
      return;
    }
  }
  await openTarget(opened.repo_id, link, false, showDialog);
}

export async function handleDeepLink(text: string, showDialog: ShowDialog): Promise<void> {
  const link = parseDeepLink(text);
  if (!link) {
    toast.error(t("views.deepLink.invalid"));
    return;
  }
  const current = useRepoStore.getState().repoPath;
  const candidates = useRecentReposStore
    .getState()
    .recentRepos.filter((r) => !r.isMissing && sameRemote(r.remoteUrl, link.remoteUrl))
    .sort((a, b) => Number(b.path === current) - Number(a.path === current) || b.lastOpened - a.lastOpened);
  if (candidates.length === 0) showDialog({ type: "repoNotFound", link });
  else await openLinkedRepo(candidates[0].path, link, false, showDialog);
}

function linksOf(payload: unknown): string[] {
  return Array.isArray(payload) ? payload.filter((x): x is string => typeof x === "string") : [];
}

type LinkQueue = { links: string[]; append: (links: string[]) => void; take: () => string | undefined };

/** Links received and not yet handled, in arrival order. */
export const useDeepLinkQueue = create<LinkQueue>()((set, get) => ({
  links: [],
  append: (links) => {
    if (links.length > 0) set({ links: [...get().links, ...links] });
  },
  take: () => {
    const [first, ...rest] = get().links;
    set({ links: rest });
    return first;
  },
}));

let listening = false;
let stopListening: UnlistenFn | null = null;

/**
 * Collects the links that started the program and those handed over later. It runs from the page's
 * first moments, because the handler only mounts once the boot has finished and a link handed over
 * meanwhile would otherwise be lost.
 */
export function listenForDeepLinks(): void {
  if (listening || !isInsideHost()) return;
  listening = true;
  const queue = useDeepLinkQueue.getState();
  // The links that started the program come first; links handed over before they are known wait.
  let handedOverEarly: string[] | null = [];
  listen<unknown>("deep-link://new-url", (e) => {
    if (handedOverEarly) handedOverEarly.push(...linksOf(e.payload));
    else queue.append(linksOf(e.payload));
  }).then(
    (stop) => (listening ? (stopListening = stop) : stop()),
    () => undefined,
  );
  // Without the host's link service no link can arrive; there is nothing to report.
  invoke("plugin:deep-link|get_current")
    .then(linksOf, () => [])
    .then((launch) => {
      const early = handedOverEarly ?? [];
      handedOverEarly = null;
      queue.append([...launch, ...early]);
    });
}

/** Test hook: forget the subscription and the queued links. */
export function resetDeepLinksForTests(): void {
  stopListening?.();
  stopListening = null;
  listening = false;
  useDeepLinkQueue.setState({ links: [] });
}

const showFailure = (error: unknown) => toast.error(normalizeCommandError(error).message);

/** Handles the links that started the program and those handed over later, one at a time. */
export function DeepLinkHandler({ ready }: { ready: boolean }) {
  useTranslations();
  const queue = useDeepLinkQueue((s) => s.links);
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const [dialog, setDialog] = useState<DeepLinkDialog | null>(null);

  const setBusy = useCallback((on: boolean) => {
    busyRef.current = on;
    setBusyState(on);
  }, []);
  const runBusy = useCallback(
    async (work: () => Promise<void>) => {
      setBusy(true);
      try {
        await work();
      } catch (error) {
        showFailure(error);
      } finally {
        setBusy(false);
      }
    },
    [setBusy],
  );

  useEffect(() => listenForDeepLinks(), []);

  useEffect(() => {
    if (!ready || dialog || busy || busyRef.current || queue.length === 0) return;
    const next = useDeepLinkQueue.getState().take();
    if (next !== undefined) void runBusy(() => handleDeepLink(next, setDialog));
  }, [ready, dialog, busy, queue, runBusy]);

  if (!dialog) return null;
  const close = () => setDialog(null);
  const { link } = dialog;

  if (dialog.type === "repoNotFound") {
    const clone = () => {
      close();
      const ui = useUiStore.getState();
      ui.setCloneUrl(link.remoteUrl);
      ui.setActiveModal("clone");
    };
    const locate = () => {
      close();
      void runBusy(async () => {
        const folder = await pickFolder(t("views.deepLink.locate"));
        if (folder) await openLinkedRepo(folder, link, true, setDialog);
      });
    };
    return (
      <LinkDialog title={t("views.deepLink.repoNotFoundTitle")} onCancel={close} testId="deep-link-repo-not-found">
        <p>{t("views.deepLink.repoNotFound", { url: link.remoteUrl })}</p>
        <>
          <button type="button" className="btn" onClick={close}>
            {t("shared.cancel")}
          </button>
          <button type="button" className="btn" onClick={locate}>
            {t("views.deepLink.locate")}
          </button>
          <button type="button" className="btn primary" onClick={clone} autoFocus>
            {t("views.deepLink.clone")}
          </button>
        </>
      </LinkDialog>
    );
  }

  const { repoId } = dialog;
  const fetchAndRetry = () =>
    void runBusy(async () => {
      try {
        await gitFetch(repoId, { prune: false });
        await refreshAll(repoId);
        await openTarget(repoId, link, true, setDialog);
      } finally {
        close();
      }
    });
  return (
    <LinkDialog title={t("views.deepLink.fetchTitle")} onCancel={close} testId="deep-link-fetch">
      <p>{t(`views.deepLink.fetchBody.${link.kind ?? "commit"}`, { name: link.target ?? "" })}</p>
      <>
        <button type="button" className="btn" onClick={close}>
          {t("shared.cancel")}
        </button>
        <button type="button" className="btn primary" disabled={busy} onClick={fetchAndRetry} autoFocus>
          {t("views.deepLink.fetch")}
        </button>
      </>
    </LinkDialog>
  );
}

function LinkDialog(p: { title: string; onCancel: () => void; testId: string; children: [ReactNode, ReactNode] }) {
  const box = useRef<HTMLDivElement>(null);
  const escape = useDialogFrame(box, p.onCancel);
  return (
    <div className="frame-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onCancel()}>
      <div
        ref={box}
        className="frame-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={p.title}
        data-testid={p.testId}
        onKeyDown={escape}
      >
        <div className="frame-dialog-head">
          <h2>{p.title}</h2>
        </div>
        <div className="frame-dialog-body">{p.children[0]}</div>
        <div className="frame-dialog-foot">{p.children[1]}</div>
      </div>
    </div>
  );
}
