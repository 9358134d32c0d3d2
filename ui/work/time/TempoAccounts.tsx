// Accounts: Tempo's accounts with their status, customer, category and lead.
import { useEffect, useMemo, useState } from "react";
import { useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { jiraUser, type JiraUser } from "../jira";
import { listTempoAccounts } from "../tempo";
import type { IssueTracker } from "../types";
import { JiraAvatar } from "../jira/pieces";

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export function TempoAccounts({ site, token }: { site: IssueTracker; token: string }) {
  const { t } = useTranslations();
  const [accounts, setAccounts] = useState<Json[] | null>(null);
  const [leads, setLeads] = useState<Map<string, JiraUser>>(new Map());
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState("OPEN");

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const list = await listTempoAccounts(token);
        if (!live) return;
        setAccounts(list);
        const ids = [...new Set(list.map((a) => a?.lead?.accountId).filter((id): id is string => !!id))];
        const users = await Promise.all(ids.map(async (id) => [id, await jiraUser(site, id)] as const));
        if (live) setLeads(new Map(users.filter((u): u is readonly [string, JiraUser] => !!u[1])));
      } catch (error) {
        if (!live) return;
        toast.error(error instanceof Error ? error.message : String(error));
        setAccounts([]);
      }
    })();
    return () => {
      live = false;
    };
  }, [site, token]);

  const statuses = useMemo(() => [...new Set((accounts ?? []).map((a) => a.status).filter(Boolean))] as string[], [accounts]);
  const filter = search.trim().toLocaleLowerCase();
  const shown = (accounts ?? []).filter(
    (a) =>
      (!status || a.status === status) &&
      (!filter || [a.key, a.name, a.customer?.name].some((x) => String(x ?? "").toLocaleLowerCase().includes(filter))),
  );

  return (
    <div className="time-accounts" data-testid="tempo-accounts">
      <div className="time-toolbar">
        <input className="modal-kit-input" placeholder={t("views.tempo.searchAccounts")} aria-label={t("views.tempo.searchAccounts")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select className="modal-kit-input" aria-label={t("views.jira.status")} value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="">{t("views.tempo.allStatuses")}</option>
          {statuses.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
        <span className="time-muted">{t("views.tempo.accountCount", { n: shown.length })}</span>
      </div>
      {accounts === null ? (
        <span className="time-spinner" aria-hidden="true" />
      ) : (
        <table className="time-sheet">
          <thead>
            <tr>
              <th>{t("views.tempo.accountKey")}</th>
              <th>{t("views.tempo.accountName")}</th>
              <th>{t("views.jira.status")}</th>
              <th>{t("views.tempo.customer")}</th>
              <th>{t("views.tempo.category")}</th>
              <th>{t("views.tempo.lead")}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((a) => {
              const lead = a.lead?.accountId ? leads.get(a.lead.accountId) : undefined;
              return (
                <tr key={a.key}>
                  <td className="time-key">{a.key}</td>
                  <td>{a.name}</td>
                  <td>{a.status ? <span className={a.status === "OPEN" ? "time-lozenge done" : "time-lozenge"}>{a.status}</span> : "—"}</td>
                  <td>{a.customer?.name ?? "—"}</td>
                  <td>{a.category?.name ?? "—"}</td>
                  <td>
                    {lead ? (
                      <>
                        <JiraAvatar user={lead} /> {lead.displayName}
                      </>
                    ) : (
                      "—"
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
