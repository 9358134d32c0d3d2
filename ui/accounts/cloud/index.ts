// The optional cloud back end. Until one is configured every caller takes its "no cloud" road; the
// cloud account area registers its client here when the build names an endpoint and a project.
import type { CloudBackend, CloudExecution, CloudFunctionRun } from "./backend";

export type { CloudExecution, CloudFunctionRun } from "./backend";

export type CloudClient = {
  createExecution: (run: CloudFunctionRun) => Promise<CloudExecution>;
};

let client: CloudClient | null = null;
let backend: CloudBackend | null = null;

export const cloudClient = (): CloudClient | null => client;

export const isCloudConfigured = (): boolean => client !== null;

/** The whole back end (accounts, documents, realtime); null without a configuration. */
export const cloudBackend = (): CloudBackend | null => backend;

/** Tests that only run functions install a bare client here. */
export function registerCloudClient(next: CloudClient | null): void {
  client = next;
  backend = null;
}

/** The cloud account area installs the configured back end here; null takes it away. */
export function registerCloudBackend(next: CloudBackend | null): void {
  client = next;
  backend = next;
}

export type OAuthTokens = { access_token: string; refresh_token?: string; expires_in?: number };

/**
 * Runs one of the cloud back end's token functions ("bitbucket-oauth", "atlassian-oauth") with a
 * grant and reads its tokens. A failed execution without an answer is run once more. Failures carry
 * the function's own error text, else `failed(status)`; without a cloud client, `noCloud`.
 */
export async function runTokenFunction(
  functionId: string,
  grant: Record<string, string>,
  texts: { noCloud: string; failed: (status: string | number) => string },
): Promise<OAuthTokens> {
  const cloud = cloudClient();
  if (!cloud) throw new Error(texts.noCloud);
  const run = () =>
    cloud.createExecution({
      functionId,
      body: JSON.stringify(grant),
      async: false,
      path: "/",
      method: "POST",
      headers: { "content-type": "application/json" },
    });
  let execution = await run();
  if (execution.status === "failed" && !execution.responseBody) execution = await run();
  let reply: Record<string, unknown> = {};
  try {
    const parsed = JSON.parse(execution.responseBody || "{}") as unknown;
    if (parsed && typeof parsed === "object") reply = parsed as Record<string, unknown>;
  } catch {
    // An unreadable reply counts as empty.
  }
  if (execution.responseStatusCode !== 200 || typeof reply.access_token !== "string") {
    if (typeof reply.error === "string" && reply.error) throw new Error(reply.error);
    throw new Error(texts.failed(execution.responseStatusCode || execution.status));
  }
  return {
    access_token: reply.access_token,
    refresh_token: typeof reply.refresh_token === "string" ? reply.refresh_token : undefined,
    expires_in: typeof reply.expires_in === "number" ? reply.expires_in : undefined,
  };
}
