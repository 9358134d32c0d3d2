// Small shared pieces of the branch views: a confirmation with a body of its own, a context menu
// at the pointer, the sync badge, the dialog frame, a list filter and a section header button, and
// the scroll box of a sidebar section, which the long lists in it window their rows by.
import { createContext, useEffect, useRef, type ReactNode } from "react";
import { t } from "../../i18n";
import type { SyncState } from "./model";
import { FloatingMenu } from "../../shell/floatingMenu";
import { useCloseWhenCovered } from "../../shell/popups";
import { useDialogFrame } from "../../shell/dialogStack";

/** The scrolling body of the sidebar section a view sits in; null outside a section or before it is laid out. */
export const SectionBody = createContext<HTMLElement | null>(null);

export function Confirm(p: {
  title: string;
  children: ReactNode;
  confirm: string;
  danger?: boolean;
  disabled?: boolean;
  testId?: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.querySelector<HTMLElement>("button:not(:disabled), input:not(:disabled)")?.focus();
  }, []);
  const escape = useDialogFrame(box, () => !p.disabled && p.onCancel());
  return (
    <div className="frame-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !p.disabled && p.onCancel()}>
      <div
        ref={box}
        className="frame-dialog frame-confirm branch-confirm"
        role="alertdialog"
        aria-label={p.title}
        data-testid={p.testId}
        onKeyDown={(e) => {
          if (e.key === "Tab") keepFocusInside(e, box.current);
          else escape(e);
        }}
      >
        <div className="frame-dialog-head">
          <h2>{p.title}</h2>
        </div>
        <div className="frame-dialog-body">{p.children}</div>
        <div className="frame-dialog-foot">
          <button type="button" className="btn" disabled={p.disabled} onClick={p.onCancel}>
            {t("shared.cancel")}
          </button>
          <button type="button" className={p.danger ? "btn danger" : "btn primary"} disabled={p.disabled} onClick={p.onConfirm}>
            {p.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}

function keepFocusInside(e: React.KeyboardEvent, box: HTMLElement | null): void {
  if (!box) return;
  const items = [...box.querySelectorAll<HTMLElement>("button:not(:disabled), input:not(:disabled), select:not(:disabled)")];
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  if (e.shiftKey && document.activeElement === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && document.activeElement === last) {
    e.preventDefault();
    first.focus();
  }
}

export type MenuEntry =
  | { separator: true }
  | { label: string; detail?: string; onClick: () => void; disabled?: boolean; danger?: boolean; separator?: false };

export function ContextMenu({ x, y, entries, onClose }: { x: number; y: number; entries: MenuEntry[]; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useCloseWhenCovered(true, onClose);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [onClose]);
  return (
    <FloatingMenu x={x} y={y} className="branch-menu" menuRef={box} onClose={onClose}>
      {entries.map((e, i) =>
        e.separator ? (
          <div key={i} className="branch-menu-separator" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className={e.danger ? "danger" : undefined}
            disabled={e.disabled}
            onClick={() => {
              onClose();
              e.onClick();
            }}
          >
            {e.label}
            {e.detail && <span className="menu-entry-detail">{e.detail}</span>}
          </button>
        ),
      )}
    </FloatingMenu>
  );
}

export function SyncBadge({ state }: { state: SyncState }) {
  if (!state) return null;
  if (state.kind === "counts") {
    const title = [
      state.ahead > 0 ? t("utils.sync.ahead", { count: state.ahead }) : null,
      state.behind > 0 ? t("utils.sync.behind", { count: state.behind }) : null,
    ]
      .filter(Boolean)
      .join(", ");
    return (
      <span className="branch-sync" title={title}>
        {state.ahead > 0 && `↑${state.ahead}`}
        {state.behind > 0 && `↓${state.behind}`}
      </span>
    );
  }
  const title = state.kind === "unpublished" ? t("utils.sync.notPushed") : t("utils.sync.differs");
  return (
    <span className={`branch-sync branch-sync-${state.kind}`} title={title} aria-label={title}>
      {state.kind === "unpublished" ? "○" : "≠"}
    </span>
  );
}

/** A dialog's footer: Cancel, then the dialog's own action. */
export function DialogActions({ onCancel, children }: { onCancel: () => void; children: ReactNode }) {
  return (
    <>
      <button type="button" className="btn" onClick={onCancel}>
        {t("modals.cancel")}
      </button>
      {children}
    </>
  );
}

export function DialogFrame(p: {
  title: string;
  width?: number;
  onClose: () => void;
  onSubmit?: () => void;
  children: ReactNode;
  footer: ReactNode;
  testId?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const escape = useDialogFrame(box, p.onClose);
  const body = (
    <>
      <div className="frame-dialog-body">{p.children}</div>
      <div className="frame-dialog-foot">{p.footer}</div>
    </>
  );
  return (
    <div className="frame-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div
        ref={box}
        className="frame-dialog branch-dialog"
        role="dialog"
        aria-label={p.title}
        data-testid={p.testId}
        style={{ width: `min(${p.width ?? 440}px, 94vw)`, maxWidth: "none" }}
        onKeyDown={escape}
      >
        <div className="frame-dialog-head">
          <h2>{p.title}</h2>
          <button type="button" className="frame-dialog-close" aria-label={t("shared.close")} onClick={p.onClose}>
            ×
          </button>
        </div>
        {p.onSubmit ? (
          <form
            className="branch-dialog-form"
            onSubmit={(e) => {
              e.preventDefault();
              p.onSubmit?.();
            }}
          >
            {body}
          </form>
        ) : (
          body
        )}
      </div>
    </div>
  );
}

/** A list's filter field with its "×" that clears it while it holds text. */
export function FilterInput(p: {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  label: string;
  disabled?: boolean;
  className?: string;
  testId?: string;
}) {
  return (
    <div className={p.className ? `sidebar-filter ${p.className}` : "sidebar-filter"}>
      <input
        type="search"
        value={p.value}
        placeholder={p.placeholder}
        aria-label={p.label}
        data-testid={p.testId}
        disabled={p.disabled}
        spellCheck={false}
        onChange={(e) => p.onChange(e.target.value)}
      />
      {p.value && (
        <button type="button" className="sidebar-filter-clear" title={t("layout.sidebar.clearFilter")} aria-label={t("layout.sidebar.clearFilter")} onClick={() => p.onChange("")}>
          ×
        </button>
      )}
    </div>
  );
}

/** A button in a sidebar section's header, such as its "+". */
export function SectionAction(p: { label: string; testId?: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="sidebar-section-action" title={p.label} aria-label={p.label} data-testid={p.testId} onClick={p.onClick}>
      {p.children}
    </button>
  );
}
