// Which commit last changed each line of the selected file, lines grouped by that commit.
import { useEffect, useMemo, useState } from "react";
import { useTranslations } from "../../i18n";
import { gitBlame, normalizeCommandError } from "../../shell/commands";
import { useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { useUiStore } from "../../shell/stores/ui";
import { authorColor, authorInitials, relativeTime } from "../graph/refs";
import { blameRows, fileName, shortSha, type BlameLine } from "./model";
import { PanelClose } from "./PanelClose";

type State = { lines: BlameLine[]; loading: boolean; error: string | null };

export function BlamePanel() {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const path = useUiStore((s) => s.selectedFilePath);
  const showAvatars = useSettingsStore((s) => s.showAvatars);
  const [state, setState] = useState<State>({ lines: [], loading: false, error: null });

  useEffect(() => {
    if (!repoId || !path) return;
    let live = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    gitBlame(repoId, path).then(
      (answer) => live && setState({ lines: (answer as { lines?: BlameLine[] }).lines ?? [], loading: false, error: null }),
      (error) => live && setState((s) => ({ ...s, loading: false, error: normalizeCommandError(error).message })),
    );
    return () => {
      live = false;
    };
  }, [repoId, path]);

  const rows = useMemo(() => blameRows(state.lines), [state.lines]);

  // The header, with its way out, shows in every state: without a file there is nothing else to do.
  const header = (
    <div className="inspect-header">
      {path && !state.loading && !state.error && (
        <>
          <span className="inspect-title">{t("blame.title", { name: fileName(path) })}</span>
          <span className="inspect-count">{tn("blame.lineCount", state.lines.length)}</span>
        </>
      )}
      <PanelClose />
    </div>
  );

  let body: React.ReactNode;
  if (!path) body = <div className="inspect-empty">{t("blame.selectFile")}</div>;
  else if (state.loading) body = <div className="inspect-empty">{t("blame.loading")}</div>;
  else if (state.error)
    body = (
      <div className="inspect-error" role="alert">
        {state.error}
      </div>
    );
  else
    body = (
      <>
        <div className="blame-lines" role="table">
          {rows.map(({ line, group, first }) => (
            <div key={line.line_number} role="row" className={`blame-line ${group % 2 === 1 ? "group-odd" : "group-even"}${first ? " group-first" : ""}`}>
              <span className="blame-annotation" role="cell">
                {first && (
                  <>
                    {showAvatars && <BlameAvatar name={line.author} />}
                    <span className="inspect-sha">{shortSha(line.sha)}</span>
                    <span className="blame-author">{line.author}</span>
                    <span className="blame-time">{relativeTime(line.date)}</span>
                  </>
                )}
              </span>
              <span className="blame-number" role="cell">
                {line.line_number}
              </span>
              <span className="blame-content" role="cell">
                {line.content}
              </span>
            </div>
          ))}
        </div>
      </>
    );

  return (
    <div className="blame-view" data-testid="blame-view">
      {header}
      {body}
    </div>
  );
}

/** The author's initials in the author's colour, as the graph draws authors. */
function BlameAvatar({ name }: { name: string }) {
  const colour = authorColor({ name });
  return (
    <span className="blame-avatar" aria-hidden="true" style={{ background: colour }}>
      {authorInitials(name).slice(0, 1)}
    </span>
  );
}
