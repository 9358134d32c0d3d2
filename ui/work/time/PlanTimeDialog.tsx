// Planning time on an issue for a range of days in Tempo.
import { useState } from "react";
import { ModalButton, ModalFrame } from "../../accounts/modal";
import { useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import type { JiraUser } from "../jira";
import { parseDuration } from "../jiraDisplay";
import { createTempoPlan } from "../tempo";
import { tempoDate } from "../tempoDates";
import { dateOf } from "../tempoSite";
import { IssuePicker } from "./IssuePicker";
import { normalKey, type PickerIssue } from "./worklogRules";

export function PlanTimeDialog(p: {
  token: string;
  me: JiraUser;
  day: Date;
  issues: PickerIssue[];
  recent: PickerIssue[];
  favorites: string[];
  onLookup: (text: string) => Promise<PickerIssue[]>;
  onClose: () => void;
  onCreated: () => void;
}) {
  const { t } = useTranslations();
  const [key, setKey] = useState("");
  const [from, setFrom] = useState(tempoDate(p.day));
  const [to, setTo] = useState(tempoDate(p.day));
  const [start, setStart] = useState("09:00");
  const [perDay, setPerDay] = useState("");
  const [description, setDescription] = useState("");
  const [busy, setBusy] = useState(false);
  const [looked, setLooked] = useState<PickerIssue[]>([]);
  const issue = [...p.issues, ...looked].find((i) => i.key === normalKey(key));
  const seconds = parseDuration(perDay);
  const ready = !!issue?.id && seconds > 0 && !busy;

  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    try {
      const [hh, mm] = start.split(":").map(Number);
      const first = dateOf(from);
      await createTempoPlan(p.token, {
        assigneeAccountId: p.me.accountId,
        issueId: Number(issue!.id),
        start: new Date(first.getFullYear(), first.getMonth(), first.getDate(), hh || 0, mm || 0),
        end: dateOf(to < from ? from : to),
        secondsPerDay: seconds,
        description,
      });
      toast.success(t("views.tempo.planCreated"));
      p.onCreated();
      p.onClose();
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalFrame
      title={t("views.tempo.planTime")}
      width={460}
      onClose={p.onClose}
      onSubmit={() => void submit()}
      testId="plan-time"
      footer={
        <>
          <ModalButton onClick={p.onClose}>{t("views.jira.cancel")}</ModalButton>
          <ModalButton type="submit" variant="primary" disabled={!ready}>
            {t("views.tempo.planTime")}
          </ModalButton>
        </>
      }
    >
      <div className="modal-kit-field">
        <span className="modal-kit-label">{t("views.timesheet.issue")}</span>
        <IssuePicker
          id="plan-issue"
          value={key}
          onChange={(text) => setKey(text)}
          issues={p.issues}
          recent={p.recent}
          favorites={p.favorites}
          onLookup={async (text) => {
            const found = await p.onLookup(text);
            setLooked((prev) => [...prev, ...found]);
            return found;
          }}
          autoFocus
        />
      </div>
      <div className="time-row">
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.tempo.from")}</span>
          <input type="date" className="modal-kit-input" value={from} onChange={(e) => e.target.value && setFrom(e.target.value)} />
        </label>
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.tempo.to")}</span>
          <input type="date" className="modal-kit-input" value={to} min={from} onChange={(e) => e.target.value && setTo(e.target.value < from ? from : e.target.value)} />
        </label>
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.timesheet.startTime")}</span>
          <input type="time" className="modal-kit-input" value={start} onChange={(e) => e.target.value && setStart(e.target.value)} />
        </label>
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.tempo.perDay")}</span>
          <input className="modal-kit-input" value={perDay} placeholder={t("views.jira.timeSpentPlaceholder")} onChange={(e) => setPerDay(e.target.value)} />
        </label>
      </div>
      <label className="modal-kit-field">
        <span className="modal-kit-label">{t("views.jira.description")}</span>
        <textarea className="modal-kit-input" rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
    </ModalFrame>
  );
}
