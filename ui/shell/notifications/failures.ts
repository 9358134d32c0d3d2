// Every failure the interface showed in this run, with git's whole output where git gave one: the
// toast shows the line that says why, the notification centre keeps the rest one click away.
import { create } from "zustand";

export type Failure = { id: string; date: string; message: string; output: string; read: boolean };

export const FAILURE_LIMIT = 100;
// git's output of a failure is matched to the toast that reports it within this time.
const OUTPUT_FRESH_MS = 60_000;
const OUTPUTS_KEPT = 20;

type FailureState = {
  failures: Failure[];
  /** The failure whose output the user asked for from its toast; the notification centre opens on it. */
  revealed: string | null;
  setRead: (id: string, read: boolean) => void;
  remove: (ids: string[]) => void;
  markAllRead: () => void;
  reveal: (id: string | null) => void;
};

export const useFailureStore = create<FailureState>()((set, get) => ({
  failures: [],
  revealed: null,
  setRead: (id, read) => set({ failures: get().failures.map((f) => (f.id === id ? { ...f, read } : f)) }),
  remove: (ids) => set({ failures: get().failures.filter((f) => !ids.includes(f.id)) }),
  markAllRead: () => set({ failures: get().failures.map((f) => (f.read ? f : { ...f, read: true })) }),
  reveal: (id) => set({ revealed: id }),
}));

type Output = { message: string; line: string | null; output: string; at: number };
const outputs: Output[] = [];

/** Keeps git's output of a failure as the command client worded it (`line`: the line it chose). */
export function rememberGitOutput(message: string, line: string | null, output: string): void {
  if (output.trim() === "") return;
  outputs.push({ message, line, output, at: Date.now() });
  if (outputs.length > OUTPUTS_KEPT) outputs.shift();
}

/** git's output behind a text shown to the user: the latest failure worded so, or quoting its line. */
function outputFor(shown: string): string {
  const now = Date.now();
  for (let i = outputs.length - 1; i >= 0; i--) {
    const o = outputs[i];
    if (now - o.at > OUTPUT_FRESH_MS) break;
    if (shown === o.message || (o.line !== null && shown.includes(o.line))) return o.output;
  }
  return "";
}

let counter = 0;

/** Keeps a failure shown to the user; answers its id. */
export function recordFailure(message: string): Failure {
  const failure: Failure = {
    id: `${Date.now().toString(36)}-${(counter++).toString(36)}`,
    date: new Date().toISOString(),
    message,
    output: outputFor(message),
    read: false,
  };
  useFailureStore.setState({ failures: [failure, ...useFailureStore.getState().failures].slice(0, FAILURE_LIMIT) });
  return failure;
}

/** git's output as a terminal left it: what a carriage return drew over is gone, and so are escapes. */
export function outputAsShown(output: string): string {
  // eslint-disable-next-line no-control-regex
  return output.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, "").replace(/[^\r\n]*\r(?!\n)/g, "").replace(/\r\n/g, "\n").trimEnd();
}

export function resetFailuresForTests(): void {
  outputs.length = 0;
  useFailureStore.setState({ failures: [], revealed: null });
}
