// Submitting or recalling a Tempo approval period, with its reviewer and how much of it is logged.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useState } from "react";
import { ModalButton, ModalFrame } from "../../accounts/modal";
import { useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { jiraUser, type JiraUser } from "../jira";
import { addDays, formatDuration } from "../jiraDisplay";
import { getTempoTimesheetApproval, listTempoPeriods, listTempoReviewers, recallTempoTimesheet, submitTempoTimesheet } from "../tempo";
import { dateOf } from "../tempoSite";
import type { IssueTracker } from "../types";
import { approvalStatus, isShownWeek, periodLabel, type Approval } from "./approvals";
import { hoursText } from "./parts";
import { JiraAvatar } from "../jira/pieces";

const PERIOD_MARGIN_DAYS = 70;

export function TimesheetApprovalDialog(p: {
  site: IssueTracker;
  token: string;
  me: JiraUser;
  initial: Approval;
  weekStart: Date;
  onClose: () => void;
  onChanged: () => void;
}) {
  const { t } = useTranslations();
  const [approval, setApproval] = useState<Approval>(p.initial);
  const [reviewer, setReviewer] = useState<JiraUser | null | undefined>(undefined);
  const [candidates, setCandidates] = useState<JiraUser[]>([]);
  const [chosen, setChosen] = useState("");
  const [comment, setComment] = useState("");
  const [busy, setBusy] = useState(false);
  const [switching, setSwitching] = useState(false);

  const reviewerId = approval.reviewer?.accountId;
  useEffect(() => {
    let live = true;
    setReviewer(reviewerId ? undefined : null);
    if (reviewerId) void jiraUser(p.site, reviewerId).then((u) => live && setReviewer(u ?? null));
    return () => {
      live = false;
    };
  }, [p.site, reviewerId]);

  useEffect(() => {
    let live = true;
    void listTempoReviewers(p.token, p.me.accountId)
      .then((ids) => Promise.all(ids.map(async (id) => (await jiraUser(p.site, id)) ?? { accountId: id, displayName: id })))
      .then((users) => live && setCandidates(users))
      .catch(() => undefined); // without reviewers the dialog shows the approval's own
    return () => {
      live = false;
    };
  }, [p.site, p.token, p.me.accountId]);

  useEffect(() => setChosen(reviewerId ?? candidates[0]?.accountId ?? ""), [reviewerId, candidates]);

  const status = approvalStatus(approval);
  const canSubmit = !!approval.actions && "submit" in approval.actions;
  const canRecall = !!approval.actions && "recall" in approval.actions;
  const logged = approval.timeSpentSeconds ?? 0;
  const required = approval.requiredSeconds ?? 0;
  const missing = required - logged;
  const label = periodLabel(approval);
  const from = dateOf(approval.period.from);
  const to = dateOf(approval.period.to);

  const step = async (direction: -1 | 1) => {
    setSwitching(true);
    try {
      const periods = await listTempoPeriods(p.token, addDays(from, -PERIOD_MARGIN_DAYS), addDays(to, PERIOD_MARGIN_DAYS));
      const index = periods.findIndex((x) => x.from === approval.period.from);
      const target = index < 0 ? undefined : periods[index + direction];
      if (!target) {
        toast.error(t("views.tempo.noOtherPeriod"));
        return;
      }
      setApproval((await getTempoTimesheetApproval(p.token, p.me.accountId, dateOf(target.from), dateOf(target.to))) as Approval);
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setSwitching(false);
    }
  };

  const run = async (action: "submit" | "recall") => {
    setBusy(true);
    try {
      if (action === "submit") {
        await submitTempoTimesheet(p.token, p.me.accountId, from, to, { comment, reviewerAccountId: chosen || undefined });
        toast.success(t("views.tempo.submittedPeriod", { period: label }));
        p.onChanged();
      } else {
        setApproval((await recallTempoTimesheet(p.token, p.me.accountId, from, to, comment)) as Approval);
        toast.success(t("views.tempo.recalled", { period: label }));
        p.onChanged();
        p.onClose();
      }
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  const width = required > 0 ? Math.min(100, (logged / required) * 100) : 100;
  const locked = busy || switching;
  return (
    <ModalFrame
      title={t("views.tempo.submitTitle")}
      width={480}
      onClose={p.onClose}
      testId="approval-dialog"
      footer={
        <>
          <ModalButton onClick={p.onClose}>{t("views.jira.cancel")}</ModalButton>
          {canRecall && (
            <ModalButton disabled={locked} onClick={() => void run("recall")}>
              {t("views.tempo.recall")}
            </ModalButton>
          )}
          {canSubmit ? (
            <ModalButton variant="primary" disabled={locked} onClick={() => void run("submit")} testId="approval-submit">
              {t("views.tempo.submitThis", { period: label })}
            </ModalButton>
          ) : (
            (status === "IN_REVIEW" || status === "APPROVED") && <span className="time-muted">{t(`views.tempo.done.${status}`)}</span>
          )}
        </>
      }
    >
      <div className="time-period-nav">
        <span className="modal-kit-label">{t("views.tempo.approvalPeriod")}</span>
        <button type="button" className="icon-btn" disabled={locked} title={t("views.tempo.prevPeriod")} aria-label={t("views.tempo.prevPeriod")} onClick={() => void step(-1)}>
          <ChevronLeft size={14} />
        </button>
        <strong data-testid="approval-period">{label}</strong>
        <button type="button" className="icon-btn" disabled={locked} title={t("views.tempo.nextPeriod")} aria-label={t("views.tempo.nextPeriod")} onClick={() => void step(1)}>
          <ChevronRight size={14} />
        </button>
        {switching && <span className="time-spinner" aria-hidden="true" />}
      </div>
      {!isShownWeek(approval, p.weekStart) && <div className="time-notice">{t("views.tempo.periodNotWeek")}</div>}
      <dl className="time-facts">
        <dt>{t("views.tempo.status")}</dt>
        <dd>
          {t(`views.tempo.approval.${status === "IN_REVIEW" || status === "APPROVED" ? status : "OPEN"}`)}
          {approval.status?.comment && <span className="time-muted"> “{approval.status.comment}”</span>}
        </dd>
        <dt>{t("views.tempo.reviewer")}</dt>
        <dd>
          {canSubmit && candidates.length > 0 ? (
            <select className="modal-kit-input" value={chosen} aria-label={t("views.tempo.reviewer")} onChange={(e) => setChosen(e.target.value)}>
              {candidates.map((u) => (
                <option key={u.accountId} value={u.accountId}>
                  {u.displayName}
                </option>
              ))}
            </select>
          ) : reviewer === undefined ? (
            <span className="time-spinner" aria-hidden="true" />
          ) : reviewer ? (
            <span>
              <JiraAvatar user={reviewer} /> {reviewer.displayName}
            </span>
          ) : (
            t("views.tempo.noReviewer")
          )}
        </dd>
        <dt>{t("views.tempo.loggedTime")}</dt>
        <dd>
          {hoursText(logged)} / {hoursText(required)}
          <span className={missing > 0 ? "time-fill under" : "time-fill met"}>
            <span style={{ width: `${width}%` }} />
          </span>
        </dd>
      </dl>
      {canSubmit ? (
        <>
          {missing > 0 && <div className="time-notice warning">{t("views.tempo.periodShort", { missing: formatDuration(missing) })}</div>}
          <div className="time-muted">{t("views.tempo.submitWhat")}</div>
          <label className="modal-kit-field">
            <span className="modal-kit-label">{t("views.tempo.commentForReviewer")}</span>
            <textarea className="modal-kit-input" rows={2} value={comment} onChange={(e) => setComment(e.target.value)} />
          </label>
        </>
      ) : (
        <div className="time-muted">{t(`views.tempo.cannotSubmit.${status === "OPEN" || status === "IN_REVIEW" ? status : "APPROVED"}`)}</div>
      )}
    </ModalFrame>
  );
}
