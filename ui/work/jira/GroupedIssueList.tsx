// Jira issues grouped by status category (In progress, To do, Done) with their marks.
import { t } from "../../i18n";
import type { JiraIssue } from "../jira";
import { groupByCategory, relativeTime } from "../jiraDisplay";
import { IssueTypeIcon, JiraAvatar, PriorityIcon, StatusLozenge } from "./pieces";

export function GroupedIssueList({ issues, selected, onSelect }: { issues: JiraIssue[]; selected: string | null; onSelect: (key: string) => void }) {
  return (
    <div className="jira-groups">
      {groupByCategory(issues).map((group) => (
        <section key={group.category} className="jira-group" data-testid={`jira-group-${group.category}`}>
          <h3 className="jira-group-head">
            <span className={`jira-dot cat-${group.category}`} aria-hidden="true" />
            {t(`views.jira.category.${group.category}`)}
            <span className="jira-count">{group.issues.length}</span>
          </h3>
          {group.issues.map((issue) => (
            <button
              key={issue.key}
              type="button"
              className={issue.key === selected ? "jira-row selected" : "jira-row"}
              data-testid="jira-issue-row"
              data-key={issue.key}
              onClick={() => onSelect(issue.key)}
            >
              <IssueTypeIcon type={issue.type} />
              <span className="jira-key">{issue.key}</span>
              <span className="jira-summary">{issue.summary}</span>
              {issue.labels.slice(0, 2).map((label) => (
                <span key={label} className="jira-chip">
                  {label}
                </span>
              ))}
              <PriorityIcon priority={issue.priority} />
              <StatusLozenge status={issue.status} />
              <span className="jira-when">{relativeTime(issue.updated)}</span>
              <JiraAvatar user={issue.assignee} />
            </button>
          ))}
        </section>
      ))}
    </div>
  );
}
