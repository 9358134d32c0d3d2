// The toolbar's pull, pull options and push: shown once the remote runner is registered, disabled
// while any remote operation of the repository runs, with a spinner on the running one.
import { ArrowDown, ArrowUp, ChevronDown, Loader2 } from "lucide-react";
import { useTranslations } from "../../i18n";
import { remoteRunnerAvailable, runRemote } from "../shortcuts/run";
import { useRepoStore } from "../stores/repo";
import { Menu, menuButton } from "../menuKeys";
import { ICON, useDropdown } from "./toolbarParts";

export function RemoteButtons() {
  const { t } = useTranslations();
  const fetching = useRepoStore((s) => s.fetching);
  const pulling = useRepoStore((s) => s.pulling);
  const pushing = useRepoStore((s) => s.pushing);
  const { open, setOpen, close, ref } = useDropdown();
  if (!remoteRunnerAvailable()) return null;
  const busy = fetching || pulling || pushing;
  const spin = <Loader2 {...ICON} className="spin" />;
  const pick = (run: () => unknown) => () => {
    setOpen(false);
    void run();
  };

  return (
    <>
      <div className="tb-split titlebar-menu-wrap" ref={ref}>
        <button type="button" className="tb-button titlebar-no-drag" title={t("layout.tb.pull")} disabled={busy} data-testid="tb-pull" onClick={() => void runRemote("pull")}>
          {pulling || fetching ? spin : <ArrowDown {...ICON} />}
          <span className="tb-label">{t("layout.tb.pull")}</span>
        </button>
        <button
          type="button"
          className="tb-button tb-split-more titlebar-no-drag"
          title={t("layout.tb.pullOptions")}
          aria-label={t("layout.tb.pullOptions")}
          disabled={busy}
          data-testid="tb-pull-options"
          {...menuButton(open, () => setOpen(true))}
          onClick={() => setOpen(!open)}
        >
          <ChevronDown size={12} />
        </button>
        {open && (
          <Menu className="frame-menu titlebar-no-drag" testId="pull-options-menu" onClose={close}>
            <button type="button" role="menuitem" disabled={busy} data-testid="tb-fetch-all" onClick={pick(() => runRemote("fetch"))}>
              {t("layout.tb.fetchAll")}
            </button>
            <button type="button" role="menuitem" disabled={busy} onClick={pick(() => runRemote("pull", { mode: "ff-only" }))}>
              {t("layout.tb.pullFf")}
            </button>
            <button type="button" role="menuitem" disabled={busy} onClick={pick(() => runRemote("pull", { mode: "merge" }))}>
              {t("layout.tb.pullMerge")}
            </button>
            <button type="button" role="menuitem" disabled={busy} onClick={pick(() => runRemote("pull", { mode: "rebase" }))}>
              {t("layout.tb.pullRebase")}
            </button>
          </Menu>
        )}
      </div>
      <button type="button" className="tb-button titlebar-no-drag" title={t("layout.tb.push")} disabled={busy} data-testid="tb-push" onClick={() => void runRemote("push")}>
        {pushing ? spin : <ArrowUp {...ICON} />}
        <span className="tb-label">{t("layout.tb.push")}</span>
      </button>
    </>
  );
}
