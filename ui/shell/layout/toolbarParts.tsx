// Pieces shared by the title bar and its button groups: the toolbar button, its icon size, and the
// dismissal of a popup opened from it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { menuButton } from "../menuKeys";
import { useCloseWhenCovered } from "../popups";

/** Closes a popup on a press outside `ref`, on Escape, or when another view covers it. */
export function useDismiss(open: boolean, ref: React.RefObject<HTMLElement | null>, close: () => void): void {
  useCloseWhenCovered(open, close);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close();
      }
    };
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [open, ref, close]);
}

/** The open state of a menu drawn under its button, closed as `useDismiss` closes a popup. */
export function useDropdown<T extends HTMLElement = HTMLDivElement>() {
  const [open, setOpen] = useState(false);
  const ref = useRef<T>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, ref, close);
  return { open, setOpen, close, ref };
}

export type ToolButtonProps = {
  icon: ReactNode;
  label: string;
  title?: string;
  onClick: () => void;
  disabled?: boolean;
  pressed?: boolean;
  testId?: string;
  /** Set when the button opens a menu: its pop-up state and keys. */
  menu?: ReturnType<typeof menuButton>;
};

/** A button of the toolbar that may instead be offered as an entry of its overflow menu. */
export type ToolAction = ToolButtonProps & { id: string };

export function ToolButton(p: ToolButtonProps) {
  return (
    <button
      type="button"
      className="tb-button titlebar-no-drag"
      title={p.title ?? p.label}
      // The label is hidden while the toolbar shows icons only; the button keeps it as its name.
      aria-label={p.label || undefined}
      disabled={p.disabled}
      aria-pressed={p.pressed}
      data-testid={p.testId}
      {...p.menu}
      onClick={p.onClick}
    >
      {p.icon}
      <span className="tb-label">{p.label}</span>
    </button>
  );
}

export const ICON = { size: 20, strokeWidth: 1.5 } as const;
