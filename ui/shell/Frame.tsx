import { useState } from "react";
import { FolderOpen } from "lucide-react";
import { useTranslations } from "../i18n";
import { normalizeCommandError, repoOpen } from "./commands";
import { useRepoStore } from "./stores/repo";
import { toast } from "./toast";

/**
 * The application frame until the main layout, tab bar and home view take its place: it shows the
 * open repository or offers to open one by path.
 */
export function Frame() {
  const { t } = useTranslations();
  const repoName = useRepoStore((s) => s.repoName);
  const branch = useRepoStore((s) => s.branch);
  const [path, setPath] = useState("");

  const open = async () => {
    try {
      useRepoStore.getState().setOpenRepo(await repoOpen(path.trim()));
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    }
  };

  return (
    <div className="app-frame" data-testid="app-frame">
      <header className="app-titlebar">{t("app.title")}</header>
      <main className="app-main">
        {repoName ? (
          <p className="app-repo" data-testid="app-repo">
            {repoName} · {branch}
          </p>
        ) : (
          <form
            className="app-open"
            onSubmit={(e) => {
              e.preventDefault();
              void open();
            }}
          >
            <p className="app-empty" data-testid="app-empty">{t("app.noRepository")}</p>
            <p className="app-hint">{t("app.openHint")}</p>
            <div className="app-open-row">
              <input
                className="app-open-path"
                data-testid="open-path"
                value={path}
                placeholder={t("app.repositoryPath")}
                aria-label={t("app.repositoryPath")}
                onChange={(e) => setPath(e.target.value)}
              />
              <button type="submit" className="app-open-button" data-testid="open-button">
                <FolderOpen size={16} aria-hidden="true" />
                {t("app.open")}
              </button>
            </div>
          </form>
        )}
      </main>
    </div>
  );
}
