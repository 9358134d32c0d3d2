// The interface's side of the agent bridge: what the server answered last, and the queue of changes
// waiting for the user's approval, shown one at a time.
import { create } from "zustand";
import { getCurrentWindow } from "../host/window";
import { invokeCommand } from "../shell/commands";
import { useSettingsStore } from "../shell/stores/settings";
import type { ApprovalRequest } from "./tools";

export type McpInfo = { port: number; token: string; url: string };
export type Approval = { id: number; request: ApprovalRequest; settle: (approved: boolean) => void };

export const useAgentBridgeStore = create<{ info: McpInfo | null; error: string | null }>()(() => ({ info: null, error: null }));
export const useAgentApprovalStore = create<{ current: Approval | null; queue: Approval[] }>()(() => ({ current: null, queue: [] }));

/**
 * How long a request may wait for the user. Below the bridge's own 300 s: once the agent has been
 * told that Dovrelan did not answer, an approval must no longer make the change, or an agent that
 * tries again would commit, push or log its time twice.
 */
export const APPROVAL_TIMEOUT_MS = 240_000;

let nextId = 0;

export function advanceApproval(): void {
  const { queue } = useAgentApprovalStore.getState();
  useAgentApprovalStore.setState({ current: queue[0] ?? null, queue: queue.slice(1) });
}

function expire(id: number): void {
  const { current, queue } = useAgentApprovalStore.getState();
  if (current?.id === id) {
    current.settle(false);
    advanceApproval();
    return;
  }
  const waiting = queue.find((a) => a.id === id);
  if (!waiting) return;
  waiting.settle(false);
  useAgentApprovalStore.setState({ queue: queue.filter((a) => a !== waiting) });
}

/** Declines every change waiting for the user, on screen or queued. */
export function declineAllApprovals(): void {
  const { current, queue } = useAgentApprovalStore.getState();
  useAgentApprovalStore.setState({ current: null, queue: [] });
  for (const approval of current ? [current, ...queue] : queue) approval.settle(false);
}

async function bringWindowForward(): Promise<void> {
  const win = getCurrentWindow();
  await win.show().catch(() => undefined);
  await win.unminimize().catch(() => undefined);
  await win.setFocus().catch(() => undefined);
}

/** Asks the user about one change; resolves true when approved in time. */
export function requestApproval(request: ApprovalRequest): Promise<boolean> {
  return new Promise((resolve) => {
    const id = ++nextId;
    let settled = false;
    const timer = setTimeout(() => expire(id), APPROVAL_TIMEOUT_MS);
    const approval: Approval = {
      id,
      request,
      settle: (approved) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve(approved);
      },
    };
    const { current, queue } = useAgentApprovalStore.getState();
    if (current) useAgentApprovalStore.setState({ queue: [...queue, approval] });
    else useAgentApprovalStore.setState({ current: approval });
    void bringWindowForward();
  });
}

export async function renewAgentToken(): Promise<McpInfo> {
  const info = await invokeCommand<McpInfo>("mcp_configure", { enabled: true, renewToken: true });
  useAgentBridgeStore.setState({ info, error: null });
  return info;
}

// An approval counts only under the right it was asked under: leaving "write" declines them all.
useSettingsStore.subscribe((s, before) => {
  if (before.mcpMode === "write" && s.mcpMode !== "write") declineAllApprovals();
});
