// The update section of the General settings page: a check on demand and an install button.
import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { useTranslations } from "../../i18n";
import { isManagedDistribution } from "../boot";
import { toast } from "../toast";
import { checkForUpdate, downloadAndInstallUpdate, type CheckResult } from "./updater";
import "./updater.css";

type Phase = { kind: "idle" } | { kind: "checking" } | { kind: "result"; result: CheckResult } | { kind: "installing"; result: CheckResult };

export function UpdatesSection() {
  const { t } = useTranslations();
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });

  if (isManagedDistribution()) {
    return (
      <section className="settings-updates" data-testid="settings-updates">
        <h2 className="settings-group-title">{t("settings.updater.title")}</h2>
        <p className="settings-row-hint">{t("settings.updater.packageManagedNote")}</p>
      </section>
    );
  }

  const result = phase.kind === "result" || phase.kind === "installing" ? phase.result : null;
  const checking = phase.kind === "checking";
  const installing = phase.kind === "installing";

  const check = async () => {
    setPhase({ kind: "checking" });
    const r = await checkForUpdate();
    if (r.status === "up-to-date") toast.success(t("settings.updater.upToDate", { version: r.currentVersion }));
    else if (r.status === "unavailable") toast.info(r.message);
    else if (r.status === "error") toast.error(r.message);
    setPhase({ kind: "result", result: r });
  };

  const install = async (r: CheckResult) => {
    if (r.status !== "available") return;
    setPhase({ kind: "installing", result: r });
    try {
      await downloadAndInstallUpdate(r.update);
    } catch (err) {
      toast.error(err instanceof Error ? err.message : String(err));
      setPhase({ kind: "result", result: r });
    }
  };

  let status = "";
  if (result) {
    status = t("settings.updater.current", { version: result.currentVersion });
    if (result.status === "available") status += ` · ${t("settings.updater.latest", { version: result.update.version })}`;
    else if (result.status === "unavailable" || result.status === "error") status += ` · ${result.message}`;
  }

  return (
    <section className="settings-updates" data-testid="settings-updates">
      <h2 className="settings-group-title">{t("settings.updater.title")}</h2>
      <p className="settings-row-hint">{t("settings.updater.desc")}</p>
      <div className="settings-updates-actions">
        <button type="button" className="btn" disabled={checking || installing} onClick={() => void check()}>
          {checking ? (
            <>
              <RefreshCw size={13} className="spin" /> {t("settings.updater.checking")}
            </>
          ) : (
            t("settings.updater.check")
          )}
        </button>
        {result?.status === "available" && (
          <button type="button" className="btn primary" disabled={installing} onClick={() => void install(result)}>
            {t("settings.updater.install", { version: result.update.version })}
          </button>
        )}
      </div>
      {status && (
        <p className="settings-updates-status" data-testid="settings-updates-status">
          {status}
        </p>
      )}
    </section>
  );
}
