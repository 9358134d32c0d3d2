// The AI settings record (config key "ai"), its normalisation and the per-feature request
// configuration every AI request is built from.
import { useEffect, useState } from "react";
import { create } from "zustand";
import { t } from "../i18n";
import { configGet, configSet } from "../shell/persist";
import {
  deleteStoredAiKey,
  loadStoredAiKey,
  readKeyBindings,
  storeAiKey,
  writeKeyBindings,
  type AiKeyBindings,
} from "./keyStore";
import {
  AI_FEATURES,
  AI_PUBLIC_BASES,
  normalizeProvider,
  providerById,
  THINKING_LEVELS,
  type AiFeatureId,
  type AiProviderId,
  type ThinkingLevel,
} from "./providers";

export const AI_CONFIG_KEY = "ai";

export type AiFeatureSettings = { model: string; customInstructions: string; thinkingLevel: ThinkingLevel };

export type AiSettings = {
  version: 2;
  enabled: boolean;
  useOwnApiKey: boolean;
  provider: AiProviderId;
  endpointUrl: string;
  apiKey: string;
  maxInputTokens: number;
  requestTimeoutMinutes: number;
  maxChunksPerRun: number;
  globalInstructions: string;
  features: Record<AiFeatureId, AiFeatureSettings>;
  [other: string]: unknown;
};

export type AiRequestConfig = {
  provider: AiProviderId | "none";
  apiKey: string;
  model: string;
  baseUrl?: string;
  maxInputTokens: number;
  requestTimeoutMs: number;
  systemInstructions?: string;
  thinkingLevel: ThinkingLevel;
};

const DEFAULT_MAX_INPUT_TOKENS = 128_000;
const DEFAULT_TIMEOUT_MINUTES = 15;
const DEFAULT_MAX_CHUNKS = 20;

const text = (value: unknown): string => (typeof value === "string" ? value : value == null ? "" : String(value));
const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value);

export function normalizeThinkingLevel(value: unknown): ThinkingLevel {
  return THINKING_LEVELS.find((l) => l.value === value)?.value ?? "off";
}

export function thinkingLevelLabel(value: unknown): string {
  return t(`services.ai.thinking.${normalizeThinkingLevel(value)}.label`);
}

const emptyFeature = (): AiFeatureSettings => ({ model: "", customInstructions: "", thinkingLevel: "off" });

function defaultFeatures(): Record<AiFeatureId, AiFeatureSettings> {
  return Object.fromEntries(AI_FEATURES.map((f) => [f.id, emptyFeature()])) as Record<AiFeatureId, AiFeatureSettings>;
}

export function defaultAiSettings(): AiSettings {
  return {
    version: 2,
    enabled: false,
    useOwnApiKey: true,
    provider: "openai",
    endpointUrl: normalizeEndpoint(AI_PUBLIC_BASES.openai),
    apiKey: "",
    maxInputTokens: DEFAULT_MAX_INPUT_TOKENS,
    requestTimeoutMinutes: DEFAULT_TIMEOUT_MINUTES,
    maxChunksPerRun: DEFAULT_MAX_CHUNKS,
    globalInstructions: "",
    features: defaultFeatures(),
  };
}

export function normalizeMaxInputTokens(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : DEFAULT_MAX_INPUT_TOKENS;
}

const atLeastOne = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) && value >= 1 ? Math.floor(value) : fallback;

function endpointFor(provider: AiProviderId, stored: unknown): string {
  const typed = text(stored);
  return normalizeEndpoint(typed.trim() ? typed : (providerById(provider)?.defaultEndpoint() ?? ""));
}

function normalizeCurrent(value: Record<string, unknown>): AiSettings {
  const provider = normalizeProvider(value.provider);
  const storedFeatures = isRecord(value.features) ? value.features : {};
  const features = defaultFeatures();
  for (const { id } of AI_FEATURES) {
    const entry = storedFeatures[id];
    if (!isRecord(entry)) continue;
    features[id] = {
      model: text(entry.model),
      customInstructions: text(entry.customInstructions),
      thinkingLevel: normalizeThinkingLevel(entry.thinkingLevel),
    };
  }
  return {
    ...value,
    version: 2,
    enabled: value.enabled === true,
    useOwnApiKey: value.useOwnApiKey === undefined ? true : value.useOwnApiKey === true,
    provider,
    endpointUrl: endpointFor(provider, value.endpointUrl),
    apiKey: text(value.apiKey),
    maxInputTokens: normalizeMaxInputTokens(value.maxInputTokens),
    requestTimeoutMinutes: atLeastOne(value.requestTimeoutMinutes, DEFAULT_TIMEOUT_MINUTES),
    maxChunksPerRun: atLeastOne(value.maxChunksPerRun, DEFAULT_MAX_CHUNKS),
    globalInstructions: text(value.globalInstructions),
    features,
  };
}

function normalizeLegacy(value: Record<string, unknown>): AiSettings {
  if (value.provider === "none") return defaultAiSettings();
  const settings = defaultAiSettings();
  const provider = normalizeProvider(value.provider);
  settings.enabled = !!value.provider;
  settings.provider = provider;
  settings.endpointUrl = endpointFor(provider, value.baseUrl);
  settings.apiKey = text(value.apiKey);
  settings.features.commitMessage = {
    model: text(value.model),
    customInstructions: text(value.systemInstructions),
    thinkingLevel: "off",
  };
  return settings;
}

/** Any stored value to a full record: a non-object gives the defaults, an old shape is converted. */
export function normalizeAiSettings(value: unknown): AiSettings {
  if (!isRecord(value)) return defaultAiSettings();
  return value.version === 2 ? normalizeCurrent(value) : normalizeLegacy(value);
}

async function readStoredRecord(): Promise<unknown> {
  try {
    return await configGet(AI_CONFIG_KEY);
  } catch {
    // An unreadable configuration counts as no record.
    return null;
  }
}

/**
 * Where each provider's stored key was entered for. Older versions kept one key, under OpenAI's id,
 * saved together with the record beside it: that key belongs to the record's provider and address,
 * and is copied to that provider's own id the first time this is read. The copy leaves OpenAI's id
 * unbound, so it is never sent to OpenAI; running it twice gives the same result.
 */
async function adoptSingleKey(): Promise<AiKeyBindings> {
  const bindings: AiKeyBindings = {};
  const single = await loadStoredAiKey("openai");
  if (single) {
    const owner = normalizeAiSettings(await readStoredRecord());
    if (owner.provider !== "openai") await storeAiKey(owner.provider, single);
    bindings[owner.provider] = keyTarget(owner);
  }
  await writeKeyBindings(bindings);
  return bindings;
}

let adopting: Promise<AiKeyBindings> | null = null;

async function keyBindings(): Promise<AiKeyBindings> {
  const stored = await readKeyBindings();
  if (stored) return stored;
  adopting ??= adoptSingleKey().finally(() => {
    adopting = null;
  });
  return adopting;
}

/** The stored key of the record's provider, when it was entered for the address requests go to now. */
export async function loadProviderKey(settings: Pick<AiSettings, "provider" | "endpointUrl">): Promise<string> {
  const provider = normalizeProvider(settings.provider);
  try {
    if ((await keyBindings())[provider] !== keyTarget({ provider, endpointUrl: text(settings.endpointUrl) })) return "";
  } catch {
    // Bindings that cannot be read or written bind nothing.
    return "";
  }
  return loadStoredAiKey(provider);
}

export async function loadAiSettings(): Promise<AiSettings> {
  const stored = await readStoredRecord();
  const settings = normalizeAiSettings(stored);
  settings.apiKey = settings.apiKey.trim();
  if (settings.apiKey) {
    // A key written into the record (older versions did) moves into the key store and out of the
    // file; should the store refuse, the key stays usable for this session and the record is left.
    try {
      await saveAiSettings(settings);
    } catch {
      return settings;
    }
  }
  if (!settings.apiKey.trim()) {
    const key = await loadProviderKey(settings);
    settings.apiKey = key;
    if (stored === null && key) settings.enabled = true;
  }
  return settings;
}

/** Stores the record and its key as the key of the record's provider, for the record's address. */
export async function saveAiSettings(settings: AiSettings): Promise<void> {
  const normalized = normalizeAiSettings(settings);
  const bindings = await keyBindings();
  await configSet(AI_CONFIG_KEY, { ...normalized, apiKey: "" });
  useSubjectLimitStore.setState({ limit: subjectLimitOf(normalized), read: true });
  const provider = normalized.provider;
  const { [provider]: previous, ...others } = bindings;
  const key = normalized.apiKey.trim();
  if (!key) {
    await deleteStoredAiKey(provider);
    await writeKeyBindings(others);
    return;
  }
  const target = keyTarget(normalized);
  // Unbound while it is replaced: a key that fails to store leaves no older key bound to this address.
  if (previous !== undefined && previous !== target) await writeKeyBindings(others);
  await storeAiKey(provider, key);
  if (previous !== target) await writeKeyBindings({ ...others, [provider]: target });
}

// ---- endpoints ----

const SCHEME = /^https?:\/\//i;

/** The host part of an endpoint text, without scheme, path and port. */
export function endpointHost(value: string): string {
  let rest = value.trim().replace(SCHEME, "");
  const slash = rest.indexOf("/");
  if (slash >= 0) rest = rest.slice(0, slash);
  const port = /:\d+$/.exec(rest);
  if (port && port.index > 0) rest = rest.slice(0, port.index);
  rest = rest.trim();
  return rest.toLowerCase() === "localhost" ? "localhost" : rest;
}

export function isLocalHost(host: string): boolean {
  const h = host.trim().toLowerCase();
  if (!h) return false;
  if (h === "localhost" || h === "127.0.0.1" || h === "::1" || h.endsWith(".local")) return true;
  const ipv4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (!ipv4) return false;
  const [a, b, c, d] = ipv4.slice(1).map(Number);
  if ([a, b, c, d].some((n) => n > 255)) return false;
  return a === 10 || a === 127 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31) || (a === 169 && b === 254);
}

/** The typed scheme is kept; a text without one gets http for local hosts and https otherwise. */
export function normalizeEndpoint(value: string): string {
  const trimmed = value.trim().replace(/\/+$/, "");
  if (!trimmed) return "";
  if (SCHEME.test(trimmed)) return trimmed;
  return `${isLocalHost(endpointHost(trimmed)) ? "http" : "https"}://${trimmed}`;
}

/** Where a provider's key is sent: Anthropic's fixed base whatever the endpoint, else the base URL. */
export function keyTarget(settings: Pick<AiSettings, "provider" | "endpointUrl">): string {
  return settings.provider === "anthropic" ? AI_PUBLIC_BASES.anthropic : requestBaseUrl(settings);
}

/** The base URL requests go to; empty only for a custom provider with no endpoint. */
export function requestBaseUrl(settings: Pick<AiSettings, "provider" | "endpointUrl">): string {
  const fallback = providerById(settings.provider)?.defaultEndpoint() ?? "";
  const typed = settings.endpointUrl.trim() ? settings.endpointUrl : fallback;
  return normalizeEndpoint(typed) || normalizeEndpoint(fallback);
}

// ---- request configuration ----

export function resolveAiRequestConfig(settings: AiSettings, featureId: AiFeatureId): AiRequestConfig {
  const maxInputTokens = normalizeMaxInputTokens(settings.maxInputTokens);
  const requestTimeoutMs = atLeastOne(settings.requestTimeoutMinutes, DEFAULT_TIMEOUT_MINUTES) * 60_000;
  if (!settings.enabled) return { provider: "none", apiKey: "", model: "", maxInputTokens, requestTimeoutMs, thinkingLevel: "off" };
  const provider = normalizeProvider(settings.provider);
  const entry = settings.features?.[featureId] ?? emptyFeature();
  let apiKey = text(settings.apiKey).trim();
  if (provider === "lmstudio" && !apiKey) apiKey = "lm-studio";
  const model = text(entry.model).trim() || (providerById(provider)?.defaultModel ?? "");
  const global = text(settings.globalInstructions).trim();
  const own = text(entry.customInstructions).trim();
  const systemInstructions =
    global && own
      ? `Global instructions:\n${global}\n\nFeature-specific instructions:\n${own}`
      : global || own || undefined;
  return {
    provider,
    apiKey,
    model,
    baseUrl: requestBaseUrl({ provider, endpointUrl: text(settings.endpointUrl) }),
    maxInputTokens,
    requestTimeoutMs,
    ...(systemInstructions ? { systemInstructions } : {}),
    thinkingLevel: normalizeThinkingLevel(entry.thinkingLevel),
  };
}

export async function isAiReady(): Promise<boolean> {
  let settings: AiSettings;
  try {
    settings = await loadAiSettings();
  } catch {
    return false;
  }
  if (!settings.enabled) return false;
  if (settings.apiKey.trim() || !providerById(settings.provider)?.needsApiKey) return true;
  return !!(await loadProviderKey(settings));
}

/** Null while the settings load, then whether AI is switched on. */
export function useAiEnabled(): boolean | null {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    loadAiSettings().then(
      (s) => live && setEnabled(s.enabled),
      () => live && setEnabled(false),
    );
    return () => {
      live = false;
    };
  }, []);
  return enabled;
}

export function commitSubjectLimit(provider: string): number {
  return providerById(provider)?.commitSubjectMaxLength ?? 256;
}

/** The commit summary's hard maximum under these settings: the provider's with AI on, else 256. */
export const subjectLimitOf = (settings: Pick<AiSettings, "enabled" | "provider">): number =>
  commitSubjectLimit(settings.enabled ? settings.provider : "none");

// The summary's maximum as one value for the whole interface: read once, then changed only by a save
// of the AI settings. Read again on every mount of the commit panel, it followed whatever the
// settings said at that moment, so the same repository showed 256 and later 512.
const useSubjectLimitStore = create<{ limit: number; read: boolean }>(() => ({ limit: commitSubjectLimit("none"), read: false }));
let subjectLimitReading: Promise<void> | null = null;

/** The summary's hard maximum, 256 until the AI settings have been read once. */
export function useCommitSubjectLimit(): number {
  const limit = useSubjectLimitStore((s) => s.limit);
  useEffect(() => {
    if (useSubjectLimitStore.getState().read || subjectLimitReading) return;
    subjectLimitReading = loadAiSettings()
      .then(
        (s) => {
          // A save that came first already holds the newer value.
          if (!useSubjectLimitStore.getState().read) useSubjectLimitStore.setState({ limit: subjectLimitOf(s), read: true });
        },
        // Unreadable settings leave 256 and are read again at the next mount.
        () => undefined,
      )
      .finally(() => {
        subjectLimitReading = null;
      });
  }, []);
  return limit;
}

/** For tests that write the settings record directly: the next mount reads it again. */
export function forgetCommitSubjectLimit(): void {
  useSubjectLimitStore.setState({ limit: commitSubjectLimit("none"), read: false });
  subjectLimitReading = null;
}

export function providerLabel(provider: string): string {
  const p = providerById(provider);
  if (!p) return provider;
  return p.labelKey ? t(p.labelKey) : p.label;
}

export const featureLabel = (featureId: AiFeatureId): string => t(`services.ai.feature.${featureId}.label`);

// ---- reasoning models ----

function modelName(model: string): string {
  const slash = model.lastIndexOf("/");
  const name = slash >= 0 && slash < model.length - 1 ? model.slice(slash + 1) : model;
  return name.trim().toLowerCase();
}

const OTHER_REASONING = ["think", "reason", "r1", "qwq", "qwen3", "gpt-oss", "deepseek-r", "o1", "o3", "o4", "gpt-5", "ornith", "magistral", "nemotron"];

export function isReasoningModel(model: string, provider: string): boolean {
  const name = modelName(model ?? "");
  if (!name) return false;
  switch (provider) {
    case "openai":
      return /^o[134](-|$)/.test(name) || name.includes("gpt-5") || name.includes("reasoning");
    case "anthropic":
      return /claude-(sonnet|opus|haiku)-[34]/.test(name) || name.includes("claude-4") || name.includes("thinking");
    case "deepseek":
      return true;
    default:
      return OTHER_REASONING.some((word) => name.includes(word));
  }
}

export function showsThinkingControl(model: string, provider: string): boolean {
  if (!model?.trim()) return false;
  return isReasoningModel(model, provider) || ["custom", "lmstudio", "ollama", "ollamaCloud"].includes(provider);
}

export function thinkingControlLabel(provider: string): string {
  if (provider === "anthropic") return t("services.ai.thinking.control.anthropic");
  if (provider === "openai") return t("services.ai.thinking.control.openai");
  return t("services.ai.thinking.control.other");
}

export const thinkingModeWord = (provider: string): string => (provider === "anthropic" ? "thinking" : "reasoning");

/** The body keys a request adds for its thinking level, and its output-token cap. */
export function thinkingParams(provider: string, model: string, level: ThinkingLevel): { keys: Record<string, unknown>; outputCap: number } {
  const info = THINKING_LEVELS.find((l) => l.value === level) ?? THINKING_LEVELS[0];
  let outputCap = info.outputCap;
  let keys: Record<string, unknown> = {};
  if (provider === "deepseek") {
    keys = level === "off" ? { thinking: { type: "disabled" } } : { thinking: { type: "enabled" }, reasoning_effort: level === "xhigh" ? "max" : level };
  } else if (level !== "off" && isReasoningModel(model, provider)) {
    if (provider === "anthropic") {
      const budget = info.anthropicBudget ?? 0;
      keys = { thinking: { type: "enabled", budget_tokens: budget } };
      outputCap = Math.max(outputCap, budget + 4096);
    } else if (provider === "openai" || provider === "lmstudio" || provider === "custom") {
      keys = { reasoning_effort: level === "xhigh" ? "high" : level };
    } else if (provider === "ollama" || provider === "ollamaCloud") {
      keys = { think: level === "xhigh" ? "high" : level };
    }
  }
  return { keys, outputCap };
}
