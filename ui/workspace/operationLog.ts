// Which labelled operations are running (for the status bar) and a short activity log.
import { create } from "zustand";
import { t } from "../i18n";

export const OPERATION_LOG_LIMIT = 50;

export type LogEntry = { time: number; message: string };

type OperationLogState = {
  depth: number;
  operationStack: string[];
  current: string | null;
  log: LogEntry[];
  begin: (label: string) => void;
  end: (label?: string) => void;
  clearLog: () => void;
};

const lastEntries = (log: LogEntry[]) => log.slice(-OPERATION_LOG_LIMIT);

export const useOperationLogStore = create<OperationLogState>()((set, get) => ({
  depth: 0,
  operationStack: [],
  current: null,
  log: [],
  begin: (label) => {
    const operationStack = [...get().operationStack, label];
    set({
      depth: operationStack.length,
      operationStack,
      current: label,
      log: lastEntries([...get().log, { time: Date.now(), message: label }]),
    });
  },
  end: (label) => {
    const operationStack = get().operationStack.slice(0, -1);
    let log = get().log;
    if (label && operationStack.length === 0) log = [...log, { time: Date.now(), message: t("utils.operation.done", { label }) }];
    set({
      depth: operationStack.length,
      operationStack,
      current: operationStack[operationStack.length - 1] ?? null,
      log: lastEntries(log),
    });
  },
  clearLog: () => set({ log: [] }),
}));

export async function withOperation<T>(label: string, fn: () => Promise<T>): Promise<T> {
  const store = useOperationLogStore.getState();
  store.begin(label);
  try {
    return await fn();
  } finally {
    useOperationLogStore.getState().end(label);
  }
}
