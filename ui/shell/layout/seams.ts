// The resizable seams of the main layout: what size a drag gives, clamped like the UI store does.
import { useCallback, useRef } from "react";
import { clamp, LAYOUT_LIMITS as L } from "../stores/limits";
import { rightPanelWidthBound, sidebarWidthBound, useUiStore } from "../stores/ui";
import { scheduleWorkspaceSave } from "../../workspace/workspaceSave";

export type SeamKind = "sidebar" | "right" | "commitPanel";

export type SeamState = { sidebarCollapsed: boolean; sidebarWidth: number; rightPanelWidth: number; commitPanelHeight: number };

export function seamRange(kind: SeamKind, s: SeamState, windowWidth?: number): [number, number] {
  if (kind === "sidebar") return [L.sidebarMin, sidebarWidthBound(s.rightPanelWidth, windowWidth)];
  if (kind === "right") return [L.rightPanelMin, rightPanelWidthBound(s.sidebarCollapsed, s.sidebarWidth, windowWidth)];
  return [L.commitPanelMin, L.commitPanelMax];
}

/**
 * The size after dragging a seam by `delta` pixels: the sidebar grows with the pointer, the right
 * panel and the commit panel (whose seam is above it) shrink with it.
 */
export function seamSize(kind: SeamKind, s: SeamState, delta: number, windowWidth?: number): number {
  const start = kind === "sidebar" ? s.sidebarWidth : kind === "right" ? s.rightPanelWidth : s.commitPanelHeight;
  const [min, max] = seamRange(kind, s, windowWidth);
  return clamp(kind === "sidebar" ? start + delta : start - delta, min, Math.max(min, max));
}

export function storeSeamSize(kind: SeamKind, size: number): void {
  const ui = useUiStore.getState();
  if (kind === "sidebar") ui.setSidebarWidth(size);
  else if (kind === "right") ui.setRightPanelWidth(size);
  else ui.setCommitPanelHeight(size);
  scheduleWorkspaceSave();
}

/**
 * Pointer handling for one seam: the live size is written straight to the panel's style while
 * dragging, and stored once on release.
 */
export function useSeam(kind: SeamKind, target: () => HTMLElement | null) {
  const live = useRef<number | null>(null);
  return useCallback(
    (down: React.PointerEvent) => {
      if (down.button !== 0) return;
      down.preventDefault();
      const vertical = kind === "commitPanel";
      const origin = vertical ? down.clientY : down.clientX;
      const state = useUiStore.getState();
      const body = document.body;
      body.classList.add(vertical ? "resizing-row" : "resizing-col");
      const move = (e: PointerEvent) => {
        const size = seamSize(kind, state, (vertical ? e.clientY : e.clientX) - origin);
        live.current = size;
        const el = target();
        if (el) el.style[vertical ? "height" : "width"] = `${size}px`;
      };
      const up = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        body.classList.remove("resizing-row", "resizing-col");
        if (live.current !== null) storeSeamSize(kind, live.current);
        live.current = null;
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
    },
    [kind, target],
  );
}
