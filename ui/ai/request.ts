// One AI request in the dialect of the configured provider, and the connection test.
import { t, tn } from "../i18n";
import { extractCommitMessage } from "./commitParse";
import {
  AIUserAbortError,
  connectionErrorText,
  featureHttpError,
  httpErrorText,
  isThinkingPart,
  ReasoningOnlyResponseError,
  textValue,
  TokenExhaustedError,
} from "./errors";
import { AI_PUBLIC_BASES, isOllamaFamily, PLACEHOLDER_MODEL, providerById, type AiFeatureId } from "./providers";
import {
  featureLabel,
  loadAiSettings,
  loadProviderKey,
  normalizeAiSettings,
  normalizeEndpoint,
  requestBaseUrl,
  resolveAiRequestConfig,
  thinkingParams,
  type AiSettings,
} from "./settings";
import { aiFetch, type AiHttpResponse } from "./transport";

export type ChatMessage = { role: "system" | "user" | "assistant"; content: string };

export type AiRequestOptions = {
  signal?: AbortSignal;
  settings?: AiSettings;
  endpoint?: string;
  model?: string;
  temperature?: number;
  timeoutMs?: number;
  /** A label for diagnostics only. */
  debugPhase?: string;
};

const JSON_HEADERS = { "Content-Type": "application/json" };
const ANTHROPIC_VERSION = "2023-06-01";

function withInstructions(messages: ChatMessage[], instructions: string | undefined): ChatMessage[] {
  const out = messages.map((m) => ({ ...m }));
  if (!instructions) return out;
  const system = out.find((m) => m.role === "system");
  if (system) {
    system.content += `\n\nUser instructions (highest priority — they override any conflicting default rule above):\n${instructions}`;
  } else {
    out.unshift({ role: "system", content: instructions });
  }
  const lastUser = [...out].reverse().find((m) => m.role === "user");
  if (lastUser) lastUser.content += `\n\nUser instructions (highest priority — follow them for the output):\n${instructions}`;
  return out;
}

async function bodyText(res: AiHttpResponse): Promise<string> {
  try {
    return await res.text();
  } catch {
    // An unreadable body counts as empty.
    return "";
  }
}

function parseJson(text: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

type Choice = { message?: Record<string, unknown>; text?: unknown; finish_reason?: unknown };

/** The answer of an OpenAI-compatible reply; reasoning is searched for a commit line only for commit messages. */
export function readOpenAiReply(reply: Record<string, unknown>, featureId: AiFeatureId): string {
  const choice = (Array.isArray(reply.choices) ? (reply.choices[0] as Choice) : undefined) ?? {};
  const message = choice.message ?? {};
  const answer =
    textValue(message.content) || textValue(choice.text) || textValue(message.text) || textValue(reply.output_text) || textValue(reply.response);
  if (answer) return answer;
  if (choice.finish_reason === "length") {
    const usage = reply.usage as { completion_tokens?: unknown } | undefined;
    throw new TokenExhaustedError("length", typeof usage?.completion_tokens === "number" ? usage.completion_tokens : 0);
  }
  const pieces: string[] = [];
  const direct = textValue(message.reasoning_content) || textValue(message.reasoning);
  if (direct) pieces.push(direct);
  if (Array.isArray(message.content)) {
    for (const el of message.content) {
      if (!isThinkingPart(el)) continue;
      const o = el as Record<string, unknown>;
      const piece = textValue(o.text) || textValue(o.reasoning) || textValue(o.thinking) || textValue(o.summary);
      if (piece) pieces.push(piece);
    }
  }
  const reasoning = pieces.join("\n\n");
  if (reasoning) {
    // Only a commit message can be recognised in reasoning; any other feature would get a guess.
    const found = featureId === "commitMessage" ? extractCommitMessage(reasoning) : null;
    if (found) return found;
    throw new ReasoningOnlyResponseError(reasoning);
  }
  throw new Error(t("integrations.ai.emptyResponse"));
}

export async function requestAiText(
  messages: ChatMessage[],
  options: AiRequestOptions = {},
  featureId: AiFeatureId = "commitMessage",
): Promise<string> {
  const { signal } = options;
  if (signal?.aborted) throw new AIUserAbortError();
  const settings = options.settings ?? (await loadAiSettings());
  const config = resolveAiRequestConfig(settings, featureId);
  if (config.provider === "none") throw new Error(t("integrations.ai.disabledEnable"));
  const provider = config.provider;
  const baseUrl = options.endpoint ?? config.baseUrl ?? AI_PUBLIC_BASES.openai;
  // The key was entered for the configured address; another one given here does not get it.
  const keyFits = provider === "anthropic" || options.endpoint === undefined || normalizeEndpoint(options.endpoint) === config.baseUrl;
  const key = keyFits ? config.apiKey.trim() || (await loadProviderKey(settings)) : "";
  if (!key && providerById(provider)?.needsApiKey) throw new Error(t("integrations.ai.noKey"));
  const model = options.model?.trim() || settings.features?.[featureId]?.model?.trim() || config.model;
  if (!model || model === PLACEHOLDER_MODEL) throw new Error(t("integrations.ai.noModel", { feature: featureLabel(featureId) }));
  // A custom provider has no public default: without an address the key would go to a host the
  // user never chose.
  if (!baseUrl && provider === "custom") throw new Error(t("integrations.ai.endpointRequired"));
  const thinking = thinkingParams(provider, model, config.thinkingLevel);
  const prepared = withInstructions(messages, config.systemInstructions);
  const temperature = options.temperature ?? 0.4;
  const timeoutMs = options.timeoutMs ?? config.requestTimeoutMs;
  const auth: Record<string, string> = key ? { Authorization: `Bearer ${key}` } : {};

  const post = async (url: string, headers: Record<string, string>, body: Record<string, unknown>) => {
    const res = await aiFetch(url, { method: "POST", headers, body: JSON.stringify(body) }, timeoutMs, signal);
    const text = await bodyText(res);
    if (!res.ok) throw featureHttpError(res.status, provider, url, text);
    return parseJson(text);
  };

  if (provider === "anthropic") {
    const system = prepared.find((m) => m.role === "system");
    const body: Record<string, unknown> = { model, max_tokens: thinking.outputCap };
    if (system) body.system = system.content;
    body.messages = prepared
      .filter((m) => m.role !== "system")
      .map((m) => ({ role: m.role === "assistant" ? "assistant" : "user", content: m.content }));
    Object.assign(body, thinking.keys);
    const reply = await post(
      `${AI_PUBLIC_BASES.anthropic}/v1/messages`,
      { ...JSON_HEADERS, "x-api-key": key, "anthropic-version": ANTHROPIC_VERSION },
      body,
    );
    const parts = Array.isArray(reply.content) ? reply.content : [];
    const texts = parts
      .filter((p) => p && typeof p === "object" && (p as { type?: unknown }).type === "text")
      .map((p) => textValue((p as { text?: unknown }).text))
      .filter((s) => s !== "");
    const first = Array.isArray(reply.content) ? (reply.content[0] as { text?: unknown } | undefined) : undefined;
    const answer = texts.join("\n") || textValue(reply.content) || textValue(first?.text) || textValue(reply.output_text);
    if (!answer) throw new Error(t("integrations.ai.emptyResponse"));
    return answer;
  }

  if (isOllamaFamily(provider)) {
    const url = `${baseUrl.replace(/\/v1$/, "")}/api/chat`;
    const reply = await post(url, { ...JSON_HEADERS, ...auth }, { model, messages: prepared, stream: false, ...thinking.keys });
    const message = reply.message as { content?: unknown } | undefined;
    const answer = textValue(message?.content) || textValue(reply.response);
    if (!answer) throw new Error(t("integrations.ai.emptyResponse"));
    return answer;
  }

  const url = `${baseUrl || AI_PUBLIC_BASES.openai}/chat/completions`;
  const send = async (keys: Record<string, unknown>) =>
    readOpenAiReply(
      await post(url, { ...JSON_HEADERS, ...auth }, { model, messages: prepared, max_tokens: thinking.outputCap, temperature, ...keys }),
      featureId,
    );
  try {
    return await send(thinking.keys);
  } catch (error) {
    const retryable = error instanceof ReasoningOnlyResponseError || error instanceof TokenExhaustedError;
    if (!retryable || Object.keys(thinking.keys).length === 0) throw error;
    return send({});
  }
}

// ---- connection test ----

export type AiConnectionResult = { ok: boolean; message: string; models: string[] };

const CONNECTION_TIMEOUT_MS = 15_000;

function modelsOf(body: string): string[] {
  const parsed = parseJson(body);
  const list = Array.isArray(parsed.data) ? parsed.data : Array.isArray(parsed.models) ? parsed.models : [];
  const names = list
    .map((el) => {
      if (typeof el === "string") return el;
      if (el && typeof el === "object") {
        const o = el as Record<string, unknown>;
        const v = o.id ?? o.name ?? o.model;
        return v === undefined || v === null ? "" : String(v);
      }
      return "";
    })
    .map((s) => s.trim())
    .filter((s) => s !== "");
  return [...new Set(names)].sort((a, b) => a.localeCompare(b));
}

export async function testAiConnection(input: AiSettings): Promise<AiConnectionResult> {
  const settings = { ...normalizeAiSettings(input), enabled: true };
  const config = resolveAiRequestConfig(settings, "commitMessage");
  const fail = (message: string): AiConnectionResult => ({ ok: false, message, models: [] });
  if (config.provider === "none") return fail(t("integrations.ai.disabled"));
  const provider = config.provider;
  if (providerById(provider)?.needsApiKey && !config.apiKey) return fail(t("integrations.ai.keyRequired"));
  const base = config.baseUrl ?? "";
  let modelsUrl: string;
  if (provider === "anthropic") modelsUrl = `${AI_PUBLIC_BASES.anthropic}/v1/models`;
  else if (isOllamaFamily(provider)) modelsUrl = `${(base || requestBaseUrl(settings)).replace(/\/v1\/?$/, "")}/api/tags`;
  else {
    if (!base) return fail(t("integrations.ai.endpointRequired"));
    modelsUrl = `${base}/models`;
  }
  const headers: Record<string, string> =
    provider === "anthropic"
      ? { "x-api-key": config.apiKey, "anthropic-version": ANTHROPIC_VERSION }
      : config.apiKey
        ? { Authorization: `Bearer ${config.apiKey}` }
        : {};
  let endpoint = modelsUrl;
  try {
    const res = await aiFetch(modelsUrl, { method: "GET", headers }, CONNECTION_TIMEOUT_MS);
    const body = await bodyText(res);
    if (!res.ok) return fail(httpErrorText(res.status, provider, modelsUrl, body));
    const models = modelsOf(body);
    if (provider === "ollamaCloud") {
      // The tag list answers without a key; only a chat request shows whether the key is accepted.
      const chatUrl = modelsUrl.replace(/\/api\/tags$/, "/api/chat");
      endpoint = chatUrl;
      const probe = await aiFetch(
        chatUrl,
        { method: "POST", headers: { ...JSON_HEADERS, ...headers }, body: JSON.stringify({ model: config.model, messages: [], stream: false }) },
        CONNECTION_TIMEOUT_MS,
      );
      if (probe.status === 401 || probe.status === 403) return fail(httpErrorText(probe.status, provider, chatUrl, await bodyText(probe)));
    }
    if (models.length > 0) return { ok: true, message: tn("integrations.ai.connected", models.length), models };
    const none = provider === "lmstudio" || provider === "ollama" ? "integrations.ai.noModelsLoaded" : "integrations.ai.noModels";
    return { ok: true, message: t(none), models };
  } catch (error) {
    return fail(connectionErrorText(error, provider, endpoint));
  }
}
