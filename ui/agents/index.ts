// Importing this module gives the settings its "AI agents" page; the bridge handler and the
// approval dialog are mounted by the host bridges.
import { registerSettingsPage } from "../shell/layout/registry";
import { AgentsSettingsPage } from "./AgentsPage";
import "./agents.css";

registerSettingsPage("agents", AgentsSettingsPage);

export { AgentApprovalDialog } from "./ApprovalDialog";
export { useAgentBridge } from "./bridge";
export { registerAgentServices, type AgentServices } from "./services";
