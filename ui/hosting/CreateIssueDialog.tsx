// The dialog that files an issue on the hosting service of the open repository's origin.
import { useEffect, useState } from "react";
import { DialogActions, DialogFrame } from "../branches/sidebar/pieces";
import { openExternal } from "../accounts/links";
import { useTranslations } from "../i18n";
import { PLATFORM_NAMES } from "../remotes/accountSsh";
import { gitRemoteList } from "../shell/commands";
import type { DialogProps } from "../shell/layout/registry";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { accountWithToken } from "./refresh";
import { createRepoIssue, originUrlOf, splitLabels } from "./create";
import { useOriginAccount } from "./CreatePullRequestDrawer";
import "./create.css";

export function CreateIssueDialog({ onClose }: DialogProps) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [originUrl, setOriginUrl] = useState("");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [labels, setLabels] = useState("");
  const [creating, setCreating] = useState(false);
  const { coordinates, account } = useOriginAccount(originUrl, false);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    gitRemoteList(repoId).then(
      (reply) => live && setOriginUrl(originUrlOf(reply)),
      () => undefined, // Without remotes there is no service to file on; the warning says so.
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  const canCreate = title.trim() !== "" && !!account && !creating;

  const create = async () => {
    if (!canCreate || !account || !coordinates?.owner || !coordinates.repo) return;
    setCreating(true);
    try {
      const withToken = await accountWithToken(account);
      if (!withToken) return void toast.error(t("modals.createIssue.noToken"));
      const result = await createRepoIssue(account.platform, withToken.token, {
        owner: coordinates.owner,
        repo: coordinates.repo,
        title: title.trim(),
        body: description.trim(),
        labels: splitLabels(labels),
        apiUrl: account.apiUrl,
      });
      if (!result.success) return void toast.error(result.error || t("modals.createIssue.failed"));
      toast.success(t("modals.createIssue.created", { number: result.number }));
      openExternal(result.url);
      onClose();
    } catch (error) {
      toast.error(t("modals.createIssue.error", { error: error instanceof Error ? error.message : String(error) }));
    } finally {
      setCreating(false);
    }
  };

  return (
    <DialogFrame
      title={t("modals.createIssue.title")}
      width={520}
      testId="create-issue-dialog"
      onClose={onClose}
      onSubmit={() => void create()}
      footer={
        <DialogActions onCancel={onClose}>
          <button type="submit" className="btn primary" disabled={!canCreate} data-testid="create-issue-submit">
            {creating ? t("modals.createIssue.creating") : t("modals.createIssue.title")}
          </button>
        </DialogActions>
      }
    >
      {!account ? (
        <p className="create-pr-warning">{t("modals.createIssue.noAccount")}</p>
      ) : (
        coordinates && (
          <p className="create-issue-line" data-testid="create-issue-where">
            {t("modals.createIssue.creatingOn", { platform: PLATFORM_NAMES[account.platform] ?? account.platform, username: account.username })}
            {" · "}
            {coordinates.owner}/{coordinates.repo}
          </p>
        )
      )}
      <label className="branch-field">
        <span>{t("modals.createIssue.titleLabel")}</span>
        <input
          value={title}
          placeholder={t("modals.createIssue.titlePlaceholder")}
          autoFocus
          data-testid="create-issue-title"
          onChange={(e) => setTitle(e.target.value)}
        />
      </label>
      <label className="branch-field">
        <span>{t("modals.createIssue.description")}</span>
        <textarea
          rows={8}
          value={description}
          placeholder={t("modals.createIssue.descriptionPlaceholder")}
          data-testid="create-issue-description"
          onChange={(e) => setDescription(e.target.value)}
        />
      </label>
      <label className="branch-field">
        <span>{t("modals.createIssue.labels")}</span>
        <input
          value={labels}
          placeholder={t("modals.createIssue.labelsPlaceholder")}
          data-testid="create-issue-labels"
          onChange={(e) => setLabels(e.target.value)}
        />
      </label>
    </DialogFrame>
  );
}
