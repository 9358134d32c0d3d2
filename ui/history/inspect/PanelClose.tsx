// The way out of a panel that takes the graph's place: back to the graph (or to the selected file's
// diff, which the graph's place shows while a file is selected).
import { RefreshCw, X } from "lucide-react";
import { useTranslations } from "../../i18n";
import { useUiStore } from "../../shell/stores/ui";

export function PanelClose() {
  const { t } = useTranslations();
  const label = t("panels.common.closePanel");
  return (
    <button
      type="button"
      className="inspect-close"
      data-testid="panel-close"
      title={label}
      aria-label={label}
      onClick={() => useUiStore.getState().setMainPanel("graph")}
    >
      <X size={14} />
    </button>
  );
}

/** The header's button that loads a panel's list again. */
export function PanelRefresh({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="inspect-icon-button" title={label} aria-label={label} onClick={onClick}>
      <RefreshCw size={13} />
    </button>
  );
}
