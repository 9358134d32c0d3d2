// The commit message, its options and the commit button below the staging view.
import "./worktree.css";
import { Layers, Loader2, Sparkles, X } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { formatTokens, useCommitSubjectLimit } from "../ai";
import { checkComposerRecovery, openComposer } from "../composer/service";
import { useComposerStore } from "../composer/store";
import { t } from "../i18n";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { ConfirmDialog } from "../shell/layout/MainLayout";
import { toast } from "../shell/toast";
import { gitCommitTemplateGet, gitLog } from "../shell/commands";
import { commit, push, stageAll } from "../workspace/actions";
import { useAiCommitMessage } from "./aiCommit";
import { composeCommitMessage, isValidCoAuthor, splitCommitTemplate } from "./commitMessage";
import { DescriptionField, SummaryField } from "./MessageFields";
import { resolveRepoPrefs, useRepoPrefsStore } from "./repoPrefs";

/** Fills both drafts from the repository's commit template while both are blank. */
async function fillFromTemplate(repoId: string): Promise<void> {
  let content: unknown;
  try {
    content = ((await gitCommitTemplateGet(repoId)) as { content?: unknown } | null)?.content;
  } catch {
    // Without a readable template the drafts simply stay as they are.
    return;
  }
  // An answer for a repository that is no longer open fills nothing.
  if (useRepoStore.getState().repoId !== repoId || typeof content !== "string" || content === "") return;
  const drafts = useUiStore.getState();
  if (drafts.commitSummaryDraft.trim() !== "" || drafts.commitDescriptionDraft.trim() !== "") return;
  const { summary, description } = splitCommitTemplate(content);
  drafts.setCommitDraft({ commitSummaryDraft: summary, commitDescriptionDraft: description });
}

export function CommitPanel() {
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const storedPrefs = useRepoPrefsStore((s) => (repoPath ? s.byRepo[repoPath] : undefined));
  const stagedCount = useRepoStore((s) => s.stagedFiles.length);
  const unstagedCount = useRepoStore((s) => s.unstagedFiles.length);
  // Only whether the summary is blank: the fields themselves follow the text, key by key.
  const hasSummary = useUiStore((s) => s.commitSummaryDraft.trim() !== "");
  const setDraft = useUiStore((s) => s.setCommitDraft);

  const [amend, setAmend] = useState(false);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [skipHooks, setSkipHooks] = useState(false);
  const [pushAfter, setPushAfter] = useState(false);
  const [coAuthors, setCoAuthors] = useState<string[]>([]);
  const [coAuthorInput, setCoAuthorInput] = useState("");
  const [committing, setCommitting] = useState(false);
  const [commitsMade, setCommitsMade] = useState(0);
  const subjectMax = useCommitSubjectLimit();
  const ai = useAiCommitMessage(repoId);

  // The repository's preference sets the option again for each repository and after each commit.
  useEffect(() => {
    const prefs = resolveRepoPrefs(storedPrefs);
    setSkipHooks(prefs.skipHooksByDefault);
    setPushAfter(prefs.pushAfterCommit);
    const asked = useRepoStore.getState().repoId;
    if (asked && prefs.applyCommitTemplate) void fillFromTemplate(asked);
  }, [repoPath, storedPrefs, commitsMade]);

  // A composer run left unfinished in this repository is offered for recovery as soon as it shows.
  useEffect(() => {
    if (!repoId) return;
    void checkComposerRecovery(repoId).then(() => {
      if (useRepoStore.getState().repoId === repoId && useComposerStore.getState().recoveryRunId) {
        useUiStore.getState().setActiveModal("composer-recovery");
      }
    });
  }, [repoId]);

  // Amending may only change the message, so it needs nothing staged.
  const canCommit = hasSummary && (stagedCount > 0 || amend) && !!repoId;
  // The message an amend started from, so that unticking can take it back out unchanged.
  const [amendedMessage, setAmendedMessage] = useState<{ summary: string; description: string } | null>(null);

  const toggleAmend = async (on: boolean) => {
    setAmend(on);
    const drafts = useUiStore.getState();
    if (!on) {
      if (amendedMessage && drafts.commitSummaryDraft === amendedMessage.summary && drafts.commitDescriptionDraft === amendedMessage.description) {
        setDraft({ commitSummaryDraft: "", commitDescriptionDraft: "" });
      }
      setAmendedMessage(null);
      return;
    }
    // A message the user already wrote is kept; otherwise the previous commit's is the start.
    if (!repoId || drafts.commitSummaryDraft.trim() || drafts.commitDescriptionDraft.trim()) return;
    try {
      const { commits } = await gitLog(repoId, { maxCount: 1, allRefs: false });
      const previous = commits.find((c) => c.refs.some((r) => r.type === "head")) ?? commits[0];
      if (!previous || useUiStore.getState().commitSummaryDraft.trim()) return;
      const loaded = { summary: previous.message, description: previous.body.trim() };
      setDraft({ commitSummaryDraft: loaded.summary, commitDescriptionDraft: loaded.description });
      setAmendedMessage(loaded);
    } catch {
      // Without the previous message the user can still type one.
    }
  };

  // The window hands a click on Commit to the page only after every key typed before it.
  const doCommit = async () => {
    if (!canCommit || committing) return;
    setCommitting(true);
    try {
      // The message is the one the fields hold now, every key typed before the press included.
      const drafts = useUiStore.getState();
      const typed = { summary: drafts.commitSummaryDraft, description: drafts.commitDescriptionDraft };
      if (typed.summary.trim() === "") return;
      const result = await commit(composeCommitMessage(typed.summary, typed.description), { amend, noVerify: skipHooks, coAuthors });
      if (result.success) {
        // Text typed while the commit ran is the start of the next message, not part of this one.
        const now = useUiStore.getState();
        if (now.commitSummaryDraft === typed.summary && now.commitDescriptionDraft === typed.description) {
          setDraft({ commitSummaryDraft: "", commitDescriptionDraft: "" });
        }
        setAmend(false);
        setAmendedMessage(null);
        setCoAuthors([]);
        setCommitsMade((n) => n + 1);
        if (pushAfter) {
          const pushed = await push({}, repoId);
          // The commit stands whatever the push does; both are told.
          if (!pushed.success) toast.error(pushed.error || t("commit.pushFailed"));
        }
        toast.success(t(amend ? "commit.amended" : "commit.committed"));
      } else {
        toast.error(result.error || t("commit.failed"));
      }
    } finally {
      setCommitting(false);
    }
  };

  const stageChanges = async () => {
    if (unstagedCount === 0) return;
    const staged = await stageAll();
    // null: the user chose not to stage conflicted files that still hold markers.
    if (staged === null) return;
    if (staged) toast.success(t("commit.allStaged"));
    else toast.error(t("commit.stageAllFailed"));
  };

  const takeCoAuthor = () => {
    const text = coAuthorInput.trim();
    if (!text) return;
    if (!isValidCoAuthor(text)) {
      toast.error(t("commit.coAuthorInvalid"));
      return;
    }
    setCoAuthors((list) => (list.includes(text) ? list : [...list, text]));
    setCoAuthorInput("");
  };

  const onMessageKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void doCommit();
    }
  };

  return (
    <div className="commit-panel" aria-label={t("commit.title")}>
      <label className="commit-amend">
        <input type="checkbox" checked={amend} onChange={(e) => void toggleAmend(e.target.checked)} />
        {t("commit.amend")}
      </label>
      <div className="commit-summary-row">
        <SummaryField max={subjectMax} onKeyDown={onMessageKey} />
        <button
          type="button"
          className={ai.running ? "commit-ai running" : "commit-ai"}
          data-testid="commit-ai"
          title={ai.title}
          aria-label={ai.title}
          disabled={!repoId}
          onClick={ai.press}
        >
          {ai.running ? <Loader2 size={14} className="spin" /> : <Sparkles size={14} />}
        </button>
        <button
          type="button"
          className="commit-compose"
          data-testid="commit-compose"
          title={t(amend ? "commit.composeNeedsNoAmend" : "commit.compose")}
          aria-label={t(amend ? "commit.composeNeedsNoAmend" : "commit.compose")}
          disabled={!repoId || amend || stagedCount === 0 || ai.running}
          onClick={() => repoId && void openComposer(repoId)}
        >
          <Layers size={14} />
        </button>
      </div>
      <DescriptionField onKeyDown={onMessageKey} />
      <button className="commit-options-toggle" aria-expanded={optionsOpen} onClick={() => setOptionsOpen((o) => !o)}>
        {t("commit.options")}
      </button>
      {optionsOpen && (
        <div className="commit-options">
          <label>
            <input type="checkbox" checked={pushAfter} data-testid="commit-plus-push" onChange={(e) => setPushAfter(e.target.checked)} />
            {t("commit.commitPlusPush")}
          </label>
          <label title={t("commit.skipHooksHint")}>
            <input type="checkbox" checked={skipHooks} onChange={(e) => setSkipHooks(e.target.checked)} />
            {t("commit.skipHooks")}
          </label>
          <div className="commit-co-authors">
            <span>{t("commit.coAuthors")}</span>
            {coAuthors.map((name) => (
              <span key={name} className="chip">
                {name}
                <button
                  aria-label={t("commit.removeCoAuthor", { name })}
                  title={t("commit.removeCoAuthor", { name })}
                  onClick={() => setCoAuthors((list) => list.filter((x) => x !== name))}
                >
                  <X size={12} />
                </button>
              </span>
            ))}
            <input
              placeholder={t("commit.coAuthorPlaceholder")}
              value={coAuthorInput}
              onChange={(e) => setCoAuthorInput(e.target.value)}
              onBlur={takeCoAuthor}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  takeCoAuthor();
                }
              }}
            />
          </div>
        </div>
      )}
      {stagedCount === 0 && unstagedCount > 0 && !amend ? (
        <button className="commit-button" data-main-action onClick={() => void stageChanges()}>
          {t("commit.stageChanges")}
        </button>
      ) : (
        <button
          className="commit-button primary"
          data-main-action
          disabled={!canCommit || committing}
          // The focus stays in the message: keys typed before the click that arrive after it go there.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => void doCommit()}
        >
          {committing ? t(amend ? "commit.amending" : "commit.committing") : t(amend ? "commit.amendCommit" : pushAfter ? "commit.commitAndPush" : "commit.commit")}
        </button>
      )}
      {ai.question && (
        <ConfirmDialog
          title={t("commit.analyzeTitle")}
          body={t("commit.chunkConfirm", { parts: ai.question.parts, tokens: formatTokens(ai.question.tokens) })}
          confirm={t("commit.analyze")}
          onConfirm={() => ai.answer(true)}
          onCancel={() => ai.answer(false)}
        />
      )}
    </div>
  );
}
