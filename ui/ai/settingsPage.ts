// The AI settings page's rules that need no screen: the status line, provider and endpoint edits,
// the model list and its filter.
import { t } from "../i18n";
import { PLACEHOLDER_MODEL, providerById, type AiProviderId } from "./providers";
import { keyTarget, normalizeEndpoint, providerLabel, showsThinkingControl, type AiFeatureSettings, type AiSettings } from "./settings";

export type TestState = "idle" | "testing" | "ok" | "error";
export type TestStatus = { state: TestState; message: string };
export type StatusTone = "disabled" | "testing" | "error" | "ok" | "idle";

export const IDLE_STATUS: TestStatus = { state: "idle", message: "" };

export function statusLine(settings: AiSettings, status: TestStatus): { tone: StatusTone; text: string } {
  const provider = providerLabel(settings.provider);
  if (!settings.enabled) return { tone: "disabled", text: t("settings.ai.status.disabled") };
  if (status.state === "testing") return { tone: "testing", text: t("settings.ai.status.testing") };
  if (status.state === "error") return { tone: "error", text: status.message || t("settings.ai.status.failed") };
  if (status.state === "ok") {
    const model = settings.features.commitMessage.model.trim() || (providerById(settings.provider)?.defaultModel ?? "");
    return { tone: "ok", text: t("settings.ai.status.connected", { provider, model }) };
  }
  return { tone: "idle", text: t("settings.ai.status.notTested", { provider }) };
}

/**
 * A typed endpoint stays unless it is blank or still the previous provider's default. The key stays
 * behind: each provider has its own (the page then offers the new provider's stored one).
 */
export function withProvider(settings: AiSettings, provider: AiProviderId): AiSettings {
  const previousDefault = normalizeEndpoint(providerById(settings.provider)?.defaultEndpoint() ?? "");
  const typed = settings.endpointUrl.trim();
  const keepTyped = typed !== "" && normalizeEndpoint(typed) !== previousDefault;
  const endpointUrl = normalizeEndpoint(keepTyped ? typed : (providerById(provider)?.defaultEndpoint() ?? ""));
  return { ...settings, provider, endpointUrl, apiKey: "", useOwnApiKey: true };
}

/** The provider and address a key is entered for, as the address is compared (normalised). */
export function keyIdentity(settings: Pick<AiSettings, "provider" | "endpointUrl">): string {
  return `${settings.provider}\0${keyTarget(settings)}`;
}

/**
 * The record after an endpoint edit. A key typed or loaded for another address leaves the field, so
 * that it is asked for again before anything is sent to the new one.
 */
export function withEndpoint(settings: AiSettings, endpointUrl: string, keyFor: string): AiSettings {
  const next = { ...settings, endpointUrl };
  return next.apiKey && keyIdentity(next) !== keyFor ? { ...next, apiKey: "" } : next;
}

/**
 * The endpoint while it is typed: a text that already shows its shape (a scheme, a path or a port)
 * gets its scheme at once, a bare host name only when the field is left. Trailing slashes and a
 * scheme still being typed stay as they are, or the next key would land in a rewritten text.
 */
export function typedEndpoint(value: string): string {
  const trimmed = value.trim();
  if (!trimmed) return "";
  if (/^[a-z][a-z0-9+.-]*:\/*$/i.test(trimmed)) return value;
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) && !trimmed.includes("/") && !/:\d/.test(trimmed)) return value;
  const slashes = /\/+$/.exec(trimmed)?.[0] ?? "";
  return normalizeEndpoint(trimmed) + slashes;
}

/** What a connection was tested with: a change of any of these makes the last result stale. */
export function connectionKey(settings: Pick<AiSettings, "provider" | "endpointUrl" | "apiKey">): string {
  return [settings.provider, normalizeEndpoint(settings.endpointUrl), settings.apiKey.trim()].join("\0");
}

/** The known models, with the current one first when it is set and not among them. */
export function modelOptions(models: readonly string[], current: string): string[] {
  const model = shownModel(current).trim();
  return model && !models.includes(model) ? [model, ...models] : [...models];
}

/** Entries of the model picker: "" stands for the provider's default and is offered only unfiltered. */
export function filterModels(models: readonly string[], filter: string): string[] {
  const terms = filter.toLowerCase().split(/\s+/).filter(Boolean);
  if (terms.length === 0) return ["", ...models];
  return models.filter((m) => terms.every((term) => m.toLowerCase().includes(term)));
}

/** A feature's entry with a new model: a model without a thinking control cannot keep a level. */
export function withModel(entry: AiFeatureSettings, model: string, provider: string): AiFeatureSettings {
  const keepsLevel = model.trim() !== "" && showsThinkingControl(model.trim(), provider);
  return { ...entry, model, thinkingLevel: keepsLevel ? entry.thinkingLevel : "off" };
}

/** `code` and **bold** pieces of a note, in order. */
export function noteParts(text: string): { kind: "text" | "code" | "bold"; text: string }[] {
  const parts: { kind: "text" | "code" | "bold"; text: string }[] = [];
  const pattern = /`([^`]+)`|\*\*([^*]+)\*\*/g;
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index > at) parts.push({ kind: "text", text: text.slice(at, m.index) });
    parts.push(m[1] !== undefined ? { kind: "code", text: m[1] } : { kind: "bold", text: m[2] });
    at = m.index + m[0].length;
  }
  if (at < text.length) parts.push({ kind: "text", text: text.slice(at) });
  return parts;
}

/** The model a provider's entry names, as the user sees it: a stand-in that names none shows empty. */
export function shownModel(model: string): string {
  return model === PLACEHOLDER_MODEL ? "" : model;
}
