import { useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { useUiStore } from "./stores/ui";

const UNMOUNT_DELAY_MS = 200;

/** Covers the frame while a profile switch prepares its workspace. */
export function WorkspacePreparingOverlay() {
  const { t } = useTranslations();
  const preparing = useUiStore((s) => s.workspacePreparing);
  const message = useUiStore((s) => s.workspacePreparingMessage);
  const [mounted, setMounted] = useState(preparing);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    if (preparing) {
      setMounted(true);
      // Two frames: the first paints the overlay transparent so the second can fade it in.
      let second = 0;
      const first = requestAnimationFrame(() => {
        second = requestAnimationFrame(() => setVisible(true));
      });
      return () => {
        cancelAnimationFrame(first);
        cancelAnimationFrame(second);
      };
    }
    setVisible(false);
    const timer = setTimeout(() => setMounted(false), UNMOUNT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [preparing]);

  if (!mounted) return null;
  return (
    <div
      className={`workspace-preparing-overlay${visible ? " is-visible" : ""}`}
      role="alertdialog"
      aria-modal="true"
      aria-busy={preparing}
      aria-labelledby="workspace-preparing-title"
      aria-describedby="workspace-preparing-detail"
    >
      <div className="workspace-preparing-card">
        <div className="workspace-preparing-spinner" aria-hidden="true" />
        <div className="workspace-preparing-title" id="workspace-preparing-title">
          {message ?? t("profile.gettingReady")}
        </div>
        <div className="workspace-preparing-detail" id="workspace-preparing-detail">
          {t("profile.loadingRepoData")}
        </div>
      </div>
    </div>
  );
}
