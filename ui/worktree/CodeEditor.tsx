// A light editor: a transparent text area over coloured lines, drawing only what is near the view.
import "./worktree.css";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode, type UIEvent } from "react";
import { useSettingsStore } from "../shell/stores/settings";
import { cachedTokens, tokenColors } from "./tokenizer";

export const EDITOR_LINE_HEIGHT = 20;
export const EDITOR_OVERSCAN = 10;
export const EDITOR_DEFAULT_VIEWPORT = 600;
const TAB_SPACES = "    ";

/** First and last line index to draw for a scroll offset and viewport height. */
export function visibleLineRange(lineCount: number, scrollTop: number, viewportHeight: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / EDITOR_LINE_HEIGHT) - EDITOR_OVERSCAN);
  const last = Math.min(lineCount - 1, Math.ceil((scrollTop + viewportHeight) / EDITOR_LINE_HEIGHT) + EDITOR_OVERSCAN);
  return [first, last];
}

/** The text after Tab: four spaces in place of the selection, and where the caret goes. */
export function insertTab(text: string, start: number, end: number): { text: string; caret: number } {
  return { text: text.slice(0, start) + TAB_SPACES + text.slice(end), caret: start + TAB_SPACES.length };
}

export const HighlightedLine = memo(function HighlightedLine({ text }: { text: string }) {
  return (
    <>
      {cachedTokens(text).map((tok, i) => (
        <span key={i} style={{ color: tokenColors[tok.type] }}>
          {tok.text}
        </span>
      ))}
    </>
  );
});

/** Tab characters show at `tabSize` columns, else at the editor tab size of the settings. */
export function CodeEditor(p: { value: string; onChange: (text: string) => void; readOnly?: boolean; tabSize?: number }) {
  const settingsTabSize = useSettingsStore((s) => s.tabSize);
  const tabSize = p.tabSize ?? settingsTabSize;
  const area = useRef<HTMLTextAreaElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(EDITOR_DEFAULT_VIEWPORT);
  const lines = p.value.split("\n");
  const [first, last] = visibleLineRange(lines.length, scrollTop, viewport);

  useEffect(() => area.current?.focus(), []);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewport(el.clientHeight || EDITOR_DEFAULT_VIEWPORT));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onScroll = useCallback((e: UIEvent<HTMLTextAreaElement>) => {
    const { scrollTop: top, scrollLeft: left } = e.currentTarget;
    for (const el of [gutter.current, layer.current]) {
      if (el) el.scrollTop = top;
    }
    if (layer.current) layer.current.scrollLeft = left;
    setScrollTop(top);
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Tab" || p.readOnly) return;
    e.preventDefault();
    const el = e.currentTarget;
    const next = insertTab(el.value, el.selectionStart, el.selectionEnd);
    p.onChange(next.text);
    requestAnimationFrame(() => area.current?.setSelectionRange(next.caret, next.caret));
  };

  const full = lines.length * EDITOR_LINE_HEIGHT;
  const drawn = lines.slice(first, last + 1);
  const block = (render: (line: string, n: number) => ReactNode) => (
    <div style={{ height: full, position: "relative" }}>
      <div style={{ position: "absolute", top: first * EDITOR_LINE_HEIGHT, left: 0, right: 0 }}>
        {drawn.map((line, i) => (
          <div key={first + i} className="code-editor-line" style={{ height: EDITOR_LINE_HEIGHT, lineHeight: `${EDITOR_LINE_HEIGHT}px` }}>
            {render(line, first + i)}
          </div>
        ))}
      </div>
    </div>
  );

  return (
    <div className="code-editor" style={{ display: "flex", position: "relative", tabSize }}>
      <div ref={gutter} className="code-editor-gutter" aria-hidden style={{ overflow: "hidden" }}>
        {block((_, n) => n + 1)}
      </div>
      <div className="code-editor-body" style={{ position: "relative", flex: 1 }}>
        <div ref={layer} className="code-editor-layer" aria-hidden style={{ position: "absolute", inset: 0, overflow: "hidden", whiteSpace: "pre" }}>
          {block((line) => <HighlightedLine text={line} />)}
        </div>
        <textarea
          ref={area}
          className="code-editor-input"
          value={p.value}
          readOnly={p.readOnly}
          wrap="off"
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          onChange={(e) => p.onChange(e.target.value)}
          onKeyDown={onKeyDown}
          onScroll={onScroll}
          style={{
            position: "absolute",
            inset: 0,
            color: "transparent",
            background: "transparent",
            lineHeight: `${EDITOR_LINE_HEIGHT}px`,
            whiteSpace: "pre",
            resize: "none",
            tabSize,
          }}
        />
      </div>
    </div>
  );
}

/** Keeps two panes scrolled together; the copied position does not echo back within one frame. */
export function useSyncedScroll<T extends HTMLElement = HTMLDivElement>() {
  const left = useRef<T>(null);
  const right = useRef<T>(null);
  const locked = useRef(false);
  const follow = (from: T | null, to: T | null) => {
    if (locked.current || !from || !to) return;
    locked.current = true;
    to.scrollTop = from.scrollTop;
    to.scrollLeft = from.scrollLeft;
    requestAnimationFrame(() => (locked.current = false));
  };
  return {
    left: { ref: left, onScroll: () => follow(left.current, right.current) },
    right: { ref: right, onScroll: () => follow(right.current, left.current) },
  };
}
