// Which commit last changed each line of the selected file, lines grouped by that commit.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { useTranslations } from "../../i18n";
import { gitBlame } from "../../shell/commands";
import { useSettingsStore } from "../../shell/stores/settings";
import { authorColor, authorInitials, relativeTime } from "../graph/refs";
import { DEFAULT_VIEWPORT, rowWindow, sameWindow, type RowWindow } from "../diff/rows";
import { blameRows, fileName, shortSha, type BlameLine, type BlameRow } from "./model";
import { PanelClose } from "./PanelClose";
import { useSelectedFileAnswer } from "./selectedFile";

/** Every blame row is this high, so that only the rows in view need drawing. */
export const BLAME_ROW_HEIGHT = 18;
const BLAME_OVERSCAN = 20;

const NO_LINES: BlameLine[] = [];
// A long file's first screenful comes ahead of the rest and is drawn at once.
const loadBlame = (repoId: string, path: string, early: (first: BlameLine[]) => void) =>
  gitBlame<BlameLine>(repoId, path, { onFirstLines: early }).then((answer) => answer.lines ?? NO_LINES);

export function BlamePanel() {
  const { t, tn } = useTranslations();
  const showAvatars = useSettingsStore((s) => s.showAvatars);
  const { path, value: lines, loading, partial, error } = useSelectedFileAnswer(loadBlame, NO_LINES);

  const rows = useMemo(() => blameRows(lines), [lines]);

  // The header, with its way out, shows in every state: without a file there is nothing else to do.
  const header = (
    <div className="inspect-header">
      {path && !loading && !error && (
        <>
          <span className="inspect-title">{t("blame.title", { name: fileName(path) })}</span>
          {!partial && <span className="inspect-count">{tn("blame.lineCount", lines.length)}</span>}
        </>
      )}
      <PanelClose />
    </div>
  );

  let body: React.ReactNode;
  if (!path) body = <div className="inspect-empty">{t("blame.selectFile")}</div>;
  else if (loading) body = <div className="inspect-empty">{t("blame.loading")}</div>;
  else if (error)
    body = (
      <div className="inspect-error" role="alert">
        {error}
      </div>
    );
  else
    body = (
      <>
        <BlameLines rows={rows} showAvatars={showAvatars} />
      </>
    );

  return (
    <div className="blame-view" data-testid="blame-view">
      {header}
      {body}
    </div>
  );
}

/**
 * The rows of a blame in a scroll box of their full height, only those in view (and a margin) drawn:
 * a file of many thousand lines shows at once and scrolls without drawing every line.
 */
function BlameLines({ rows, showAvatars }: { rows: BlameRow[]; showAvatars: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  const scrollTop = useRef(0);
  const viewport = useRef(DEFAULT_VIEWPORT);
  const count = rows.length;
  const [win, setWin] = useState<RowWindow | null>(() => rowWindow(count, BLAME_ROW_HEIGHT, DEFAULT_VIEWPORT, 0, BLAME_OVERSCAN));
  const recompute = useCallback(() => {
    const next = rowWindow(count, BLAME_ROW_HEIGHT, viewport.current, scrollTop.current, BLAME_OVERSCAN);
    setWin((prev) => (sameWindow(prev, next) ? prev : next));
  }, [count]);
  useLayoutEffect(recompute, [recompute]);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (el.clientHeight > 0 && el.clientHeight !== viewport.current) {
        viewport.current = el.clientHeight;
        recompute();
      }
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [recompute]);

  const drawn: React.ReactNode[] = [];
  if (win) {
    for (let i = win.first; i <= Math.min(win.last, count - 1); i++) drawn.push(<BlameRowView key={i} row={rows[i]} showAvatars={showAvatars} />);
  }
  const digits = String(rows[count - 1]?.line.line_number ?? 1).length;
  return (
    <div
      ref={scroller}
      className="blame-lines"
      role="table"
      style={{ "--blame-number-width": `max(48px, calc(${digits}ch + 12px))` } as CSSProperties}
      onScroll={() => {
        scrollTop.current = scroller.current?.scrollTop ?? 0;
        recompute();
      }}
    >
      <div style={{ height: count * BLAME_ROW_HEIGHT, position: "relative" }}>
        <div style={{ position: "absolute", top: win?.offset ?? 0, left: 0, minWidth: "100%" }}>{drawn}</div>
      </div>
    </div>
  );
}

const BlameRowView = memo(function BlameRowView({ row, showAvatars }: { row: BlameRow; showAvatars: boolean }) {
  const { line, group, first } = row;
  return (
    <div role="row" className={`blame-line ${group % 2 === 1 ? "group-odd" : "group-even"}${first ? " group-first" : ""}`}>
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
  );
});

/** The author's initials in the author's colour, as the graph draws authors. */
function BlameAvatar({ name }: { name: string }) {
  const colour = authorColor({ name });
  return (
    <span className="blame-avatar" aria-hidden="true" style={{ background: colour }}>
      {authorInitials(name).slice(0, 1)}
    </span>
  );
}
