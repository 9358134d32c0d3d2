// A Jira board: columns by status, optional lanes, filters, the sprint header, and drag and drop that
// transitions or ranks; in backlog mode the open sprints and the backlog, ranked by drag and drop.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Flag } from "lucide-react";
import { dateLocale, getLocale, t } from "../../i18n";
import { toast } from "../../shell/toast";
import {
  boardBacklog,
  boardConfig,
  boardIssues,
  boardQuickFilters,
  boardSprints,
  columnOf,
  issueTransitions,
  rankIssues,
  sprintIssues,
  transitionIssue,
  type BoardColumn,
  type BoardConfig,
  type BoardIssue,
  type JiraBoard,
} from "../jira";
import { cachedThenFresh } from "../jiraCache";
import { formatDuration, issueMatches, labelHue } from "../jiraDisplay";
import type { IssueTracker } from "../types";
import { cardDropIsMove, isInColumn, lanesOf, planColumnDrop, sameJson, usableColumns, type Grouping } from "./board";
import { IssueTypeIcon, JiraAvatar, PriorityIcon } from "./pieces";
import { errorText } from "../errorText";

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
type Meta = { config: BoardConfig; quickFilters: Json[]; sprints: Json[] };
type Issues = { issues: (BoardIssue & { sprintId?: number })[]; backlog: BoardIssue[] };

const DAY = 86_400_000;

/** "overdue" before today, "soon" up to three days ahead, else "later". */
export function dueTone(due: string, now: Date): "overdue" | "soon" | "later" {
  const [y, m, d] = due.slice(0, 10).split("-").map(Number);
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const days = Math.round((new Date(y, m - 1, d).getTime() - today) / DAY);
  return days < 0 ? "overdue" : days <= 3 ? "soon" : "later";
}

export function DueChip({ due }: { due: string }) {
  const date = new Date(`${due.slice(0, 10)}T00:00:00`);
  return (
    <span className={`jira-due ${dueTone(due, new Date())}`} title={t("views.jira.dueDate", { date: date.toLocaleDateString(dateLocale(), { dateStyle: "medium" }) })}>
      {date.toLocaleDateString(dateLocale(), { day: "numeric", month: "short" })}
    </span>
  );
}

export function IssueCard({
  issue,
  selected,
  dragged,
  dropBefore,
  onOpen,
  onDragStart,
  onDragEnd,
  onDragOver,
  onDrop,
}: {
  issue: BoardIssue;
  selected: boolean;
  dragged: boolean;
  dropBefore: boolean;
  onOpen: () => void;
  onDragStart: () => void;
  onDragEnd: () => void;
  onDragOver: () => void;
  onDrop: () => void;
}) {
  const classes = ["jira-card", selected && "selected", dragged && "dragged", issue.flagged && "flagged", dropBefore && "drop-before"].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      draggable
      className={classes}
      data-testid="jira-card"
      data-key={issue.key}
      onClick={onOpen}
      onDragStart={(e) => {
        e.dataTransfer.setData("text/plain", issue.key);
        onDragStart();
      }}
      onDragEnd={onDragEnd}
      onDragOver={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onDragOver();
      }}
      onDrop={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onDrop();
      }}
    >
      <span className="jira-card-summary">{issue.summary}</span>
      {issue.parent && (
        <span className="jira-parent" style={{ background: `hsl(${labelHue(issue.parent.key)} 60% 40% / 0.25)` }} title={`${issue.parent.key} ${issue.parent.summary}`}>
          {issue.parent.summary || issue.parent.key}
        </span>
      )}
      <span className="jira-card-foot">
        <IssueTypeIcon type={issue.type} />
        <span className="jira-key">{issue.key}</span>
        {issue.flagged && (
          <span className="tone-danger" title={t("views.jira.flagged")}>
            <Flag size={12} />
          </span>
        )}
        {issue.dueDate && <DueChip due={issue.dueDate} />}
        {issue.estimate !== undefined && <span className="jira-chip">{formatDuration(issue.estimate)}</span>}
        <PriorityIcon priority={issue.priority} />
        <JiraAvatar user={issue.assignee} />
      </span>
    </button>
  );
}

export function JiraBoardView({
  site,
  board,
  mode,
  selected,
  onOpenIssue,
  onReconnect,
  leading,
  trailing,
}: {
  site: IssueTracker;
  board: JiraBoard;
  mode: "board" | "backlog";
  selected: string | null;
  onOpenIssue: (key: string) => void;
  onReconnect: (error: unknown) => boolean;
  leading?: ReactNode;
  trailing?: ReactNode;
}) {
  const [meta, setMeta] = useState<Meta | null>(null);
  const [sprintId, setSprintId] = useState<number | null>(null);
  const [data, setData] = useState<Issues | null>(null);
  const [filter, setFilter] = useState("");
  const [assignees, setAssignees] = useState<string[]>([]);
  const [quick, setQuick] = useState<number[]>([]);
  const [grouping, setGrouping] = useState<Grouping>("none");
  const [loading, setLoading] = useState(false);
  const [drag, setDrag] = useState<{ key: string | null; column: string | null; before: string | null }>({ key: null, column: null, before: null });
  const reloadRef = useRef(0);
  const [reloadTick, setReloadTick] = useState(0);
  const fail = (error: unknown) => {
    if (!onReconnect(error)) toast.error(errorText(error));
  };

  useEffect(() => {
    setMeta(null);
    setData(null);
    setAssignees([]);
    setQuick([]);
    setLoading(true);
    cachedThenFresh(
      `meta.${site.id}.${board.id}`,
      async (): Promise<Meta> => {
        const [config, quickFilters, sprints] = await Promise.all([
          boardConfig(site, board.id),
          boardQuickFilters(site, board.id).catch(() => []),
          board.type === "scrum" ? boardSprints(site, board.id).catch(() => []) : Promise.resolve([]),
        ]);
        return { config, quickFilters, sprints };
      },
      (value) => {
        setMeta((shown) => (sameJson(shown, value) ? shown : value));
        setSprintId((current) => {
          if (current !== null && value.sprints.some((s) => s.id === current)) return current;
          return value.sprints.find((s) => s.state === "active")?.id ?? null;
        });
      },
    ).catch((error) => {
      setLoading(false);
      fail(error);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [site.id, board.id]);

  const quickJql = (meta?.quickFilters ?? [])
    .filter((q) => quick.includes(q.id))
    .map((q) => `(${q.jql})`)
    .join(" AND ");
  const scrum = board.type === "scrum";
  const estimation = meta ? { id: board.id, estimationFieldId: meta.config.estimationFieldId } : null;

  const loadIssues = (skipCached: boolean) => {
    if (!meta || !estimation) return;
    const key = `issues.${site.id}.${board.id}.${mode}.${scrum ? (sprintId ?? "") : ""}.${quickJql}`;
    const jql = quickJql || undefined;
    const generation = ++reloadRef.current;
    setLoading(true);
    cachedThenFresh(
      key,
      async (): Promise<Issues> => {
        if (mode === "backlog") {
          const open = meta.sprints.filter((s) => s.state !== "closed");
          const [backlog, ...perSprint] = await Promise.all([
            boardBacklog(site, estimation, jql),
            ...open.map((s) => sprintIssues(site, estimation, s.id, jql).then((list) => list.map((i) => ({ ...i, sprintId: s.id })))),
          ]);
          return { issues: perSprint.flat(), backlog };
        }
        if (scrum) return { issues: sprintId === null ? [] : await sprintIssues(site, estimation, sprintId, jql), backlog: [] };
        return { issues: await boardIssues(site, estimation, jql), backlog: [] };
      },
      (value) => {
        if (generation === reloadRef.current) setData((shown) => (sameJson(shown, value) ? shown : value));
      },
      { skipCached },
    )
      .catch(fail)
      .finally(() => generation === reloadRef.current && setLoading(false));
  };

  useEffect(() => {
    loadIssues(reloadTick > 0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meta, sprintId, quickJql, mode, reloadTick]);

  const reload = () => setReloadTick((n) => n + 1);
  const issues = data?.issues ?? [];
  const matches = (i: BoardIssue) => issueMatches(i, filter) && (assignees.length === 0 || assignees.includes(i.assignee?.accountId ?? ""));
  const shown = issues.filter(matches);
  const people = [...new Map(issues.filter((i) => i.assignee).map((i) => [i.assignee!.accountId, i.assignee!])).values()];
  const filtered = filter !== "" || assignees.length > 0 || quick.length > 0;

  const move = async (issue: BoardIssue, column: BoardColumn) => {
    // A card dropped into its own column changes nothing, so Jira is not even asked.
    if (!meta || isInColumn(issue, column)) return;
    try {
      const transitions = await issueTransitions(site, issue.key);
      const plan = planColumnDrop(issue, column, transitions);
      if (plan.kind === "none") return;
      if (plan.kind === "noTransition") {
        toast.error(t("views.jira.noTransition", { key: issue.key, status: column.name }));
        return;
      }
      const target = plan.transition.to;
      setData((d) => d && { ...d, issues: d.issues.map((i) => (i.key === issue.key ? { ...i, status: { ...i.status, id: target.id, name: target.name, category: target.category } } : i)) });
      await transitionIssue(site, issue.key, plan.transition.id);
      toast.success(t("views.jira.moved", { status: target.name }));
    } catch (error) {
      toast.error(errorText(error));
    }
    reload();
  };

  const rank = async (key: string, before: string) => {
    try {
      setData((d) => {
        if (!d) return d;
        const list = [...d.issues];
        const from = list.findIndex((i) => i.key === key);
        if (from < 0) return d;
        const [moved] = list.splice(from, 1);
        list.splice(list.findIndex((i) => i.key === before), 0, moved);
        return { ...d, issues: list };
      });
      await rankIssues(site, [key], { before }, meta?.config.rankFieldId);
    } catch (error) {
      toast.error(errorText(error));
      reload();
    }
  };

  const dropOnCard = (target: BoardIssue) => {
    const dragged = issues.find((i) => i.key === drag.key);
    setDrag({ key: null, column: null, before: null });
    if (!dragged || !meta || dragged.key === target.key) return;
    const column = cardDropIsMove(meta.config, dragged, target);
    if (column) void move(dragged, column);
    else void rank(dragged.key, target.key);
  };
  const dropOnColumn = (column: BoardColumn) => {
    const dragged = issues.find((i) => i.key === drag.key);
    setDrag({ key: null, column: null, before: null });
    if (dragged) void move(dragged, column);
  };

  const activeSprints = (meta?.sprints ?? []).filter((s) => s.state === "active");
  const sprint = (meta?.sprints ?? []).find((s) => s.id === sprintId);
  const columns = meta ? usableColumns(meta.config) : [];
  const compare = new Intl.Collator(getLocale()).compare;
  const lanes = lanesOf(shown, mode === "board" ? grouping : "none", grouping === "assignee" ? t("views.jira.unassigned") : t("views.jira.noParent"), compare);

  const card = (issue: BoardIssue) => (
    <IssueCard
      key={issue.key}
      issue={issue}
      selected={issue.key === selected}
      dragged={issue.key === drag.key}
      dropBefore={drag.before === issue.key && drag.key !== issue.key}
      onOpen={() => onOpenIssue(issue.key)}
      onDragStart={() => setDrag({ key: issue.key, column: null, before: null })}
      onDragEnd={() => setDrag({ key: null, column: null, before: null })}
      onDragOver={() => setDrag((d) => (d.before === issue.key ? d : { ...d, before: issue.key }))}
      onDrop={() => (mode === "backlog" ? backlogDrop(issue) : dropOnCard(issue))}
    />
  );
  const backlogDrop = (target: BoardIssue) => {
    const key = drag.key;
    setDrag({ key: null, column: null, before: null });
    if (!key || key === target.key) return;
    void rankIssues(site, [key], { before: target.key }, meta?.config.rankFieldId).then(reload, (error) => {
      toast.error(errorText(error));
      reload();
    });
  };

  return (
    <div className="jira-board" data-testid="jira-board">
      <div className="jira-bar">
        {leading}
        {people.map((u) => (
          <button
            key={u.accountId}
            type="button"
            className="jira-person"
            aria-pressed={assignees.includes(u.accountId)}
            title={u.displayName}
            onClick={() => setAssignees((list) => (list.includes(u.accountId) ? list.filter((x) => x !== u.accountId) : [...list, u.accountId]))}
          >
            <JiraAvatar user={u} size={26} />
          </button>
        ))}
        <input className="jira-input" value={filter} placeholder={t("views.jira.searchBoard")} aria-label={t("views.jira.searchBoard")} onChange={(e) => setFilter(e.target.value)} />
        {(meta?.quickFilters ?? []).map((q) => (
          <button
            key={q.id}
            type="button"
            className="jira-tab"
            aria-pressed={quick.includes(q.id)}
            title={q.description || q.jql}
            onClick={() => setQuick((list) => (list.includes(q.id) ? list.filter((x) => x !== q.id) : [...list, q.id]))}
          >
            {q.name}
          </button>
        ))}
        {filtered && (
          <button type="button" className="issue-link" onClick={() => (setFilter(""), setAssignees([]), setQuick([]))}>
            {t("views.jira.clearFilters")}
          </button>
        )}
        {mode === "board" && (
          <label className="jira-label">
            {t("views.jira.groupBy")}
            <select className="jira-select" value={grouping} onChange={(e) => setGrouping(e.target.value as Grouping)}>
              <option value="none">{t("views.jira.groupNone")}</option>
              <option value="assignee">{t("views.jira.assignee")}</option>
              <option value="parent">{t("views.jira.parent")}</option>
            </select>
          </label>
        )}
        {loading && <span className="jira-spinner inline" aria-busy="true" />}
        {trailing}
      </div>
      {mode === "board" && scrum && meta && (
        <div className="jira-sprint">
          {activeSprints.length > 1 ? (
            <select className="jira-select" aria-label={t("views.jira.sprint")} value={sprintId ?? ""} onChange={(e) => setSprintId(Number(e.target.value))}>
              {activeSprints.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          ) : (
            sprint && <strong>{sprint.name}</strong>
          )}
          {sprint?.endDate && <span className="jira-when">{t("views.jira.sprintEnds", { days: Math.max(0, Math.ceil((Date.parse(sprint.endDate) - Date.now()) / DAY)) })}</span>}
          {sprint?.goal && <span className="jira-when">{sprint.goal}</span>}
          {!sprint && <p className="jira-empty">{t("views.jira.noActiveSprint")}</p>}
        </div>
      )}
      {mode === "board" ? (
        <div className="jira-lanes">
          {lanes.map((lane) => (
            <section key={lane.id} className="jira-lane">
              {grouping !== "none" && (
                <h4 className="jira-lane-head">
                  {lane.label} <span className="jira-count">{lane.issues.length}</span>
                </h4>
              )}
              <div className="jira-columns" style={{ gridTemplateColumns: `repeat(${columns.length}, minmax(0, 1fr))` }}>
                {columns.map((column) => {
                  const inColumn = lane.issues.filter((i) => meta && columnOf(meta.config, i)?.name === column.name);
                  const count = shown.filter((i) => meta && columnOf(meta.config, i)?.name === column.name).length;
                  const over = column.max !== undefined && count > column.max;
                  const under = column.min !== undefined && count < column.min;
                  return (
                    <div
                      key={column.name}
                      className={drag.column === column.name ? "jira-column highlight" : "jira-column"}
                      data-testid="jira-column"
                      data-column={column.name}
                      onDragOver={(e) => {
                        e.preventDefault();
                        if (drag.column !== column.name) setDrag((d) => ({ ...d, column: column.name }));
                      }}
                      onDragLeave={() => setDrag((d) => ({ ...d, column: null }))}
                      onDrop={(e) => {
                        e.preventDefault();
                        dropOnColumn(column);
                      }}
                    >
                      <h4 className={over ? "jira-column-head over" : under ? "jira-column-head under" : "jira-column-head"}>
                        {column.name} <span className="jira-count">{count}</span>
                        {column.min !== undefined && <span className="jira-limit">{t("views.jira.colMin", { n: column.min })}</span>}
                        {column.max !== undefined && <span className="jira-limit">{t("views.jira.colMax", { n: column.max })}</span>}
                      </h4>
                      {inColumn.map(card)}
                    </div>
                  );
                })}
              </div>
            </section>
          ))}
        </div>
      ) : (
        <div className="jira-backlog">
          {(meta?.sprints ?? [])
            .filter((s) => s.state !== "closed")
            .map((s) => (
              <BacklogSection
                key={s.id}
                title={s.name}
                sub={[
                  s.startDate && s.endDate
                    ? `${new Date(s.startDate).toLocaleDateString(dateLocale(), { day: "numeric", month: "short" })} – ${new Date(s.endDate).toLocaleDateString(dateLocale(), { day: "numeric", month: "short" })}`
                    : "",
                  s.state === "active" ? t("views.jira.activeSprint") : "",
                ]
                  .filter(Boolean)
                  .join(" · ")}
                issues={shown.filter((i) => i.sprintId === s.id)}
                card={card}
              />
            ))}
          <BacklogSection title={t("views.jira.backlog")} sub="" issues={(data?.backlog ?? []).filter(matches)} card={card} />
        </div>
      )}
    </div>
  );
}

function BacklogSection({ title, sub, issues, card }: { title: string; sub: string; issues: BoardIssue[]; card: (i: BoardIssue) => ReactNode }) {
  return (
    <section className="jira-backlog-section">
      <h4>
        {title} {sub && <span className="jira-when">{sub}</span>} <span className="jira-count">{issues.length}</span>
      </h4>
      {issues.length === 0 ? <p className="jira-empty">{t("views.jira.emptySection")}</p> : issues.map(card)}
    </section>
  );
}

