// The launchpad's Jira tab: one usable site at a time, its issue search, and the issue dialog.
import { useState } from "react";
import { RefreshCw } from "lucide-react";
import { t, useTranslations } from "../../i18n";
import { useJiraSites } from "../launchpad";
import type { LaunchpadTabViewProps } from "../viewRegistry";
import { JiraSearchView } from "./JiraSearchView";
import { NoJiraSites, SiteSelect } from "./pieces";

export function JiraPage(_props: LaunchpadTabViewProps) {
  useTranslations();
  const { sites, loaded } = useJiraSites();
  const [siteId, setSiteId] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [reload, setReload] = useState(0);

  if (!loaded) return <p className="jira-empty">{t("views.jira.loading")}</p>;
  if (sites.length === 0) return <NoJiraSites />;
  const site = sites.find((s) => s.id === siteId) ?? sites[0];
  const siteSelect = <SiteSelect sites={sites} value={site.id} onChange={setSiteId} />;
  const refresh = (
    <button type="button" className="jira-icon-button" title={t("views.jira.refresh")} aria-label={t("views.jira.refresh")} onClick={() => setReload((n) => n + 1)}>
      <RefreshCw size={14} />
    </button>
  );
  return (
    <div className="jira-page" data-testid="jira-page">
      <JiraSearchView key={`${site.id}.${reload}`} site={site} selected={selected} onSelect={setSelected} leading={siteSelect} trailing={refresh} />
    </div>
  );
}
