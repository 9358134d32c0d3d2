// The splash window's page: shows itself and displays the boot progress that the main page reports.
import { listen } from "../host/event";
import { getCurrentWindow } from "../host/window";

type SplashProgress = { percent?: unknown; message?: unknown };

const status = document.getElementById("status");
const percentText = document.getElementById("percent");
const fill = document.getElementById("fill");

export const defaultStatus = (language: string): string =>
  language.toLowerCase().startsWith("tr") ? "Yükleniyor" : "Loading";

export function progressPercent(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

function show(percent: number, message: string): void {
  if (status) status.textContent = message;
  if (percentText) percentText.textContent = `${percent}%`;
  if (fill) fill.style.width = `${percent}%`;
}

function reveal(): void {
  const win = getCurrentWindow();
  void win.show().catch(() => undefined);
  void win.setFocus().catch(() => undefined);
}

const fallback = defaultStatus(navigator.language ?? "");
show(0, fallback);
requestAnimationFrame(() => requestAnimationFrame(reveal));
// A second try covers a window manager that ignored the first request.
if (document.readyState === "complete") setTimeout(reveal, 1500);
else window.addEventListener("load", () => setTimeout(reveal, 1500), { once: true });

void listen<SplashProgress>("splash-progress", ({ payload }) => {
  const message = typeof payload?.message === "string" ? payload.message.trim() : "";
  show(progressPercent(payload?.percent), message || fallback);
}).catch(() => undefined);
