import type { IncomingMessage } from "node:http";

export type FakeRequest = {
  method: string;
  /** Path and query as sent. */
  url: string;
  /** The path without the query and without a leading "/ex/jira/{cloudId}". */
  path: string;
  query: URLSearchParams;
  cloudId: string | null;
  headers: IncomingMessage["headers"];
  body: string;
  json: () => any; // eslint-disable-line @typescript-eslint/no-explicit-any
};
export type FakeReply = { status?: number; json?: unknown; text?: string; headers?: Record<string, string> };
export type FakeRoute = (req: FakeRequest, params: Record<string, string>) => FakeReply | Promise<FakeReply>;

export type WorkFake = {
  origin: string;
  requests: FakeRequest[];
  /** Adds a route; `pattern` is a path with "{name}" placeholders, or "*" for any path; method "*" is any. Later routes win. */
  route: (method: string, pattern: string, handler: FakeRoute) => void;
  /** Requests whose path (without query) equals `path`, optionally of one method. */
  requestsTo: (path: string, method?: string) => FakeRequest[];
  /** Tempo paths answer 401 unless the bearer is this token. */
  tempoToken: string;
  /** The message of that 401 answer. */
  tempoRefusal: string;
  reset: () => void;
  /** The program's test addresses for the Atlassian API, Tempo, Trello and holiday services, all here. */
  outsideAddresses: () => Record<string, string>;
  stop: () => Promise<void>;
};

export function startWorkFake(options?: { tempoToken?: string; tempoRefusal?: string }): Promise<WorkFake>;
export function rawIssue(
  id: number,
  key: string,
  fields?: Record<string, unknown>,
): { id: string; key: string; fields: Record<string, unknown> };
