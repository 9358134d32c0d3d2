// Settings → AI agents: the access mode, what an agent needs to connect, and a new key.
import { Copy, KeyRound } from "lucide-react";
import { translateBackendMessage, useTranslations } from "../i18n";
import { Row } from "../shell/settings/SettingsFrame";
import { useSettingsStore, type McpMode } from "../shell/stores/settings";
import { toast } from "../shell/toast";
import { renewAgentToken, useAgentBridgeStore } from "./stores";
import { agentTools } from "./tools";

const MODES: McpMode[] = ["off", "read", "write"];

export function claudeCodeLine(url: string, token: string): string {
  return `claude mcp add --transport http dovrelan ${url} --header "Authorization: Bearer ${token}"`;
}

export function mcpConfiguration(url: string, token: string): string {
  return JSON.stringify({ mcpServers: { dovrelan: { type: "http", url, headers: { Authorization: `Bearer ${token}` } } } }, null, 2);
}

/** The text as shown: every occurrence of the token cut to its first six characters. */
export function maskToken(text: string, token: string): string {
  return token === "" ? text : text.split(token).join(`${token.slice(0, 6)}…`);
}

export function AgentsSettingsPage() {
  const { t } = useTranslations();
  const mode = useSettingsStore((s) => s.mcpMode);
  const info = useAgentBridgeStore((s) => s.info);
  const error = useAgentBridgeStore((s) => s.error);
  const labels = (write: boolean) =>
    agentTools
      .filter((tool) => tool.write === write)
      .map((tool) => t(`settings.agents.tool.${tool.name}`))
      .join(", ");

  const renew = () =>
    renewAgentToken().then(
      () => toast.success(t("settings.agents.renewed")),
      (e: unknown) => toast.error(e instanceof Error ? e.message : String(e)),
    );

  return (
    <div className="agents-settings" data-testid="agents-settings">
      <h1 className="settings-page-title">{t("settings.agents.title")}</h1>
      <p className="settings-row-hint">{t("settings.agents.desc")}</p>
      <Row label={t("settings.agents.access")} hint={t("settings.agents.accessHint")}>
        <select value={mode} data-testid="agents-mode" onChange={(e) => useSettingsStore.getState().setMcpMode(e.target.value as McpMode)}>
          {MODES.map((m) => (
            <option key={m} value={m}>
              {t(`settings.agents.mode.${m}`)}
            </option>
          ))}
        </select>
      </Row>
      {mode !== "off" && error && <p className="agents-error">{translateBackendMessage(error)}</p>}
      {mode !== "off" && info && (
        <section className="agents-connect">
          <h2 className="agents-heading">{t("settings.agents.connect")}</h2>
          <p className="settings-row-hint">{t("settings.agents.connectHint")}</p>
          <Snippet label={t("settings.agents.claudeCode")} text={claudeCodeLine(info.url, info.token)} token={info.token} />
          <Snippet label={t("settings.agents.otherAgents")} text={mcpConfiguration(info.url, info.token)} token={info.token} />
          <Row label={t("settings.agents.token")} hint={t("settings.agents.tokenHint")}>
            <button type="button" className="btn" data-testid="agents-renew" onClick={() => void renew()}>
              <KeyRound size={13} aria-hidden="true" /> {t("settings.agents.renew")}
            </button>
          </Row>
        </section>
      )}
      <h2 className="agents-heading">{t("settings.agents.tools")}</h2>
      <p className="agents-tools">{t("settings.agents.readTools", { list: labels(false) })}</p>
      <p className="agents-tools">{t("settings.agents.writeTools", { list: labels(true) })}</p>
      <p className="settings-row-hint">{t("settings.agents.safety")}</p>
    </div>
  );
}

function Snippet({ label, text, token }: { label: string; text: string; token: string }) {
  const { t } = useTranslations();
  const copy = () =>
    navigator.clipboard.writeText(text).then(
      () => toast.success(t("settings.agents.copied")),
      // A refused clipboard write says nothing: the text stays on screen to copy by hand.
      () => undefined,
    );
  return (
    <div className="agents-snippet">
      <div className="agents-snippet-head">
        <span>{label}</span>
        <button type="button" className="btn small" onClick={() => void copy()}>
          <Copy size={12} aria-hidden="true" /> {t("settings.agents.copy")}
        </button>
      </div>
      <pre className="agents-snippet-body">{maskToken(text, token)}</pre>
    </div>
  );
}
