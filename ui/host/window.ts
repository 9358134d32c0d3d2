import { invoke } from "./core";

/** A window of the application; without a label, the operations act on the calling window. */
export class HostWindow {
  constructor(readonly label?: string) {}
  private call<T>(op: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${op}`, this.label ? { label: this.label, ...extra } : extra);
  }
  show(): Promise<void> { return this.call("show"); }
  hide(): Promise<void> { return this.call("hide"); }
  setFocus(): Promise<void> { return this.call("set_focus"); }
  close(): Promise<void> { return this.call("close"); }
  minimize(): Promise<void> { return this.call("minimize"); }
  unminimize(): Promise<void> { return this.call("unminimize"); }
  toggleMaximize(): Promise<void> { return this.call("toggle_maximize"); }
  setAlwaysOnTop(value: boolean): Promise<void> { return this.call("set_always_on_top", { value }); }
  isVisible(): Promise<boolean> { return this.call("is_visible"); }
  isFocused(): Promise<boolean> { return this.call("is_focused"); }
  isMinimized(): Promise<boolean> { return this.call("is_minimized"); }
  isMaximized(): Promise<boolean> { return this.call("is_maximized"); }
  title(): Promise<string> { return this.call("title"); }
  innerSize(): Promise<{ width: number; height: number }> { return this.call("inner_size"); }
}

export function getCurrentWindow(): HostWindow {
  return new HostWindow();
}

export function getWindow(label: string): HostWindow {
  return new HostWindow(label);
}

/** Zoom of the calling window's web view (1 is 100 %). */
export function setZoom(value: number): Promise<void> {
  return invoke("plugin:webview|set_zoom", { value });
}
export function getZoom(): Promise<number> {
  return invoke("plugin:webview|zoom");
}
/**
 * Asks the page's own process to collect its garbage now and give the freed memory back to the
 * system (and the program to trim its own), after the page let go of much of what it held.
 */
export function releaseMemory(): Promise<void> {
  return invoke("plugin:webview|release_memory");
}
/**
 * Asks the page's own process to collect what the page made since its last collection (not its
 * whole heap, so the page stops only briefly), after a burst of work that kept little of it.
 */
export function collectRecentGarbage(): Promise<void> {
  return invoke("plugin:webview|collect_recent_garbage");
}
