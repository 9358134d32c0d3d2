// The repository view's place when the repository's folder is gone: said once, with the two ways on.
import { useState } from "react";
import { FolderX } from "lucide-react";
import { useTranslations } from "../../i18n";
import { closeTab, locateRepoFolder } from "../../workspace/repoView";
import { pickFolder } from "../../workspace/services";
import { useTabStore } from "../../workspace/tabStore";
import { normalizeCommandError } from "../commands";
import { useRepoStore } from "../stores/repo";
import { toast } from "../toast";

export function FolderGone() {
  const { t } = useTranslations();
  const path = useRepoStore((s) => s.repoPath) ?? "";
  const [busy, setBusy] = useState(false);
  const close = () => {
    const id = useTabStore.getState().activeTabId;
    if (id) void closeTab(id);
  };
  const locate = async () => {
    const folder = await pickFolder(t("layout.folderGone.locateDialog"));
    if (!folder) return;
    setBusy(true);
    try {
      await locateRepoFolder(folder);
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="folder-gone" role="alert" data-testid="folder-gone">
      <FolderX size={32} strokeWidth={1.5} aria-hidden="true" />
      <h2>{t("layout.folderGone.title")}</h2>
      <p>{t("layout.folderGone.body", { path })}</p>
      <div className="folder-gone-actions">
        <button type="button" className="banner-button" onClick={close}>
          {t("layout.folderGone.close")}
        </button>
        <button type="button" className="banner-button" disabled={busy} onClick={() => void locate()}>
          {t("layout.folderGone.locate")}
        </button>
      </div>
    </div>
  );
}
