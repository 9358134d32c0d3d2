// The three-way merge editor: the conflicted files of the open operation, the incoming and current
// sides of one file and an editable output; a side per region or a whole file, an external tool,
// saving with staging, and completing or aborting the operation.
import "./merge.css";
import { ChevronDown, ChevronUp, ExternalLink, Loader2, Sparkles, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { aiErrorMessage, isAiAbort } from "../../ai";
import { useTranslations } from "../../i18n";
import { fsReadRepoFile, fsWriteRepoFile, gitOpenMergeTool, gitStage, normalizeCommandError } from "../../shell/commands";
import { ConfirmDialog } from "../../shell/layout/MainLayout";
import { mergePaneArrangement } from "../../shell/layout/mergeRoom";
import { useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { useUiStore } from "../../shell/stores/ui";
import { toast } from "../../shell/toast";
import { abortMerge, acceptConflictOurs, acceptConflictTheirs, continueMerge } from "../../workspace/actions";
import { refreshAll, refreshConflicts } from "../../workspace/repoView";
import { restoreLineEndings } from "../../worktree/tokenizer";
import {
  baseName,
  buildMergedText,
  differenceLeadIn,
  hasConflictMarkers,
  operationLabel,
  outputLineMeta,
  parseConflictMarkers,
  sideLineMeta,
  sideText,
  type Choice,
  type ParseResult,
} from "./conflictModel";
import { autoResolveWithAi } from "./aiResolve";
import { MergeCodePane } from "./MergeCodePane";

/**
 * The text key of a side. During a rebase git replays the user's own commit onto the base, so the
 * current side (HEAD) is the base and the incoming side is the commit being replayed; the texts say so.
 */
const sideKey = (operation: string | null, key: string): string => (operation === "rebase" ? `merge.rebase.${key}` : `merge.${key}`);

type Loaded = { path: string; text: string; sha: string | null };

const EMPTY_DOC: ParseResult = parseConflictMarkers("");

/** A callback ref and the width of the element it is given, kept up to date as it is resized. */
function useObservedWidth(): [(el: HTMLElement | null) => void, number] {
  const [width, setWidth] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => setWidth(el.offsetWidth);
    observer.current = new ResizeObserver(measure);
    observer.current.observe(el);
    measure();
  }, []);
  return [ref, width];
}

export function MergeEditor() {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const operation = useRepoStore((s) => s.conflictOperation);
  const paths = useRepoStore((s) => s.conflictPaths);
  const deletedByAll = useRepoStore((s) => s.conflictDeletedBy);
  const mergeToolMode = useSettingsStore((s) => s.mergeToolMode);
  const mergeToolCommand = useSettingsStore((s) => s.mergeToolCommand);
  const fontSize = useSettingsStore((s) => s.fontSize);
  const [panesRef, panesWidth] = useObservedWidth();
  // Until measured, the panes stand side by side.
  const arrangement = panesWidth > 0 ? mergePaneArrangement(panesWidth, fontSize) : "columns";

  // A conflicted file picked in the staging view opens here.
  const picked = useUiStore((s) => s.selectedFilePath);
  const [selected, setSelected] = useState<string | null>(picked && paths.includes(picked) ? picked : (paths[0] ?? null));
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [doc, setDoc] = useState<ParseResult>(EMPTY_DOC);
  const [choices, setChoices] = useState<Map<number, Choice>>(() => new Map());
  const [output, setOutput] = useState("");
  const [edited, setEdited] = useState(false);
  const [active, setActive] = useState(0);
  const [scrollToken, setScrollToken] = useState(0);
  const [stateLoading, setStateLoading] = useState(true);
  const [running, setRunning] = useState(false);
  const [fileLoading, setFileLoading] = useState(false);
  const [takingSide, setTakingSide] = useState(false);
  const [saving, setSaving] = useState(false);
  const [external, setExternal] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [confirmAbort, setConfirmAbort] = useState(false);
  const loadNumber = useRef(0);
  const aiRun = useRef<AbortController | null>(null);
  const [aiRunning, setAiRunning] = useState(false);

  const label = operationLabel(operation);
  const side = (key: string) => sideKey(operation, key);
  const opName = operation ?? "merge";
  const busy = stateLoading || running;

  // Opening asks the backend again: the editor never works on a stale list of paths.
  useEffect(() => {
    if (!repoId) return;
    let live = true;
    setStateLoading(true);
    refreshConflicts(repoId)
      .catch(() => live && setError(t("merge.loadStateFailed")))
      .finally(() => live && setStateLoading(false));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId]);

  useEffect(() => {
    if (paths.length === 0) setSelected(null);
    else if (!selected || !paths.includes(selected)) setSelected(paths[0]);
  }, [paths, selected]);

  useEffect(() => {
    if (picked && paths.includes(picked)) setSelected(picked);
    // Only a new pick moves the editor; its own file picker stays free.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [picked]);

  useEffect(() => {
    if (!repoId || !selected) return;
    const number = ++loadNumber.current;
    setFileLoading(true);
    fsReadRepoFile(repoId, selected).then(
      (reply) => {
        if (number !== loadNumber.current) return;
        setLoaded({ path: selected, text: reply.content, sha: reply.sha });
        setDoc(parseConflictMarkers(reply.content));
        setChoices(new Map());
        setOutput(reply.content);
        setEdited(false);
        setActive(0);
        setScrollToken((n) => n + 1);
        setFileLoading(false);
      },
      (err) => {
        if (number !== loadNumber.current) return;
        setLoaded({ path: selected, text: "", sha: null });
        setDoc(EMPTY_DOC);
        setChoices(new Map());
        setOutput("");
        setEdited(false);
        setError(normalizeCommandError(err).message || t("merge.readFailed"));
        setFileLoading(false);
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId, selected, reload]);

  // Another file or leaving the editor stops a running AI request: its answer belongs to this file.
  useEffect(
    () => () => {
      aiRun.current?.abort();
      aiRun.current = null;
      setAiRunning(false);
    },
    [selected],
  );

  const regions = doc.regions;
  const shown = !!selected && loaded?.path === selected && !fileLoading;
  const activeRegion = regions[Math.min(active, regions.length - 1)];
  const leadIn = activeRegion ? differenceLeadIn(activeRegion) : null;
  const markersLeft = hasConflictMarkers(output);

  // A side that deleted the file has no text: the file left in the working tree is the other side's.
  const deletedBy = selected ? deletedByAll[selected] : undefined;
  const theirsText = useMemo(() => (deletedBy === "theirs" ? "" : sideText(doc, "theirs")), [doc, deletedBy]);
  const oursText = useMemo(() => (deletedBy === "ours" ? "" : sideText(doc, "ours")), [doc, deletedBy]);
  const theirsMeta = useMemo(() => sideLineMeta(doc, "theirs"), [doc]);
  const oursMeta = useMemo(() => sideLineMeta(doc, "ours"), [doc]);
  const outputMeta = useMemo(() => outputLineMeta(doc, choices, { output, edited, active }), [doc, choices, output, edited, active]);

  const goTo = useCallback((index: number) => {
    setActive(index);
    setScrollToken((n) => n + 1);
  }, []);

  const choose = (index: number, choice: Choice) => {
    const next = new Map(choices).set(index, choice);
    setChoices(next);
    setOutput(buildMergedText(doc, next));
    setEdited(true);
    if (index < regions.length - 1) goTo(index + 1);
  };

  const save = async () => {
    if (!repoId || !selected || !loaded?.sha) return;
    if (hasConflictMarkers(output)) {
      setError(t("merge.resolveMarkersFirst"));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const reply = await fsWriteRepoFile(repoId, selected, restoreLineEndings(loaded.text, output), { expectedSha: loaded.sha });
      setLoaded({ ...loaded, sha: reply.sha });
      await gitStage(repoId, [selected]);
      setEdited(false);
      toast.success(t("merge.saved", { name: selected.split("/").pop() }));
      await refreshConflicts(repoId);
    } catch (err) {
      setError(normalizeCommandError(err).message || t("merge.saveFailed"));
    } finally {
      setSaving(false);
    }
  };

  const autoResolve = async () => {
    if (aiRun.current) {
      aiRun.current.abort();
      return;
    }
    if (!selected || !loaded) return;
    const controller = new AbortController();
    aiRun.current = controller;
    setAiRunning(true);
    try {
      const result = await autoResolveWithAi(selected, loaded.text, output, controller.signal);
      if (controller.signal.aborted) {
        if (aiRun.current === controller) toast.info(t("integrations.ai.cancelled"));
        return;
      }
      if (result.kind === "noText") toast.info(t("merge.aiNoText"));
      else if (result.kind === "noKey") toast.error(t("merge.aiNoKey"));
      else if (result.kind === "none") toast.error(t("merge.aiNone"));
      else {
        setChoices(new Map());
        setOutput(result.output);
        setEdited(true);
        if (result.done < result.total) toast.warning(t("merge.aiPartial", { done: result.done, total: result.total }));
        else toast.success(t("merge.aiApplied"));
      }
    } catch (err) {
      if (aiRun.current !== controller) return;
      if (controller.signal.aborted || isAiAbort(err)) toast.info(t("integrations.ai.cancelled"));
      else toast.error(aiErrorMessage(err));
    } finally {
      if (aiRun.current === controller) {
        aiRun.current = null;
        setAiRunning(false);
      }
    }
  };

  const takeFile = async (side: "ours" | "theirs") => {
    if (!repoId || !selected) return;
    setTakingSide(true);
    setError(null);
    try {
      const result = await (side === "ours" ? acceptConflictOurs : acceptConflictTheirs)(selected, repoId);
      if (!result.success) {
        setError(result.error || t("merge.resolveFailed"));
        return;
      }
      toast.success(t(sideKey(operation, side === "ours" ? "resolvedCurrent" : "resolvedIncoming"), { name: baseName(selected) }));
      await refreshConflicts(repoId).catch(() => undefined);
    } finally {
      setTakingSide(false);
    }
  };

  const openExternal = async () => {
    if (!repoId || !selected) return;
    if (mergeToolMode === "custom" && !mergeToolCommand.trim()) {
      toast.error(t("merge.customToolMissing"));
      return;
    }
    setExternal(true);
    setError(null);
    try {
      await gitOpenMergeTool(repoId, selected, { mode: mergeToolMode, customCommand: mergeToolCommand });
      setReload((n) => n + 1);
      await refreshAll(repoId);
      await refreshConflicts(repoId);
      toast.success(t("merge.externalDone"));
    } catch (err) {
      const message = normalizeCommandError(err).message || t("merge.externalFailed");
      setError(message);
      toast.error(message);
    } finally {
      setExternal(false);
    }
  };

  const complete = async () => {
    setRunning(true);
    setError(null);
    try {
      const result = await continueMerge(repoId ?? undefined);
      if (!result.success) setError(result.error || t("merge.continueFailed", { name: opName }));
      else if (result.droppedCommit) {
        const again = (result.value as { completed?: boolean } | undefined)?.completed === false;
        toast.warning(t(again ? "merge.droppedCommitAgain" : "merge.droppedCommitDone"));
      }
    } finally {
      setRunning(false);
    }
  };

  const abort = async () => {
    setConfirmAbort(false);
    setRunning(true);
    setError(null);
    try {
      const result = await abortMerge(repoId ?? undefined);
      if (!result.success) setError(result.error || t("merge.abortFailed", { name: opName }));
    } finally {
      setRunning(false);
    }
  };

  const footer = (
    <footer className="merge-footer">
      {error && (
        <div className="merge-error" role="alert">
          {error}
        </div>
      )}
      <span className="merge-footer-space" />
      <button type="button" className="btn danger" data-main-action disabled={busy || !operation} onClick={() => setConfirmAbort(true)}>
        {t("merge.abortLabel", { label })}
      </button>
      <button type="button" className="btn primary" data-main-action disabled={busy || paths.length > 0 || !operation} onClick={() => void complete()}>
        {running ? t("merge.completing") : t("merge.complete", { label })}
      </button>
      {confirmAbort && (
        <ConfirmDialog
          title={t("merge.abortTitle", { label })}
          body={t("merge.abortBody", { label: label.toLowerCase() })}
          confirm={t("merge.abortLabel", { label })}
          danger
          onConfirm={() => void abort()}
          onCancel={() => setConfirmAbort(false)}
        />
      )}
    </footer>
  );

  if (paths.length === 0) {
    let body;
    if (stateLoading) body = <p className="merge-empty">{t("merge.loading")}</p>;
    else if (!operation) body = <p className="merge-empty">{t("merge.none")}</p>;
    else
      body = (
        <div className="merge-empty">
          <h3>{t("merge.allResolved", { label })}</h3>
          <p>{t("merge.allPathsResolved", { label: label.toLowerCase() })}</p>
        </div>
      );
    return (
      <div className="merge-editor" data-testid="merge-editor">
        {body}
        {operation && footer}
      </div>
    );
  }

  const saveBlocked = !selected || !loaded?.sha || !shown || markersLeft || busy || saving;
  const sideButtonsOff = takingSide || busy || !selected;
  const acceptOff = !shown || regions.length === 0 || busy;

  return (
    <div className="merge-editor" data-testid="merge-editor">
      <div className="merge-toolbar">
        {paths.length > 1 ? (
          <select aria-label={t("merge.conflictedFile")} value={selected ?? ""} onChange={(e) => setSelected(e.target.value)}>
            {paths.map((path) => (
              <option key={path} value={path}>
                {path}
              </option>
            ))}
          </select>
        ) : (
          <span className="merge-path">{selected}</span>
        )}
        {shown && regions.length > 0 && <span className="merge-count">({tn("merge.conflictCount", regions.length)})</span>}
        <span className="merge-operation" title={repoPath ?? undefined}>
          {label}
        </span>
        <span className="merge-toolbar-space" />
        <button
          type="button"
          className="btn"
          title={t("merge.openExternal")}
          disabled={external || busy || !shown || !selected}
          onClick={() => void openExternal()}
        >
          {external ? <Loader2 size={14} className="merge-spin" aria-hidden /> : <ExternalLink size={14} aria-hidden />}
          {t("merge.openExternal")}
        </button>
        <button
          type="button"
          className="btn"
          data-testid="merge-ai"
          title={aiRunning ? t("merge.aiStop") : t("merge.aiResolve")}
          disabled={busy || !shown}
          onClick={() => void autoResolve()}
        >
          {aiRunning ? <Loader2 size={14} className="merge-spin" aria-hidden /> : <Sparkles size={14} aria-hidden />}
          {t("merge.aiResolve")}
        </button>
        <button type="button" className="btn" title={t(side("keepCurrentTitle"))} disabled={sideButtonsOff} onClick={() => void takeFile("ours")}>
          {t(side("keepCurrent"))}
        </button>
        <button type="button" className="btn" title={t(side("takeIncomingTitle"))} disabled={sideButtonsOff} onClick={() => void takeFile("theirs")}>
          {t(side("takeIncoming"))}
        </button>
        <button
          type="button"
          className="btn primary"
          data-testid="merge-save"
          title={markersLeft ? t("merge.removeMarkersFirst") : t("merge.writeAndStage")}
          disabled={saveBlocked}
          onClick={() => void save()}
        >
          {saving ? t("merge.saving") : t("merge.save")}
        </button>
        <button
          type="button"
          className="merge-close"
          title={t("merge.close")}
          aria-label={t("merge.closeEditor")}
          onClick={() => useUiStore.getState().dismissMergeEditor()}
        >
          <X size={16} aria-hidden />
        </button>
      </div>
      {shown ? (
        <div className={`merge-panes merge-panes--${arrangement}`} ref={panesRef} data-arrangement={arrangement}>
          <MergeCodePane
            tone="incoming"
            title={
              deletedBy === "theirs"
                ? t(side("incomingDeleted"))
                : activeRegion
                  ? t(side("incomingWith"), { label: activeRegion.theirsLabel })
                  : t(side("incoming"))
            }
            actions={
              <button type="button" className="btn" disabled={acceptOff} onClick={() => activeRegion && choose(activeRegion.index, "theirs")}>
                {t(side("acceptIncoming"))}
              </button>
            }
            text={theirsText}
            meta={theirsMeta}
            active={active}
            scrollToken={scrollToken}
            leadIn={leadIn}
            picked={(i) => choices.get(i) === "theirs" || choices.get(i) === "both"}
            onPick={(i) => choose(i, "theirs")}
            pickDisabled={busy}
          />
          <MergeCodePane
            tone="current"
            title={
              deletedBy === "ours"
                ? t(side("currentDeleted"))
                : activeRegion
                  ? t(side("currentWith"), { label: activeRegion.oursLabel })
                  : t(side("current"))
            }
            actions={
              <button type="button" className="btn" disabled={acceptOff} onClick={() => activeRegion && choose(activeRegion.index, "ours")}>
                {t(side("acceptCurrent"))}
              </button>
            }
            text={oursText}
            meta={oursMeta}
            active={active}
            scrollToken={scrollToken}
            leadIn={leadIn}
            picked={(i) => choices.get(i) === "ours" || choices.get(i) === "both"}
            onPick={(i) => choose(i, "ours")}
            pickDisabled={busy}
          />
          <MergeCodePane
            tone="output"
            title={t("merge.output")}
            ariaLabel={t("merge.outputAria")}
            actions={
              <>
                {regions.length > 0 && (
                  <nav className="merge-nav" aria-label={t("merge.navigation")}>
                    <button type="button" className="merge-icon" aria-label={t("merge.previous")} title={t("merge.previous")} disabled={active <= 0} onClick={() => goTo(active - 1)}>
                      <ChevronUp size={14} aria-hidden />
                    </button>
                    <span>{t("merge.position", { n: Math.min(active + 1, regions.length), total: regions.length })}</span>
                    <button
                      type="button"
                      className="merge-icon"
                      aria-label={t("merge.next")}
                      title={t("merge.next")}
                      disabled={active >= regions.length - 1}
                      onClick={() => goTo(active + 1)}
                    >
                      <ChevronDown size={14} aria-hidden />
                    </button>
                  </nav>
                )}
                <button type="button" className="btn" disabled={acceptOff} onClick={() => activeRegion && choose(activeRegion.index, "both")}>
                  {t("merge.acceptBoth")}
                </button>
              </>
            }
            text={output}
            meta={outputMeta}
            active={active}
            scrollToken={scrollToken}
            leadIn={leadIn}
            onEdit={(text) => {
              setOutput(text);
              setEdited(true);
            }}
          />
        </div>
      ) : (
        <p className="merge-empty">{t("merge.loadingFile")}</p>
      )}
      {footer}
    </div>
  );
}
