// Every AI request leaves through here: the host's guarded HTTP fetch inside the desktop host, the
// web view's own fetch in a plain browser.
import { invokeCommand } from "../shell/commands";
import { isInsideHost } from "../shell/persist";
import { AIRequestTimeoutError, AIUserAbortError, isAiAbort } from "./errors";

export type AiHttpRequest = { method?: string; headers?: Record<string, string>; body?: unknown };
export type AiHttpResponse = { status: number; ok: boolean; headers: Record<string, string>; text: () => Promise<string> };

// The host's fetch accepts time-outs in this range only.
export const HOST_MIN_TIMEOUT_MS = 1_000;
export const HOST_MAX_TIMEOUT_MS = 900_000;

const response = (status: number, headers: Record<string, string>, body: string): AiHttpResponse => ({
  status,
  ok: status >= 200 && status <= 299,
  headers,
  text: async () => body,
});

function abortRace(signal: AbortSignal | undefined): { promise: Promise<never>; dispose: () => void } {
  let dispose = () => undefined as void;
  const promise = new Promise<never>((_, reject) => {
    if (!signal) return;
    const onAbort = () => reject(new AIUserAbortError());
    signal.addEventListener("abort", onAbort, { once: true });
    dispose = () => signal.removeEventListener("abort", onAbort);
  });
  return { promise, dispose };
}

async function hostFetch(url: string, request: AiHttpRequest, timeoutMs: number, signal?: AbortSignal): Promise<AiHttpResponse> {
  if (request.body !== undefined && typeof request.body !== "string") {
    throw new Error("AI HTTP bridge only supports string request bodies");
  }
  // The host never waits longer than its maximum, so the time-out text must name what really applies.
  const effective = Math.min(HOST_MAX_TIMEOUT_MS, Math.max(HOST_MIN_TIMEOUT_MS, timeoutMs));
  const headers = Object.fromEntries(Object.entries(request.headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]));
  const req: Record<string, unknown> = { url, method: request.method ?? "GET", headers, timeout_ms: effective };
  if (request.body !== undefined) req.body = request.body;
  // An abort only stops the wait: the host's request runs to its end and its reply is dropped.
  const race = abortRace(signal);
  try {
    const reply = await Promise.race([
      invokeCommand<{ status: number; headers: Record<string, string>; body: string }>("http_fetch", { req }),
      race.promise,
    ]);
    return response(reply.status, reply.headers ?? {}, reply.body ?? "");
  } catch (error) {
    if (isAiAbort(error)) throw error;
    const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
    if (text.toLowerCase().includes("timeout")) throw new AIRequestTimeoutError(effective);
    throw new Error(text);
  } finally {
    race.dispose();
  }
}

async function webFetch(url: string, request: AiHttpRequest, timeoutMs: number, signal?: AbortSignal): Promise<AiHttpResponse> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  const onAbort = () => controller.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const res = await fetch(url, {
      method: request.method ?? "GET",
      headers: request.headers,
      body: request.body as BodyInit | undefined,
      signal: controller.signal,
    });
    const body = await res.text();
    const headers: Record<string, string> = {};
    res.headers.forEach((value, name) => (headers[name] = value));
    return response(res.status, headers, body);
  } catch (error) {
    if (controller.signal.aborted) {
      if (signal?.aborted) throw new AIUserAbortError();
      throw new AIRequestTimeoutError(timeoutMs);
    }
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

export async function aiFetch(url: string, request: AiHttpRequest, timeoutMs: number, signal?: AbortSignal): Promise<AiHttpResponse> {
  if (signal?.aborted) throw new AIUserAbortError();
  return isInsideHost() ? hostFetch(url, request, timeoutMs, signal) : webFetch(url, request, timeoutMs, signal);
}
