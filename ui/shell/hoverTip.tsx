// A row's hover tip drawn by the page instead of the desktop: the desktop's tip floats above every
// page element (over the row's own context menu) and can stay behind after the pointer has gone.
// This one goes with a press, a key, a scroll, the pointer leaving its row, or the row going away.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import { useHideTipOnChange } from "./popups";

const TIP_DELAY_MS = 600;

type Shown = { text: string; x: number; y: number; anchor: Element };

export type HoverTipProps = {
  onMouseEnter: (event: ReactMouseEvent) => void;
  onMouseLeave: () => void;
  onMouseDown: () => void;
  "data-tip": string;
};

/** `tipFor(text)` gives the handlers for one row; `view` is the tip to draw. */
export function useHoverTip(): { tipFor: (text: string) => HoverTipProps; view: React.ReactNode } {
  const [tip, setTip] = useState<Shown | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hide = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setTip(null);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  useHideTipOnChange(!!tip, hide);
  useEffect(() => {
    if (!tip) return;
    // A row redrawn or removed under the pointer never reports the pointer leaving it.
    const moved = (event: MouseEvent) => {
      if (!tip.anchor.isConnected || !tip.anchor.contains(event.target as Node)) hide();
    };
    window.addEventListener("mousemove", moved, true);
    return () => window.removeEventListener("mousemove", moved, true);
  }, [tip, hide]);

  const tipFor = (text: string): HoverTipProps => ({
    onMouseEnter: (event) => {
      if (timer.current) clearTimeout(timer.current);
      const anchor = event.currentTarget;
      const at = { x: event.clientX, y: event.clientY };
      timer.current = setTimeout(() => {
        timer.current = null;
        if (anchor.isConnected && anchor.matches(":hover")) setTip({ text, anchor, ...at });
      }, TIP_DELAY_MS);
    },
    onMouseLeave: hide,
    // A press (the right button that opens the menu included) ends a tip that is due.
    onMouseDown: hide,
    "data-tip": text,
  });

  const view =
    tip &&
    createPortal(
      <div className="hover-tip" role="tooltip" style={{ left: tip.x + 12, top: tip.y + 18 }}>
        {tip.text}
      </div>,
      document.body,
    );
  return { tipFor, view };
}
