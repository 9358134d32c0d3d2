// The commit message's two fields. Each reads only its own draft, so a key re-renders the field
// (and its counter), never the panel around it: the panel asks only whether the summary is blank.
import { type KeyboardEvent } from "react";
import { t } from "../i18n";
import { useUiStore } from "../shell/stores/ui";
import { SUMMARY_SOFT_LIMIT } from "./commitMessage";

type FieldProps = { onKeyDown: (e: KeyboardEvent) => void };

export function SummaryField(p: FieldProps & { max: number }) {
  const summary = useUiStore((s) => s.commitSummaryDraft);
  return (
    <>
      <input
        className="commit-summary"
        placeholder={t("commit.summaryPlaceholder")}
        value={summary}
        maxLength={p.max}
        onChange={(e) => {
          useUiStore.getState().setCommitDraft({ commitSummaryDraft: e.target.value });
        }}
        onKeyDown={p.onKeyDown}
      />
      <span
        className={`commit-summary-count${summary.length > SUMMARY_SOFT_LIMIT ? " warning" : ""}`}
        title={t("commit.lengthHint", { soft: SUMMARY_SOFT_LIMIT, max: p.max })}
      >
        {summary.length}/{p.max}
      </span>
    </>
  );
}

export function DescriptionField(p: FieldProps) {
  const description = useUiStore((s) => s.commitDescriptionDraft);
  return (
    <textarea
      className="commit-description"
      placeholder={t("commit.descriptionPlaceholder")}
      value={description}
      onChange={(e) => {
        useUiStore.getState().setCommitDraft({ commitDescriptionDraft: e.target.value });
      }}
      onKeyDown={p.onKeyDown}
    />
  );
}
