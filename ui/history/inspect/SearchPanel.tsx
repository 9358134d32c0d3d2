// Commit search in place of the graph, with the selected file's history beside it when a file is
// selected; a result leads back to the graph with that commit selected.
import { Search } from "lucide-react";
import { useState } from "react";
import { useTranslations } from "../../i18n";
import { gitSearch, normalizeCommandError, type Commit } from "../../shell/commands";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";
import { relativeTime } from "../graph/refs";
import { FileHistoryPanel } from "./FileHistoryPanel";
import { filterSearchResults, SEARCH_TYPES, shortSha, type SearchType } from "./model";
import { PanelClose } from "./PanelClose";
import { showCommit } from "../graph/reveal";

export const SEARCH_LIMIT = 50;

export function SearchView() {
  // Without a selected file the history beside the results would only say to select one, taking
  // two fifths of the view from the results.
  const fileSelected = useUiStore((s) => !!s.selectedFilePath);
  return (
    <div className="search-layout">
      <SearchPanel />
      {fileSelected && <FileHistoryPanel closable={false} />}
    </div>
  );
}

export function SearchPanel() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [query, setQuery] = useState("");
  const [type, setType] = useState<SearchType>("message");
  const [after, setAfter] = useState("");
  const [before, setBefore] = useState("");
  const [results, setResults] = useState<Commit[]>([]);
  const [searching, setSearching] = useState(false);
  const [searched, setSearched] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = query.trim();

  const search = async () => {
    if (!repoId || !trimmed || searching) return;
    setSearching(true);
    setSearched(true);
    setError(null);
    try {
      const answer = await gitSearch(repoId, trimmed, {
        searchType: type,
        maxCount: SEARCH_LIMIT,
        after: after || undefined,
        before: before || undefined,
      });
      setResults(filterSearchResults(answer.commits ?? [], trimmed, type));
    } catch (e) {
      // A failed search says why in the list rather than looking like a search that found nothing.
      setResults([]);
      setError(normalizeCommandError(e).message);
    } finally {
      setSearching(false);
    }
  };

  return (
    <div className="search-panel" data-testid="search-panel">
      <div className="inspect-header">
        <Search size={14} />
        <span className="inspect-title">{t("panels.search.title")}</span>
        <PanelClose />
      </div>
      <div className="search-form">
        <div className="search-row">
          <input
            className="search-input"
            autoFocus
            value={query}
            placeholder={t("panels.search.placeholder")}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void search();
              }
            }}
          />
          <button type="button" className="btn primary search-button" disabled={searching || !trimmed} onClick={() => void search()}>
            {searching ? "…" : t("panels.search.button")}
          </button>
        </div>
        <div className="search-types" role="group">
          {SEARCH_TYPES.map((k) => (
            <button key={k} type="button" className={type === k ? "active" : ""} aria-pressed={type === k} onClick={() => setType(k)}>
              {t(`panels.search.type.${k}`)}
            </button>
          ))}
        </div>
        <div className="search-dates">
          <input type="date" aria-label={t("panels.search.after")} title={t("panels.search.after")} value={after} onChange={(e) => setAfter(e.target.value)} />
          <span aria-hidden="true">→</span>
          <input type="date" aria-label={t("panels.search.before")} title={t("panels.search.before")} value={before} onChange={(e) => setBefore(e.target.value)} />
        </div>
      </div>
      <div className="search-results" data-testid="search-results">
        {searching ? (
          <div className="inspect-empty">{t("panels.search.searching")}</div>
        ) : error ? (
          <div className="inspect-error" role="alert">
            {error}
          </div>
        ) : searched && results.length === 0 ? (
          <div className="inspect-empty">{t("panels.search.none")}</div>
        ) : (
          results.map((c) => (
            <button key={c.sha} type="button" className="search-result" onClick={() => showCommit(c.sha)}>
              <span className="search-result-meta">
                <span className="inspect-sha">{shortSha(c.sha)}</span>
                <span>{relativeTime(c.timestamp)}</span>
              </span>
              <span className="search-result-message">{c.message}</span>
              <span className="search-result-author">{c.author.name}</span>
            </button>
          ))
        )}
      </div>
    </div>
  );
}
