// The AI layer's failures as error kinds, and the texts the user reads for each of them.
import { t, tn } from "../i18n";
import { providerById } from "./providers";
import { providerLabel } from "./settings";

export class AIUserAbortError extends Error {
  constructor(message = t("integrations.ai.cancelled")) {
    super(message);
    this.name = "AIUserAbortError";
  }
}

export class AIHttpStatusError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = "AIHttpStatusError";
  }
}

export class AIRequestTimeoutError extends Error {
  constructor(timeoutMs: number) {
    super(timeoutText(timeoutMs));
    this.name = "AIRequestTimeoutError";
  }
}

export class ReasoningOnlyResponseError extends Error {
  readonly reasoningPreview: string;
  constructor(reasoning: string) {
    super(t("integrations.ai.reasoningOnly"));
    this.name = "ReasoningOnlyResponseError";
    this.reasoningPreview = reasoning.slice(0, 240);
  }
}

export class TokenExhaustedError extends Error {
  constructor(
    readonly finishReason: string,
    readonly tokensUsed = 0,
  ) {
    super(t("integrations.ai.tokenExhausted"));
    this.name = "TokenExhaustedError";
  }
}

export function isAiAbort(error: unknown): boolean {
  return error instanceof AIUserAbortError || (!!error && (error as { name?: unknown }).name === "AIUserAbortError");
}

export function throwIfAborted(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw new AIUserAbortError();
}

export function aiErrorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function timeoutText(timeoutMs: number): string {
  return tn("integrations.ai.timedOut", Math.max(1, Math.round(timeoutMs / 60_000)));
}

const PATH_HINTS: Record<string, string> = {
  ollama: "integrations.ai.path.ollama",
  ollamaCloud: "integrations.ai.path.ollamaCloud",
  deepseek: "integrations.ai.path.deepseek",
  lmstudio: "integrations.ai.path.lmstudio",
  openai: "integrations.ai.path.openai",
  custom: "integrations.ai.path.openai",
  anthropic: "integrations.ai.path.anthropic",
};

export const pathHint = (provider: string): string => t(PATH_HINTS[provider] ?? "integrations.ai.path.default");

export function serverHint(provider: string): string {
  if (provider === "lmstudio") return t("integrations.ai.hint.lmstudio");
  if (provider === "ollama") return t("integrations.ai.hint.ollama");
  return t("integrations.ai.hint.generic", { provider: providerLabel(provider) });
}

/** The text of a failed HTTP status; `detail` is shortened to 120 characters. */
export function httpErrorText(status: number, provider: string, endpoint: string, detail: string): string {
  const cut = detail.trim().slice(0, 120);
  const withDetail = (text: string) => (cut ? `${text} ${cut}` : text);
  if (status === 401 || status === 403) {
    const key = providerById(provider)?.needsApiKey ? "integrations.ai.http.auth" : "integrations.ai.http.denied";
    return withDetail(t(key, { status, endpoint }));
  }
  if (status === 404) return t("integrations.ai.http.notFound", { endpoint, hint: pathHint(provider) });
  if (status >= 500) return withDetail(t("integrations.ai.http.server", { status, endpoint }));
  return withDetail(t("integrations.ai.http.failed", { status, endpoint }));
}

/** The part of a provider's error body worth showing: its error message, else its first 300 characters. */
export function condensedDetail(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === "object") {
      const p = parsed as Record<string, unknown>;
      const error = p.error as Record<string, unknown> | undefined;
      const candidates = [error && typeof error === "object" ? error.message : undefined, p.error, p.message, p.detail];
      for (const candidate of candidates) {
        const found = textValue(candidate);
        if (found) return found;
      }
    }
  } catch {
    // Not JSON: the start of the body says what went wrong.
  }
  return body.slice(0, 300);
}

/** The HTTP error of a feature request: the status text, then the condensed detail unless already shown. */
export function featureHttpError(status: number, provider: string, endpoint: string, body: string): AIHttpStatusError {
  const detail = condensedDetail(body);
  let message = httpErrorText(status, provider, endpoint, detail);
  if (detail && !message.includes(detail)) message += ` — ${detail}`;
  return new AIHttpStatusError(status, message);
}

/** The text of a connection test that could not reach the server. */
export function connectionErrorText(error: unknown, provider: string, endpoint: string): string {
  const base = aiErrorMessage(error);
  const cause = error instanceof Error ? (error as { cause?: unknown }).cause : undefined;
  const message = cause === undefined || cause === null ? base : `${base}: ${cause instanceof Error ? cause.message : String(cause)}`;
  const lower = message.toLowerCase();
  const has = (...words: string[]) => words.some((w) => lower.includes(w));
  const isAbortException = !!error && (error as { name?: unknown }).name === "AbortError";
  if (has("aborted", "abort", "timed out", "timeout") || isAbortException) {
    return t("integrations.ai.conn.timeout", { seconds: 15, endpoint });
  }
  if (has("econnrefused", "connection refused")) return t("integrations.ai.conn.refused", { endpoint, hint: serverHint(provider) });
  if (has("enotfound", "getaddrinfo", "host not found", "could not resolve", "namenotresolved")) {
    return t("integrations.ai.conn.resolve", { endpoint });
  }
  const typeError = error instanceof TypeError && (lower.includes("load failed") || lower.includes("fetch"));
  if (has("load failed", "failed to fetch", "networkerror", "network request failed", "fetch failed") || typeError) {
    return t("integrations.ai.conn.unreachable", { endpoint, hint: serverHint(provider) });
  }
  return t("integrations.ai.conn.failedAt", { endpoint, message });
}

/** A reply field as text: strings trimmed, arrays joined without their thinking parts, objects by their text. */
export function textValue(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (Array.isArray(value)) {
    return value
      .filter((el) => !isThinkingPart(el))
      .map(textValue)
      .filter((s) => s !== "")
      .join("\n");
  }
  if (value && typeof value === "object") {
    const o = value as Record<string, unknown>;
    return textValue(o.text) || textValue(o.content) || textValue(o.output_text);
  }
  return "";
}

export function isThinkingPart(el: unknown): boolean {
  const type = el && typeof el === "object" ? (el as { type?: unknown }).type : undefined;
  return typeof type === "string" && ["thinking", "reasoning"].includes(type.toLowerCase());
}
