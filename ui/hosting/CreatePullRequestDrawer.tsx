// The drawer that opens a pull request from the open repository on its origin's hosting service:
// branch choice, templates, an AI-written draft, and a fallback to the service's own page.
import { Loader2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { BranchCombobox } from "../branches/sidebar/BranchCombobox";
import { providerCompareUrl } from "../branches/targets";
import { openExternal } from "../accounts/links";
import { useTranslations } from "../i18n";
import { PLATFORM_NAMES } from "../remotes/accountSsh";
import { gitBranchList, gitRemoteList, normalizeCommandError, repoPrTemplates } from "../shell/commands";
import type { DialogProps } from "../shell/layout/registry";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { useProfileStore } from "../workspace/profiles";
import { usePlatformStore } from "./accounts";
import {
  branchRecords,
  draftPullRequest,
  originUrlOf,
  settleBranches,
  startBranches,
  submitPullRequest,
  switchedDescription,
  templateRecords,
  validBranchPair,
  type DrawerBranch,
  type PrTemplate,
} from "./create";
import { apiBaseFor, apiHostPlatforms, parseRemoteUrl, pickAccount, type RemoteInfo } from "./remote";
import "./create.css";

const errorText = (error: unknown): string => normalizeCommandError(error).message;

/** The repository's coordinates on its origin's service and the profile's account there. */
export function useOriginAccount(originUrl: string, withApiHosts: boolean) {
  const accounts = usePlatformStore((s) => s.accounts);
  const profileId = useProfileStore((s) => s.activeProfileId.trim() || "default");
  return useMemo(() => {
    const coordinates = originUrl ? parseRemoteUrl(originUrl, withApiHosts ? apiHostPlatforms(accounts) : {}) : null;
    const account = coordinates?.platform ? pickAccount(accounts, coordinates.platform, profileId) : undefined;
    return { coordinates, account };
  }, [accounts, originUrl, profileId, withApiHosts]);
}

export function CreatePullRequestDrawer({ context, onClose }: DialogProps) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const currentBranch = useRepoStore((s) => s.branch);
  const [start] = useState(() => startBranches(context, currentBranch));
  const contextTarget = startBranches(context, null).contextTarget;
  const [branches, setBranches] = useState<DrawerBranch[]>([]);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [templates, setTemplates] = useState<PrTemplate[]>([]);
  const [templatePath, setTemplatePath] = useState("");
  const [source, setSource] = useState(start.source);
  const [sourceChosen, setSourceChosen] = useState(start.sourceChosen);
  const [target, setTarget] = useState(start.target);
  const [draft, setDraft] = useState(false);
  const [originUrl, setOriginUrl] = useState("");
  const [generating, setGenerating] = useState(false);
  const aiRequest = useRef<AbortController | null>(null);
  // The latest values for the loaders, which must not restart on every keystroke.
  const latest = useRef({ source, sourceChosen, target });
  latest.current = { source, sourceChosen, target };

  useEffect(() => () => aiRequest.current?.abort(), []);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    repoPrTemplates(repoId).then(
      (reply) => {
        const found = templateRecords(reply);
        if (!live || found.length === 0) return;
        setTemplates(found);
        setTemplatePath(found[0].path);
        setDescription((typed) => (typed.trim() ? typed : found[0].content));
      },
      () => undefined, // Templates are a convenience; the drawer works without them.
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    setLoading(true);
    Promise.all([gitBranchList(repoId, { includeRemotes: true }), gitRemoteList(repoId)])
      .then(([branchReply, remoteReply]) => {
        if (!live) return;
        const list = branchRecords(branchReply);
        setBranches(list);
        setOriginUrl(originUrlOf(remoteReply));
        const settled = settleBranches({ branches: list, currentBranch, contextTarget, ...latest.current });
        setSource(settled.source);
        setTarget(settled.target);
      })
      .catch((error) => live && toast.error(errorText(error)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [repoId, currentBranch, contextTarget]);

  const { coordinates, account } = useOriginAccount(originUrl, true);
  const platform = coordinates?.platform ?? null;
  const platformName = platform ? (PLATFORM_NAMES[platform] ?? platform) : "";
  const valid = validBranchPair(source, target);
  const compareUrl = useMemo(() => {
    if (!coordinates?.platform || !source.trim() || !target.trim()) return null;
    const remoteInfo: RemoteInfo = {
      platform: coordinates.platform as RemoteInfo["platform"],
      owner: coordinates.owner,
      repo: coordinates.repo,
      project: coordinates.platform === "azure" ? coordinates.owner : undefined,
      apiBase: apiBaseFor(coordinates.platform, account?.apiUrl),
    };
    return providerCompareUrl({ remoteInfo, source: source.trim(), target: target.trim() });
  }, [coordinates, account, source, target]);

  const close = () => {
    aiRequest.current?.abort();
    onClose();
  };

  const chooseTemplate = (path: string) => {
    const previous = templates.find((p) => p.path === templatePath)?.content;
    const next = templates.find((p) => p.path === path);
    setTemplatePath(path);
    if (next) setDescription((typed) => switchedDescription(typed, previous, next.content));
  };

  const generate = async () => {
    if (generating) {
      aiRequest.current?.abort();
      return;
    }
    if (!repoId) return;
    const request = new AbortController();
    aiRequest.current = request;
    setGenerating(true);
    try {
      const draft = await draftPullRequest(repoId, source, target, branches, request.signal);
      if (draft.ok) {
        setTitle(draft.title);
        setDescription(draft.description);
        toast.success(t("modals.createPr.aiGenerated"));
      } else if (draft.cancelled) toast.info(draft.error);
      else toast.error(draft.error);
    } finally {
      if (aiRequest.current === request) aiRequest.current = null;
      setGenerating(false);
    }
  };

  const create = async () => {
    if (creating) return;
    setCreating(true);
    try {
      const result = await submitPullRequest({ title, description, source, target, draft, branches, coordinates, account });
      if (result.ok) {
        toast.success(t("modals.createPr.created", { number: result.number }));
        openExternal(result.url);
        close();
        return;
      }
      toast.error(result.error);
      if (result.offerBrowser && compareUrl) toast.info(t("modals.createPr.continueInBrowser", { platform: platformName }));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setCreating(false);
    }
  };

  const canCreate = title.trim() !== "" && !loading && valid && !!account && !creating && !generating;

  return (
    <div
      className="create-pr-drawer"
      role="dialog"
      aria-label={t("modals.createPr.title")}
      data-testid="create-pr-drawer"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          close();
        }
      }}
    >
      <div className="create-pr-head">
        <div className="create-pr-repo">
          <strong data-testid="create-pr-repo">{coordinates ? `${coordinates.owner}/${coordinates.repo}` : t("modals.createPr.noOrigin")}</strong>
          {platformName && (
            <button type="button" className="hosting-link-button" disabled={!compareUrl} onClick={() => openExternal(compareUrl)}>
              {t("modals.createPr.createOn", { platform: platformName })}
            </button>
          )}
        </div>
        <button type="button" className="frame-dialog-close" aria-label={t("shared.close")} title={t("shared.close")} onClick={close}>
          <X size={16} />
        </button>
      </div>
      <form
        className="create-pr-body"
        onSubmit={(e) => {
          e.preventDefault();
          if (canCreate) void create();
        }}
      >
        {!account && <p className="create-pr-warning">{t("modals.createPr.noAccount")}</p>}
        <div className="branch-field">
          <span>
            {t("modals.createPr.branches")}
            {loading && <em className="create-pr-loading"> {t("modals.loading")}</em>}
          </span>
          <div className="create-pr-branches">
            <label>
              <span>{t("modals.createPr.from")}</span>
              <BranchCombobox
                branches={branches}
                value={source}
                originScope
                disabled={loading}
                placeholder={loading ? t("modals.loading") : t("modals.createPr.sourcePlaceholder")}
                ariaLabel={t("modals.createPr.from")}
                testId="create-pr-source"
                onChange={(name) => {
                  setSource(name);
                  setSourceChosen(true);
                }}
              />
            </label>
            <span aria-hidden="true">→</span>
            <label>
              <span>{t("modals.createPr.into")}</span>
              <BranchCombobox
                branches={branches}
                value={target}
                originScope
                disabled={loading}
                placeholder={loading ? t("modals.loading") : t("modals.createPr.targetPlaceholder")}
                ariaLabel={t("modals.createPr.into")}
                testId="create-pr-target"
                onChange={setTarget}
              />
            </label>
          </div>
          {source.trim() !== "" && source.trim() === target.trim() && <p className="create-pr-warning">{t("modals.createPr.mustDifferPeriod")}</p>}
        </div>
        <label className="branch-field">
          <span>{t("modals.createIssue.titleLabel")}</span>
          <input
            value={title}
            placeholder={t("modals.createPr.titlePlaceholder")}
            autoFocus
            data-testid="create-pr-title"
            onChange={(e) => setTitle(e.target.value)}
          />
        </label>
        <button
          type="button"
          className={generating ? "btn danger" : "btn"}
          disabled={creating || (!generating && !valid)}
          data-testid="create-pr-ai"
          onClick={() => void generate()}
        >
          {generating ? (
            <>
              <Loader2 size={13} className="spin" /> {t("modals.createPr.stopGenerating")}
            </>
          ) : (
            t("modals.createPr.generate")
          )}
        </button>
        {templates.length > 1 && (
          <label className="branch-field">
            <span>{t("modals.createPr.template")}</span>
            <select value={templatePath} data-testid="create-pr-template" onChange={(e) => chooseTemplate(e.target.value)}>
              {templates.map((p) => (
                <option key={p.path} value={p.path}>
                  {p.name === "Default" ? t("modals.createPr.templateDefault") : p.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="branch-field">
          <span>{t("modals.createIssue.description")}</span>
          <textarea
            rows={8}
            value={description}
            placeholder={t("modals.createPr.descriptionPlaceholder")}
            data-testid="create-pr-description"
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        {account?.platform === "github" && (
          <label className="branch-check">
            <input type="checkbox" checked={draft} data-testid="create-pr-draft" onChange={(e) => setDraft(e.target.checked)} />
            {t("modals.createPr.draft")}
          </label>
        )}
        {compareUrl && (
          <button type="button" className="hosting-link-button" onClick={() => openExternal(compareUrl)}>
            {t("modals.createPr.continueOn", { platform: platformName })}
          </button>
        )}
        <div className="create-pr-foot">
          <button type="button" className="btn" onClick={close}>
            {t("modals.cancel")}
          </button>
          <button type="submit" className="btn primary" disabled={!canCreate} data-testid="create-pr-submit">
            {creating ? t("modals.creating") : t("modals.createPr.title")}
          </button>
        </div>
      </form>
    </div>
  );
}
