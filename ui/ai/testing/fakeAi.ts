// A loopback stand-in for AI providers: a real HTTP server on 127.0.0.1 that records every request
// and answers with what the test queues, in the shapes of the three provider dialects.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { CREDENTIAL_HELPER_KEY } from "../../accounts/tokenStorage";
import { CONFIG_MIRROR_PREFIX } from "../../shell/persist";
import { AI_PUBLIC_BASES } from "../providers";
import { defaultAiSettings, type AiSettings } from "../settings";

export type FakeAiRequest = { method: string; path: string; headers: Record<string, string>; body: string; json: Record<string, unknown> | null };
/** `never` leaves the request unanswered; a text body is sent as it is. */
export type FakeAiReply = { status?: number; body?: unknown; delayMs?: number; never?: boolean };
export type FakeAiResponder = (request: FakeAiRequest) => FakeAiReply;

export type FakeAi = {
  url: string;
  requests: FakeAiRequest[];
  /** Replies used one by one, before the responder. */
  queue: (...replies: FakeAiReply[]) => void;
  respond: (responder: FakeAiResponder) => void;
  /** Forgets recorded requests and queued replies. */
  reset: () => void;
  /** Points the public provider bases at this server until `close`. */
  usePublicBases: () => void;
  close: () => Promise<void>;
};

export const openAiReply = (content: unknown, extra: Record<string, unknown> = {}): FakeAiReply => ({
  body: { choices: [{ message: { role: "assistant", content, ...extra }, finish_reason: "stop" }] },
});
export const anthropicReply = (text: string): FakeAiReply => ({ body: { content: [{ type: "text", text }] } });
export const ollamaReply = (content: string): FakeAiReply => ({ body: { message: { role: "assistant", content } } });

export async function startFakeAi(): Promise<FakeAi> {
  const requests: FakeAiRequest[] = [];
  const queued: FakeAiReply[] = [];
  let responder: FakeAiResponder = () => openAiReply("chore: update");
  const hanging = new Set<ServerResponse>();
  const saved = { ...AI_PUBLIC_BASES };

  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      let json: Record<string, unknown> | null = null;
      try {
        json = body ? (JSON.parse(body) as Record<string, unknown>) : null;
      } catch {
        json = null;
      }
      const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : (v ?? "")]));
      const request = { method: req.method ?? "", path: req.url ?? "", headers, body, json };
      requests.push(request);
      const reply = queued.shift() ?? responder(request);
      if (reply.never) {
        hanging.add(res);
        return;
      }
      const send = () => {
        const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? {});
        res.writeHead(reply.status ?? 200, { "Content-Type": typeof reply.body === "string" ? "text/html" : "application/json" });
        res.end(text);
      };
      if (reply.delayMs) setTimeout(send, reply.delayMs);
      else send();
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    url,
    requests,
    queue: (...replies) => queued.push(...replies),
    respond: (r) => (responder = r),
    reset: () => {
      requests.length = 0;
      queued.length = 0;
    },
    usePublicBases: () =>
      Object.assign(AI_PUBLIC_BASES, { openai: `${url}/openai/v1`, anthropic: `${url}/anthropic`, deepseek: `${url}/deepseek`, ollamaCloud: `${url}/ollama-cloud` }),
    close: async () => {
      Object.assign(AI_PUBLIC_BASES, saved);
      for (const res of hanging) res.destroy();
      server.closeAllConnections();
      await new Promise<void>((done) => server.close(() => done()));
    },
  };
}

/** Settings with AI on, aimed at the fake as an OpenAI-compatible server. */
export function fakeAiSettings(fake: FakeAi, overrides: Partial<AiSettings> = {}): AiSettings {
  const settings = defaultAiSettings();
  const features = Object.fromEntries(Object.entries(settings.features).map(([id, f]) => [id, { ...f, model: "fake-model" }])) as AiSettings["features"];
  return { ...settings, enabled: true, provider: "custom", endpointUrl: `${fake.url}/v1`, apiKey: "test-key", ...overrides, features: { ...features, ...overrides.features } };
}

/** The same settings with one feature's entry changed. */
export function withFeature(settings: AiSettings, id: keyof AiSettings["features"], entry: Partial<AiSettings["features"]["commitMessage"]>): AiSettings {
  return { ...settings, features: { ...settings.features, [id]: { ...settings.features[id], ...entry } } };
}

/**
 * Keeps the AI key in the configuration file (the credential helper "store"), so that tests need no
 * desktop keyring. Set in local storage, which the configuration falls back to inside and outside the host.
 */
export function useFileKeyStorage(): void {
  localStorage.setItem(CONFIG_MIRROR_PREFIX + CREDENTIAL_HELPER_KEY, JSON.stringify("store"));
}
