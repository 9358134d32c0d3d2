// Small pieces of the time views: the fill bar, the approval chip and the work-hours button.
import { CheckCircle2, Clock } from "lucide-react";
import { useTranslations } from "../../i18n";
import { useUiStore } from "../../shell/stores/ui";
import { useWorkCalendar } from "../calendar";
import { formatDuration } from "../jiraDisplay";
import { chipState, periodLabel, type Approval } from "./approvals";
import { clock, fillBar } from "./weekGeometry";

export function FillBar({ seconds, target }: { seconds: number; target: number }) {
  const { width, style } = fillBar(seconds, target);
  return (
    <span className={`time-fill ${style}`} data-fill={style}>
      <span style={{ width: `${width}%` }} />
    </span>
  );
}

export const hoursText = (seconds: number): string => (seconds > 0 ? formatDuration(seconds) : "0h");

export function ApprovalChip({ approval, onOpen }: { approval: Approval; onOpen: () => void }) {
  const { t } = useTranslations();
  const state = chipState(approval);
  return (
    <button type="button" className={`time-approval ${state.toLowerCase()}`} title={t("views.tempo.periodHint")} onClick={onOpen} data-testid="approval-chip">
      <span>{periodLabel(approval)}</span>
      <span className="time-approval-state">
        {state === "APPROVED" && <CheckCircle2 size={12} />}
        {state === "IN_REVIEW" && <Clock size={12} />}
        {t(`views.tempo.chip.${state}`)}
      </span>
      <span className="time-muted">
        {hoursText(approval.timeSpentSeconds ?? 0)} / {hoursText(approval.requiredSeconds ?? 0)}
      </span>
    </button>
  );
}

export function WorkHoursButton() {
  const { t } = useTranslations();
  const [calendar] = useWorkCalendar();
  return (
    <button type="button" className="btn small" title={t("views.tempo.workHoursHint")} onClick={() => useUiStore.getState().openSettings("workCalendar")}>
      {t("views.tempo.workHours")} {clock(calendar.start)}–{clock(calendar.end)}
    </button>
  );
}
