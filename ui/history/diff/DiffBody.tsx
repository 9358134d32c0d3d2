// The hunks of one file in the inline or the split layout, drawn in a window of fixed-height rows.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslations } from "../../i18n";
import type { DiffHunk } from "../../shell/commands";
import { HighlightedLine } from "../../worktree/CodeEditor";
import type { LineStagingActions } from "../../worktree/lineStaging";
import { lineKey } from "../../worktree/partialPatch";
import {
  buildInlineRows,
  buildSplitRows,
  DEFAULT_VIEWPORT,
  lineNumberDigits,
  DIFF_ROW_HEIGHT,
  INLINE_OVERSCAN,
  rowWindow,
  sameWindow,
  SPLIT_OVERSCAN,
  type InlineRow,
  type RowWindow,
  type SplitCell,
  type SplitRow,
  type WordSegment,
} from "./rows";

/** What a working diff lends the rows: the controller, and which side the lines would go to. */
export type RowStaging = { actions: LineStagingActions; staged: boolean };

/**
 * A scroll container that draws only `render(first..last)` inside a spacer of the full height; with
 * `wrap` every row is drawn in order at its natural height.
 */
function VirtualRows(p: {
  count: number;
  overscan: number;
  wrap: boolean;
  className: string;
  /** Wide enough for the longest line number, so that no row's text moves at 100,000. */
  gutterDigits: number;
  head?: ReactNode;
  render: (index: number) => ReactNode;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const scrollTop = useRef(0);
  const viewport = useRef(DEFAULT_VIEWPORT);
  const [win, setWin] = useState<RowWindow | null>(() => rowWindow(p.count, DIFF_ROW_HEIGHT, DEFAULT_VIEWPORT, 0, p.overscan));
  const { count, overscan } = p;

  const recompute = useCallback(() => {
    const next = rowWindow(count, DIFF_ROW_HEIGHT, viewport.current, scrollTop.current, overscan);
    setWin((prev) => (sameWindow(prev, next) ? prev : next));
  }, [count, overscan]);

  useLayoutEffect(recompute, [recompute]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const height = el.clientHeight;
      if (height > 0 && height !== viewport.current) {
        viewport.current = height;
        recompute();
      }
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [recompute]);

  const onScroll = () => {
    scrollTop.current = scroller.current?.scrollTop ?? 0;
    recompute();
  };

  let content: ReactNode = null;
  if (p.wrap) {
    content = Array.from({ length: p.count }, (_, i) => p.render(i));
  } else if (win) {
    const drawn: ReactNode[] = [];
    // A window of a list that has since shrunk is cut here; the layout effect recomputes it before paint.
    for (let i = win.first; i <= Math.min(win.last, p.count - 1); i++) drawn.push(p.render(i));
    content = (
      <div className="diff-spacer" style={{ height: p.count * DIFF_ROW_HEIGHT, position: "relative" }}>
        <div style={{ position: "absolute", top: win.offset, left: 0, right: 0, minWidth: "100%" }}>{drawn}</div>
      </div>
    );
  }
  return (
    <div
      ref={scroller}
      className={`${p.className}${p.wrap ? " wrap" : ""}`}
      data-testid="diff-scroller"
      style={{ "--diff-ln-width": `max(48px, calc(${p.gutterDigits}ch + 12px))` } as CSSProperties}
      onScroll={onScroll}
    >
      {p.head}
      {content}
    </div>
  );
}

function Segments({ segments }: { segments: WordSegment[] }) {
  return (
    <>
      {segments.map((s, i) =>
        s.changed ? (
          <mark key={i} className="diff-word">
            {s.text}
          </mark>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </>
  );
}

/** Says that a line changed only in its ending, which its text cannot show. */
function EolMark() {
  const { t } = useTranslations();
  return (
    <span className="diff-eol" data-testid="diff-eol" title={t("diff.eolOnlyTitle")}>
      {t("diff.eolOnly")}
    </span>
  );
}

const LineText = memo(function LineText({ text, plain, segments }: { text: string; plain: boolean; segments?: WordSegment[] | null }) {
  if (plain) return <>{text}</>;
  if (segments) return <Segments segments={segments} />;
  return <HighlightedLine text={text} />;
});

// Rows are memoised: a scroll redraws only the rows that enter the window.
const InlineLine = memo(function InlineLine({ row, plain, staging }: { row: InlineRow; plain: boolean; staging: RowStaging | null }) {
  const { t } = useTranslations();
  if (row.kind === "header") {
    return (
      <div className="diff-row diff-hunk-header" style={{ height: DIFF_ROW_HEIGHT }}>
        <span className="diff-ln" />
        <span className="diff-ln" />
        <span className="diff-text">{row.text}</span>
      </div>
    );
  }
  const changed = row.type !== "context";
  const actions = staging && changed ? staging.actions : null;
  const picked = actions?.selectedLines.has(lineKey(row.hunkIdx, row.lineIdx)) ?? false;
  const sideTitle = staging
    ? t(`diff.${staging.staged ? "unstage" : "stage"}${row.type === "add" ? "Added" : "Removed"}Line`)
    : "";
  return (
    <div
      className={`diff-row diff-${row.type}${picked ? " picked" : ""}${actions ? " selectable" : ""}`}
      data-testid="diff-line"
      data-line={lineKey(row.hunkIdx, row.lineIdx)}
      style={{ minHeight: DIFF_ROW_HEIGHT }}
      title={actions ? t("diff.lineHoverHint") : undefined}
      aria-selected={actions ? picked : undefined}
      onClick={actions ? () => actions.toggleLineSelection(row.hunkIdx, row.lineIdx, row.type) : undefined}
    >
      {actions ? (
        <button
          type="button"
          className="diff-line-action"
          title={sideTitle}
          aria-label={sideTitle}
          disabled={actions.lineActionInFlight}
          onClick={(e) => {
            e.stopPropagation();
            void actions.handleStageSingle(row.hunkIdx, row.lineIdx);
          }}
        >
          {staging!.staged ? "−" : "+"}
        </button>
      ) : (
        staging && <span className="diff-line-action-gap" />
      )}
      <span className="diff-ln">{row.oldLn ?? ""}</span>
      <span className="diff-ln">{row.newLn ?? ""}</span>
      <span className="diff-prefix">{row.prefix}</span>
      <span className="diff-text">
        <LineText text={row.content} plain={plain} segments={row.segments} />
        {row.eolOnly && <EolMark />}
      </span>
    </div>
  );
});

export function InlineDiff(p: { hunks: DiffHunk[]; plain: boolean; wrap: boolean; staging: RowStaging | null }) {
  const rows = useMemo(() => buildInlineRows(p.hunks, !p.plain), [p.hunks, p.plain]);
  const digits = useMemo(() => lineNumberDigits(p.hunks), [p.hunks]);
  return (
    <VirtualRows
      count={rows.length}
      gutterDigits={digits}
      overscan={INLINE_OVERSCAN}
      wrap={p.wrap}
      className="diff-scroll diff-inline"
      render={(i) => <InlineLine key={i} row={rows[i]} plain={p.plain} staging={p.staging} />}
    />
  );
}

function Cell({ cell, plain }: { cell: SplitCell; plain: boolean }) {
  return (
    <div className={`diff-cell diff-${cell.kind}`}>
      <span className="diff-ln">{cell.ln ?? ""}</span>
      <span className="diff-text">
        {cell.kind === "empty" ? null : <LineText text={cell.text} plain={plain} />}
        {cell.eolOnly && <EolMark />}
      </span>
    </div>
  );
}

const SplitLine = memo(function SplitLine({ row, plain, staging }: { row: SplitRow; plain: boolean; staging: RowStaging | null }) {
  const { t } = useTranslations();
  if (row.kind === "header") {
    return (
      <div className="diff-split-row diff-hunk-header" style={{ height: DIFF_ROW_HEIGHT }}>
        <Cell cell={row.left} plain />
        <Cell cell={row.right} plain />
      </div>
    );
  }
  const actionable = !!staging && (row.left.kind === "del" || row.right.kind === "add");
  const title = staging ? t(staging.staged ? "diff.unstageLine" : "diff.stageLine") : "";
  return (
    <div className="diff-split-row" data-testid="diff-split-row" style={{ minHeight: DIFF_ROW_HEIGHT }}>
      <Cell cell={row.left} plain={plain} />
      <div className="diff-split-right">
        {actionable && (
          // Not disabled while a line action runs: a second single line may be sent meanwhile.
          <button
            type="button"
            className="diff-line-action"
            title={title}
            aria-label={title}
            onClick={() => void staging!.actions.handleStageSingle(row.hunkIdx, row.sourceIdx)}
          >
            {staging!.staged ? "−" : "+"}
          </button>
        )}
        <Cell cell={row.right} plain={plain} />
      </div>
    </div>
  );
});

export function SplitDiff(p: { hunks: DiffHunk[]; plain: boolean; wrap: boolean; staging: RowStaging | null }) {
  const { t } = useTranslations();
  const rows = useMemo(() => buildSplitRows(p.hunks), [p.hunks]);
  const digits = useMemo(() => lineNumberDigits(p.hunks), [p.hunks]);
  const head = (
    <div className="diff-split-columns">
      <div>{t("diff.original")}</div>
      <div>
        {t("diff.modified")}
        {p.staging && <span className="diff-badge">{t(p.staging.staged ? "diff.staged" : "diff.unstaged")}</span>}
      </div>
    </div>
  );
  return (
    <VirtualRows
      count={rows.length}
      gutterDigits={digits}
      overscan={SPLIT_OVERSCAN}
      wrap={p.wrap}
      className="diff-scroll diff-split"
      head={head}
      render={(i) => <SplitLine key={i} row={rows[i]} plain={p.plain} staging={p.staging} />}
    />
  );
}
