// The question for each change an agent asks for; closing it any way but Approve declines.
import { Bot } from "lucide-react";
import { useTranslations } from "../i18n";
import { DialogFrame } from "../branches/sidebar/pieces";
import { ApprovalMessage } from "./ApprovalMessage";
import { advanceApproval, useAgentApprovalStore } from "./stores";

export function AgentApprovalDialog() {
  const { t } = useTranslations();
  const current = useAgentApprovalStore((s) => s.current);
  if (!current) return null;
  const { request } = current;
  const answer = (approved: boolean) => {
    current.settle(approved);
    advanceApproval();
  };
  return (
    <DialogFrame
      key={current.id}
      title={t("modals.mcpApproval.title")}
      width={520}
      testId="agent-approval"
      onClose={() => answer(false)}
      footer={
        <>
          <button type="button" className="btn" onClick={() => answer(false)}>
            {t("modals.mcpApproval.decline")}
          </button>
          <button type="button" className="btn primary" onClick={() => answer(true)}>
            {t("modals.mcpApproval.approve")}
          </button>
        </>
      }
    >
      <p className="agent-approval-lead">
        <Bot size={16} aria-hidden="true" /> {t("modals.mcpApproval.lead")}
      </p>
      <div className="agent-approval-request">
        <strong className="agent-approval-title">{request.title}</strong>
        {request.repoPath && <div className="agent-approval-repo">{t("modals.mcpApproval.repoPath", { path: request.repoPath })}</div>}
        {request.message !== undefined && <ApprovalMessage key={current.id} text={request.message} />}
        {request.lines.length > 0 && <pre className="agent-approval-lines">{request.lines.join("\n")}</pre>}
      </div>
      <p className="settings-row-hint">{t("modals.mcpApproval.note")}</p>
    </DialogFrame>
  );
}
