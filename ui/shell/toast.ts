import { create } from "zustand";
import { t } from "../i18n";
import { recordFailure } from "./notifications/failures";
import { useRepoStore } from "./stores/repo";

export type ToastType = "success" | "error" | "warning" | "info";
export type ToastAction = { label: string; onClick: () => void };
/**
 * `failureId`: the failure kept with git's whole output in the notification centre. `repo`: the
 * repository open when the toast was raised, named on the toast once another one is shown.
 */
export type Toast = {
  id: string;
  type: ToastType;
  message: string;
  duration: number;
  action?: ToastAction;
  failureId?: string;
  repo?: { id: string; name: string };
};

type ToastState = {
  toasts: Toast[];
  add: (type: ToastType, message: string, duration?: number, action?: ToastAction) => void;
  remove: (id: string) => void;
};

type Timer = { timer: ReturnType<typeof setTimeout> | null; remainingMs: number; startedAt: number; paused: boolean };
const timers = new Map<string, Timer>();
const errorActions = new Map<string, () => ToastAction>();

function newId(): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return Date.now().toString(36) + tail;
}

/** The repository a toast raised now belongs to: the one its step names, else the one shown. */
function toastRepo(): Toast["repo"] | undefined {
  if (raisingFor) return raisingFor;
  const { repoId, repoName } = useRepoStore.getState();
  return repoId ? { id: repoId, name: repoName || repoId } : undefined;
}

function startTimer(id: string, ms: number): void {
  const entry: Timer = { timer: null, remainingMs: ms, startedAt: Date.now(), paused: false };
  entry.timer = setTimeout(() => {
    if (!timers.get(id)?.paused) useToastStore.getState().remove(id);
  }, ms);
  timers.set(id, entry);
}

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  add: (type, message, duration = 4000, action) => {
    const repo = toastRepo();
    // The same words about another repository are another toast: each names its own repository.
    if (get().toasts.some((x) => x.type === type && x.message === message && x.repo?.id === repo?.id)) return;
    let chosen = action;
    if (type === "error" && !chosen) {
      for (const [key, produce] of errorActions) {
        if (t(key) === message) {
          chosen = produce();
          break;
        }
      }
    }
    const toast: Toast = { id: newId(), type, message, duration: chosen ? 0 : duration, action: chosen };
    if (repo) toast.repo = repo;
    if (type === "error") {
      const failure = recordFailure(message);
      if (failure.output !== "") toast.failureId = failure.id;
    }
    set({ toasts: [...get().toasts, toast] });
    if (toast.duration > 0) startTimer(toast.id, toast.duration);
  },
  remove: (id) => {
    const entry = timers.get(id);
    if (entry?.timer) clearTimeout(entry.timer);
    timers.delete(id);
    set({ toasts: get().toasts.filter((x) => x.id !== id) });
  },
}));

export function pauseToast(id: string): void {
  const entry = timers.get(id);
  if (!entry || entry.paused) return;
  if (entry.timer) clearTimeout(entry.timer);
  entry.timer = null;
  entry.remainingMs = Math.max(0, entry.remainingMs - (Date.now() - entry.startedAt));
  entry.paused = true;
}

export function resumeToast(id: string): void {
  const entry = timers.get(id);
  if (!entry || !entry.paused) return;
  startTimer(id, entry.remainingMs);
}

/** Adds or (with no producer) removes the action offered on an error toast whose text is that key's. */
export function registerErrorAction(key: string, produce: (() => ToastAction) | null): void {
  if (produce) errorActions.set(key, produce);
  else errorActions.delete(key);
}

// The repository a step that may end after a tab switch raises its toasts for (see `toastIn`).
let raisingFor: Toast["repo"] | null = null;

export const toast = {
  success: (message: string) => useToastStore.getState().add("success", message, 4000),
  warning: (message: string) => useToastStore.getState().add("warning", message, 4000),
  info: (message: string, action?: ToastAction) => useToastStore.getState().add("info", message, 4000, action),
  error: (message: string, action?: ToastAction) => useToastStore.getState().add("error", message, 6000, action),
};

/**
 * The toast helpers for a step of the repository `repo`: a push or fetch that ends after the user
 * moved to another tab still names its own repository, not the one shown when it ended.
 */
export function toastIn(repo: { id: string; name: string }): typeof toast {
  const raise =
    <A extends unknown[]>(say: (...args: A) => void) =>
    (...args: A) => {
      raisingFor = repo;
      try {
        say(...args);
      } finally {
        raisingFor = null;
      }
    };
  return { success: raise(toast.success), warning: raise(toast.warning), info: raise(toast.info), error: raise(toast.error) };
}
