// One pane of the merge editor: fixed-height rows, only those near the view drawn, region lines in
// the pane's tone, and for the output an editable text area laid over its coloured rows.
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { t } from "../../i18n";
import { HighlightedLine } from "../../worktree/CodeEditor";
import { textColumns, type LineMeta } from "./conflictModel";

export const PANE_ROW_HEIGHT = 20;
export const PANE_OVERSCAN = 12;
export const PANE_DEFAULT_HEIGHT = 400;

/** First and last row to draw for a scroll offset and a visible height. */
export function paneRowRange(count: number, scrollTop: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / PANE_ROW_HEIGHT) - PANE_OVERSCAN);
  const last = Math.min(count - 1, Math.ceil((scrollTop + height) / PANE_ROW_HEIGHT) + PANE_OVERSCAN);
  return [first, last];
}

/** The scroll offset that puts a region's first row a third of the way down the view. */
export function regionScrollTop(meta: readonly LineMeta[], region: number, height: number): number | null {
  const row = meta.findIndex((m) => m.conflictIndex === region && m.isBlockStart);
  return row < 0 ? null : Math.max(0, row * PANE_ROW_HEIGHT - height / 3);
}

/** Room the rows keep on each side of their text, as merge.css pads them. */
const TEXT_PADDING = 8;

/**
 * The sideways offset that shows column `column` of a line: none while it is in view from the
 * start, else one that puts it a third of the way across, as the rows are put down the view.
 */
export function columnScrollLeft(column: number, charWidth: number, width: number): number {
  if (charWidth <= 0) return 0;
  const x = TEXT_PADDING + column * charWidth;
  return x + 4 * charWidth <= width ? 0 : Math.max(0, Math.round(x - width / 3));
}

/** The tab width code is shown with, as the settings set it. */
function codeTabSize(): number {
  const size = parseInt(getComputedStyle(document.documentElement).getPropertyValue("--code-tab-size"), 10);
  return size > 0 ? size : 4;
}

/** The width of one character of `el`'s monospaced text, 0 where nothing is laid out. */
function charWidthIn(el: HTMLElement): number {
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
  probe.textContent = "0".repeat(20);
  (el.parentElement ?? el).appendChild(probe);
  const width = probe.getBoundingClientRect().width / 20;
  probe.remove();
  return width;
}

export type PaneTone = "incoming" | "current" | "output";

export function MergeCodePane(p: {
  tone: PaneTone;
  title: string;
  actions?: ReactNode;
  text: string;
  meta: readonly LineMeta[];
  active: number;
  scrollToken: number;
  /** Side panes: whether a region's check box is ticked, and what ticking it does. */
  picked?: (region: number) => boolean;
  onPick?: (region: number) => void;
  pickDisabled?: boolean;
  /** The active region's line up to where its sides first differ: the pane scrolls sideways to it. */
  leadIn?: string | null;
  /** Output pane: typing replaces the text. */
  onEdit?: (text: string) => void;
  ariaLabel?: string;
}) {
  const scroller = useRef<HTMLDivElement & HTMLTextAreaElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(PANE_DEFAULT_HEIGHT);
  // The rows are as wide as the widest line, drawn or not, so the pane can scroll sideways to any.
  const { lines, widest } = useMemo(() => {
    const lines = p.text.split("\n");
    const tab = codeTabSize();
    return { lines, widest: lines.reduce((most, line) => Math.max(most, textColumns(line, tab)), 0) };
  }, [p.text]);
  const [first, last] = paneRowRange(lines.length, scrollTop, height);
  const full = Math.max(1, lines.length) * PANE_ROW_HEIGHT;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight || PANE_DEFAULT_HEIGHT));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const follow = (top: number, left: number) => {
    if (gutter.current) gutter.current.scrollTop = top;
    if (layer.current && layer.current !== scroller.current) {
      layer.current.scrollTop = top;
      layer.current.scrollLeft = left;
    }
    setScrollTop(top);
  };

  // The meta is read from the render that asked for the scroll; later edits do not move the view.
  const metaRef = useRef(p.meta);
  metaRef.current = p.meta;
  const leadInRef = useRef(p.leadIn);
  leadInRef.current = p.leadIn;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const top = regionScrollTop(metaRef.current, p.active, el.clientHeight || PANE_DEFAULT_HEIGHT);
    if (top === null) return;
    el.scrollTop = top;
    // A narrow pane shows a line's start only: where the sides differ may lie far to the right.
    const leadIn = leadInRef.current;
    el.scrollLeft = leadIn ? columnScrollLeft(textColumns(leadIn, codeTabSize()), charWidthIn(el), el.clientWidth) : 0;
    follow(el.scrollTop, el.scrollLeft);
  }, [p.active, p.scrollToken]);

  const rowClass = (m: LineMeta | undefined) => {
    if (!m || m.conflictIndex === null) return "merge-row";
    const parts = ["merge-row", `merge-tone-${p.tone}`];
    if (m.conflictIndex === p.active) parts.push("merge-row-active");
    if (m.unresolved) parts.push("merge-row-unresolved");
    return parts.join(" ");
  };
  const rows = (render: (line: string, i: number) => ReactNode, text = true) => (
    <div style={{ height: full, position: "relative", minWidth: text ? `calc(${widest}ch + ${2 * TEXT_PADDING}px)` : undefined }}>
      <div style={{ position: "absolute", top: first * PANE_ROW_HEIGHT, left: 0, right: 0 }}>
        {lines.slice(first, last + 1).map((line, k) => {
          const i = first + k;
          return (
            <div key={i} className={rowClass(p.meta[i])} style={{ height: PANE_ROW_HEIGHT, lineHeight: `${PANE_ROW_HEIGHT}px` }}>
              {render(line, i)}
            </div>
          );
        })}
      </div>
    </div>
  );

  const gutterCell = (i: number) => {
    const m = p.meta[i];
    const box =
      p.onPick && m?.isBlockStart && m.conflictIndex !== null ? (
        <input
          type="checkbox"
          className="merge-pick"
          aria-label={t("merge.acceptConflictN", { n: m.conflictIndex + 1 })}
          checked={p.picked?.(m.conflictIndex) ?? false}
          disabled={p.pickDisabled}
          onChange={() => p.onPick?.(m.conflictIndex as number)}
        />
      ) : (
        p.onPick && <span className="merge-pick-space" />
      );
    return (
      <>
        {box}
        <span className="merge-line-number">{i + 1}</span>
      </>
    );
  };

  const editable = !!p.onEdit;
  return (
    <section className={`merge-pane merge-pane-${p.tone}`} aria-label={p.title} data-testid={`merge-pane-${p.tone}`}>
      <header className="merge-pane-head">
        <span className="merge-pane-title">{p.title}</span>
        {p.actions}
      </header>
      <div className="merge-pane-body">
        <div className="merge-gutter" ref={gutter}>
          {rows((_, i) => gutterCell(i), false)}
        </div>
        {editable ? (
          <div className="merge-text">
            <div className="merge-layer" ref={layer} aria-hidden>
              {rows((line) => <HighlightedLine text={line} />)}
            </div>
            <textarea
              ref={scroller}
              className="merge-input"
              aria-label={p.ariaLabel}
              value={p.text}
              spellCheck={false}
              wrap="off"
              onChange={(e) => p.onEdit?.(e.target.value)}
              onScroll={(e) => follow(e.currentTarget.scrollTop, e.currentTarget.scrollLeft)}
            />
          </div>
        ) : (
          <div
            className="merge-text merge-scroll"
            ref={(el) => {
              scroller.current = el as HTMLDivElement & HTMLTextAreaElement;
              layer.current = el;
            }}
            onScroll={(e) => follow(e.currentTarget.scrollTop, e.currentTarget.scrollLeft)}
          >
            {rows((line) => <HighlightedLine text={line} />)}
          </div>
        )}
      </div>
    </section>
  );
}
