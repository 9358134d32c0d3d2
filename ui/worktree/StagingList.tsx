// One section's rows as a window: thousands of changed files show at once and scroll without an
// element per file. One row takes the keyboard focus (Tab into the list); the arrows, Home, End,
// Page Up and Page Down move it and choose the file it lands on, with Shift from the anchor. The
// focused row is named by its key, so rows added above it by a refresh leave it where it is, and it
// stays an element while it is scrolled away.
import { Minus, Plus } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { t } from "../i18n";
import { drawnRows, useRowWindow } from "../shell/rowWindow";
import type { StagingRow } from "./stagingLists";
import { focusTarget } from "./stagingSelection";

/** The height of a file or folder row, as the style sheet draws it. */
export const STAGING_ROW_HEIGHT = 24;
const OVERSCAN = 10;

const STATUS_LABEL: Record<string, string> = {
  A: "shared.fileStatus.new",
  "?": "shared.fileStatus.new",
  M: "shared.fileStatus.modified",
  U: "shared.fileStatus.conflict",
  D: "shared.fileStatus.deleted",
  R: "shared.fileStatus.renamed",
};

function StatusIcon({ status }: { status: string }) {
  const key = STATUS_LABEL[status];
  const label = key ? t(key) : status;
  return (
    <span className={`file-status status-${status === "?" ? "untracked" : status}`} role="img" aria-label={label} title={label}>
      {status === "?" ? "A" : status}
    </span>
  );
}

export type StagingListProps = {
  rows: StagingRow[];
  staged: boolean;
  selected: ReadonlySet<string>;
  busy: boolean;
  onSelect: (path: string, e: MouseEvent) => void;
  /** Enter or Space on a file row: that file alone becomes the selection. */
  onChoose: (path: string) => void;
  /**
   * A key moved the focus onto the file `path` from the file `from` (null from a folder or from
   * nowhere); `extend` when Shift was held.
   */
  onMove: (path: string, from: string | null, extend: boolean) => void;
  onMenu: (path: string, e: MouseEvent) => void;
  /** The row's stage (or unstage) button. */
  onAction: (path: string) => void;
  onToggleFolder: (key: string) => void;
};

export function StagingList(p: StagingListProps) {
  const { rows } = p;
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow({ count: rows.length, rowHeight: STAGING_ROW_HEIGHT, overscan: OVERSCAN, scroller });
  const [focus, setFocus] = useState<{ key: string | null; index: number }>({ key: null, index: 0 });
  const focusActive = useRef(false);
  // The web view shows no focus ring on a row that a script focused after a key, so the list marks
  // itself while the keys drive it, until the pointer takes over again.
  const [keyed, setKeyed] = useState(false);
  const keys = rows.map((r) => r.key);
  const focusRow = focusTarget(keys, focus.key, focus.index, 0);
  // Where the focused row is now, for the keys to go on from when a later refresh takes it away.
  if (focus.key !== null && keys[focusRow] === focus.key && focusRow !== focus.index) setFocus({ key: focus.key, index: focusRow });

  // Whether one of the rows holds the focus (or held it when it left the page): a row that a stage,
  // unstage or discard takes away hands the focus to the row that takes its place, so that the keys
  // go on from there instead of falling to the page.
  const rowHeldFocus = useRef(false);
  // Heard natively: a menu gives the focus back to its row while React commits, when React's own
  // focus events are not delivered.
  useEffect(() => {
    const box = scroller.current;
    if (!box) return;
    const entered = () => (rowHeldFocus.current = true);
    // Left for something else on the page; a row taken off the page moves the focus to nothing.
    const left = (e: FocusEvent) => {
      if (e.relatedTarget instanceof Node && !box.contains(e.relatedTarget)) rowHeldFocus.current = false;
    };
    box.addEventListener("focusin", entered);
    box.addEventListener("focusout", left);
    return () => {
      box.removeEventListener("focusin", entered);
      box.removeEventListener("focusout", left);
    };
  }, []);
  const focusedKeyGone = focus.key !== null && !keys.includes(focus.key);
  useLayoutEffect(() => {
    if (!focusedKeyGone || !rowHeldFocus.current || focusRow < 0) return;
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    const row = scroller.current?.querySelector<HTMLElement>(`[data-index="${focusRow}"]`);
    if (!row) return;
    row.focus({ preventScroll: true });
    // Focused while React commits, the row's own focus handler is not called: the list follows it here.
    setFocus({ key: keys[focusRow], index: focusRow });
  });

  useLayoutEffect(() => {
    if (!focusActive.current) return;
    focusActive.current = false;
    const box = scroller.current;
    if (!box) return;
    const top = focusRow * STAGING_ROW_HEIGHT;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + STAGING_ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = top + STAGING_ROW_HEIGHT - box.clientHeight;
    box.querySelector<HTMLElement>(`[data-index="${focusRow}"]`)?.focus();
  }, [focus, focusRow]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target instanceof HTMLElement && e.target.closest("button")) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? 0) / STAGING_ROW_HEIGHT) - 1);
    const step: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -rows.length, End: rows.length };
    const current = rows[focusRow];
    if (e.key in step) {
      e.preventDefault();
      const target = focusTarget(keys, focus.key, focus.index, step[e.key]);
      const row = rows[target];
      if (!row) return;
      focusActive.current = true;
      setKeyed(true);
      setFocus({ key: row.key, index: target });
      const from = current?.kind === "file" ? current.file.path : null;
      if (row.kind === "file") p.onMove(row.file.path, from, e.shiftKey);
      else if (e.shiftKey) {
        // Shift onto a folder (Shift+Home lands on the tree's first folder): the range reaches the
        // last file drawn before it, seen from where the move started.
        const back = target > focusRow ? -1 : 1;
        for (let i = target + back; i !== focusRow + back && i >= 0 && i < rows.length; i += back) {
          const r = rows[i];
          if (r.kind === "file") {
            p.onMove(r.file.path, from, true);
            break;
          }
        }
      }
      return;
    }
    if (e.key !== "Enter" && e.key !== " ") return;
    if (!current) return;
    e.preventDefault();
    if (current.kind === "file") p.onChoose(current.file.path);
    else p.onToggleFolder(current.key);
  };

  return (
    <div
      ref={scroller}
      className={`staging-list${keyed ? " keyed" : ""}`}
      onKeyDown={onKeyDown}
      onMouseDown={() => setKeyed(false)}
    >
      <div className="staging-rows" style={{ height: rows.length * STAGING_ROW_HEIGHT }}>
        {drawnRows(win, rows.length, focusRow).map((i) => {
          const row = rows[i];
          const common = {
            "data-index": i,
            tabIndex: i === focusRow ? 0 : -1,
            onFocus: () => setFocus((prev) => (prev.key === row.key && prev.index === i ? prev : { key: row.key, index: i })),
          };
          const place = { top: i * STAGING_ROW_HEIGHT, paddingLeft: row.depth * 16 };
          if (row.kind === "folder") {
            return (
              <div key={row.key} {...common} className="staging-folder" style={place} aria-expanded={row.open} onClick={() => p.onToggleFolder(row.key)}>
                <span>{row.name}</span> <span className="staging-folder-count">{row.fileCount}</span>
              </div>
            );
          }
          const path = row.file.path;
          const selected = p.selected.has(path);
          const label = t(p.staged ? "files.unstage" : "files.stage");
          return (
            <div
              key={row.key}
              {...common}
              className={`staging-row${selected ? " selected" : ""}`}
              style={place}
              aria-selected={selected}
              onClick={(e) => p.onSelect(path, e)}
              onContextMenu={(e) => p.onMenu(path, e)}
            >
              <StatusIcon status={row.file.status} />
              <span className="staging-path" title={path}>
                {row.name}
              </span>
              <button
                className="staging-row-action"
                disabled={p.busy}
                title={label}
                aria-label={label}
                onClick={(e) => {
                  e.stopPropagation();
                  p.onAction(path);
                }}
              >
                {p.staged ? <Minus size={14} /> : <Plus size={14} />}
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}
