// One section's rows as a window: thousands of changed files show at once and scroll without an
// element per file. One row takes the keyboard focus (Tab into the list, arrows, Home, End, Page Up
// and Page Down within it); it stays an element while it is scrolled away.
import { Minus, Plus } from "lucide-react";
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { t } from "../i18n";
import { drawnRows, useRowWindow } from "../shell/rowWindow";
import type { StagingRow } from "./stagingLists";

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
  onMenu: (path: string, e: MouseEvent) => void;
  /** The row's stage (or unstage) button. */
  onAction: (path: string) => void;
  onToggleFolder: (key: string) => void;
};

export function StagingList(p: StagingListProps) {
  const { rows } = p;
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow({ count: rows.length, rowHeight: STAGING_ROW_HEIGHT, overscan: OVERSCAN, scroller });
  const [active, setActive] = useState(0);
  const focusActive = useRef(false);
  const focusRow = Math.min(active, rows.length - 1);

  useLayoutEffect(() => {
    if (!focusActive.current) return;
    focusActive.current = false;
    const box = scroller.current;
    if (!box) return;
    const top = focusRow * STAGING_ROW_HEIGHT;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + STAGING_ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = top + STAGING_ROW_HEIGHT - box.clientHeight;
    box.querySelector<HTMLElement>(`[data-index="${focusRow}"]`)?.focus();
  }, [active, focusRow]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target instanceof HTMLElement && e.target.closest("button")) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? 0) / STAGING_ROW_HEIGHT) - 1);
    const step: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -rows.length, End: rows.length };
    if (e.key in step) {
      e.preventDefault();
      focusActive.current = true;
      setActive(Math.min(rows.length - 1, Math.max(0, focusRow + step[e.key])));
      return;
    }
    if (e.key !== "Enter" && e.key !== " ") return;
    const row = rows[focusRow];
    if (!row) return;
    e.preventDefault();
    if (row.kind === "file") p.onChoose(row.file.path);
    else p.onToggleFolder(row.key);
  };

  return (
    <div ref={scroller} className="staging-list" onKeyDown={onKeyDown}>
      <div className="staging-rows" style={{ height: rows.length * STAGING_ROW_HEIGHT }}>
        {drawnRows(win, rows.length, focusRow).map((i) => {
          const row = rows[i];
          const common = {
            "data-index": i,
            tabIndex: i === focusRow ? 0 : -1,
            onFocus: () => setActive(i),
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
