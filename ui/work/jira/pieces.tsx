// The small marks every Jira view shares: issue type, priority, status, user and the site select.
import { useState } from "react";
import { ArrowDown, ArrowUp, Bookmark, Bug, ChevronsDown, ChevronsUp, CheckSquare, Equal, GitCommitVertical, Zap } from "lucide-react";
import { t } from "../../i18n";
import type { JiraStatus, JiraUser } from "../jira";
import { initials } from "../jiraDisplay";
import type { IssueTracker } from "../types";
import "./jira.css";

type Tone = "danger" | "warning" | "success" | "info" | "epic";

/** The type's mark by its lower-cased name, Turkish names included. */
export function issueTypeKind(name: string): { kind: "bug" | "epic" | "story" | "subtask" | "task"; tone: Tone } {
  const n = name.toLowerCase();
  if (n.includes("bug") || n.includes("hata")) return { kind: "bug", tone: "danger" };
  if (n.includes("epic")) return { kind: "epic", tone: "epic" };
  if (n.includes("story") || n.includes("hikaye")) return { kind: "story", tone: "success" };
  if (n.includes("sub") || n.includes("alt")) return { kind: "subtask", tone: "info" };
  return { kind: "task", tone: "info" };
}

/** The priority's level by its lower-cased name; "en yüksek" and "en düşük" are matched before "yüksek" and "düşük". */
export function priorityLevel(name: string): { level: "highest" | "high" | "medium" | "low" | "lowest"; tone: Tone } {
  const n = name.toLowerCase();
  if (["highest", "blocker", "critical", "en yüksek"].some((w) => n.includes(w))) return { level: "highest", tone: "danger" };
  if (["high", "major", "yüksek"].some((w) => n.includes(w))) return { level: "high", tone: "warning" };
  if (["lowest", "trivial", "en düşük"].some((w) => n.includes(w))) return { level: "lowest", tone: "info" };
  if (["low", "minor", "düşük"].some((w) => n.includes(w))) return { level: "low", tone: "info" };
  return { level: "medium", tone: "warning" };
}

const TYPE_ICONS = { bug: Bug, epic: Zap, story: Bookmark, subtask: GitCommitVertical, task: CheckSquare };
const PRIORITY_ICONS = { highest: ChevronsUp, high: ArrowUp, medium: Equal, low: ArrowDown, lowest: ChevronsDown };

export function IssueTypeIcon({ type, size = 14 }: { type: { name: string }; size?: number }) {
  const { kind, tone } = issueTypeKind(type.name);
  const Icon = TYPE_ICONS[kind];
  return (
    <span className={`jira-mark tone-${tone}`} title={type.name} role="img" aria-label={type.name} data-kind={kind}>
      <Icon size={size} />
    </span>
  );
}

export function PriorityIcon({ priority }: { priority?: { name: string } | null }) {
  if (!priority?.name) return null;
  const { level, tone } = priorityLevel(priority.name);
  const Icon = PRIORITY_ICONS[level];
  return (
    <span className={`jira-mark tone-${tone}`} title={priority.name} role="img" aria-label={priority.name} data-level={level}>
      <Icon size={14} />
    </span>
  );
}

export function StatusLozenge({ status }: { status: Pick<JiraStatus, "name" | "category"> }) {
  return <span className={`jira-lozenge cat-${status.category || "new"}`}>{status.name}</span>;
}

export function JiraAvatar({ user, size = 22 }: { user?: JiraUser | null; size?: number }) {
  const [broken, setBroken] = useState(false);
  const name = user?.displayName ?? "";
  const title = user ? name : t("views.jira.unassigned");
  const style = { width: size, height: size, fontSize: Math.round(size * 0.42) };
  if (!user) return <span className="jira-avatar empty" style={style} title={title} aria-label={title} />;
  if (user.avatarUrl && !broken) {
    return <img className="jira-avatar" style={style} src={user.avatarUrl} alt={name} title={title} onError={() => setBroken(true)} />;
  }
  return (
    <span className="jira-avatar" style={style} title={title} aria-label={title}>
      {initials(name)}
    </span>
  );
}

export function SiteSelect({ sites, value, onChange }: { sites: IssueTracker[]; value: string; onChange: (id: string) => void }) {
  if (sites.length < 2) return null;
  return (
    <select className="jira-select" aria-label={t("views.jira.site")} value={value} onChange={(e) => onChange(e.target.value)}>
      {sites.map((s) => (
        <option key={s.id} value={s.id}>
          {s.name}
        </option>
      ))}
    </select>
  );
}

export function NoJiraSites() {
  return (
    <div className="jira-empty" data-testid="jira-no-sites">
      {t("views.jira.noSites")}
    </div>
  );
}
