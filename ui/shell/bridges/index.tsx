// The interface side of the host's native services (menu, tray, telemetry, deep links, updates,
// the agent bridge), mounted once the boot has finished.
import { AgentApprovalDialog, useAgentBridge } from "../../agents";
import { useUiStore } from "../stores/ui";
import { useAtlassianReconnectAction } from "./atlassian";
import { DeepLinkHandler, listenForDeepLinks } from "./DeepLinkHandler";
import { useMenuBridge } from "./menu";
import { useTelemetryScreen, useUsageTelemetry } from "./telemetry";
import { useTrayBridge } from "./tray";

export { buildDeepLink, copyDeepLink, normalizeRemoteUrl, parseDeepLink, sameRemote, useLinkRemoteUrl } from "./deepLink";
export { registerAtlassianSignIn } from "./atlassian";

// Links handed over while the boot runs wait for the handler; see listenForDeepLinks.
listenForDeepLinks();

export function HostBridges() {
  useMenuBridge();
  useTrayBridge();
  useAtlassianReconnectAction();
  useAgentBridge();
  // The frame is only shown once the splash is done and the boot has finished.
  useUsageTelemetry(true, useTelemetryScreen());
  // A link waits while the workspace restores its tabs, so that opening it is not undone by them.
  const workspacePreparing = useUiStore((s) => s.workspacePreparing);
  return (
    <>
      <DeepLinkHandler ready={!workspacePreparing} />
      <AgentApprovalDialog />
    </>
  );
}
