// The remote section's header: SSH status of origin when it is reached over SSH, and the remote manager.
import { Settings2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { listRemotes } from "../workspace/remoteList";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { isSshUrl } from "./hosts";
import { SshStatusBadge } from "./SshStatusBadge";

export function RemoteSectionActions() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const epoch = useRepoStore((s) => s.branchListEpoch);
  // Read once the repository has loaded, as the branch list is: the refresh that ends the load
  // raises the epoch anyway.
  const loading = useRepoStore((s) => s.loading);
  const [originUrl, setOriginUrl] = useState<string | null>(null);

  useEffect(() => {
    if (!repoId) return setOriginUrl(null);
    if (loading) return;
    let live = true;
    listRemotes(repoId).then(
      (answer) => live && setOriginUrl(answer.remotes.find((r) => r.name === "origin")?.fetch_url ?? null),
      () => live && setOriginUrl(null),
    );
    return () => {
      live = false;
    };
  }, [repoId, epoch, loading]);

  return (
    <>
      {originUrl && isSshUrl(originUrl) && <SshStatusBadge remoteUrl={originUrl} repoPath={repoPath} />}
      <button
        type="button"
        className="sidebar-section-action"
        title={t("layout.sidebar.manageRemotes")}
        aria-label={t("layout.sidebar.manageRemotes")}
        data-testid="sidebar-manage-remotes"
        onClick={() => useUiStore.getState().setActiveModal("remote-manager")}
      >
        <Settings2 size={12} />
      </button>
    </>
  );
}
