// The agent bridge handler: keeps the backend's server in step with the access mode and answers
// each forwarded request through the tool registry. Runs only inside the desktop host.
import { useEffect } from "react";
import { accountHasToken, usePlatformStore } from "../hosting/accounts";
import { listen } from "../host/event";
import { invokeCommand } from "../shell/commands";
import { isInsideHost } from "../shell/persist";
import { useSettingsStore, type McpMode } from "../shell/stores/settings";
import { useProfileStore } from "../workspace/profiles";
import { useRecentReposStore, useTabStore } from "../workspace/tabStore";
import { agentService } from "./services";
import { requestApproval, useAgentBridgeStore, type McpInfo } from "./stores";
import { callTool, listToolsResult, type AgentContext, type InterfaceAnswer, type ToolArgs } from "./tools";

type McpRequest = { id: number; method: string; params: unknown };

const errorText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The active profile's view of the world, read when a request arrives. */
export async function agentContext(): Promise<AgentContext> {
  const { profiles, activeProfileId } = useProfileStore.getState();
  const profileId = activeProfileId || "default";
  return {
    profileId,
    profileName: profiles.find((p) => p.id === profileId)?.name ?? "",
    sites: await agentService("jiraSites")(profileId),
    accounts: usePlatformStore.getState().accounts.filter((a) => a.profileId === profileId && accountHasToken(a)),
    tabs: useTabStore.getState().tabs.map((tab) => ({ path: tab.path, name: tab.name, repoId: tab.repo_id, tabId: tab.id })),
    recent: useRecentReposStore.getState().recentRepos.map((r) => ({ path: r.path, name: r.name, isMissing: r.isMissing })),
  };
}

const currentMode = (): McpMode => useSettingsStore.getState().mcpMode;

export async function answerAgentRequest({ method, params }: Omit<McpRequest, "id">): Promise<InterfaceAnswer> {
  // The mode in force now, not the one the listener was started under.
  const mode = currentMode();
  try {
    if (method === "tools/list") return { result: listToolsResult(mode) };
    const p = isRecord(params) ? params : {};
    const name = typeof p.name === "string" ? p.name : "";
    const args: ToolArgs = isRecord(p.arguments) ? p.arguments : {};
    return await callTool(mode, await agentContext(), name, args, requestApproval, currentMode);
  } catch (e) {
    return { error: errorText(e) };
  }
}

export function useAgentBridge(): void {
  const mode = useSettingsStore((s) => s.mcpMode);
  useEffect(() => {
    if (!isInsideHost()) return;
    let undone = false;
    invokeCommand<McpInfo | null>("mcp_configure", { enabled: mode !== "off" }).then(
      (info) => !undone && useAgentBridgeStore.setState({ info, error: null }),
      (e) => !undone && useAgentBridgeStore.setState({ info: null, error: errorText(e) }),
    );
    if (mode === "off") {
      return () => {
        undone = true;
      };
    }
    let stop: (() => void) | null = null;
    listen<McpRequest>("mcp-request", ({ payload }) => {
      void answerAgentRequest(payload).then((result) =>
        invokeCommand("mcp_reply", { id: payload.id, result }).catch(() => undefined),
      );
    }).then(
      (unlisten) => {
        if (undone) return unlisten();
        stop = unlisten;
        void invokeCommand("mcp_window_ready", { ready: true }).catch(() => undefined);
      },
      () => undefined,
    );
    return () => {
      undone = true;
      stop?.();
      void invokeCommand("mcp_window_ready", { ready: false }).catch(() => undefined);
    };
  }, [mode]);
}
