// The optional cloud back end. This build has none: every caller takes its "no cloud" road. The
// cloud account area replaces both functions when a back end is configured.

/** One run of a cloud function, as the back end's client reports it. */
export type CloudExecution = { status: string; responseStatusCode: number; responseBody: string };

export type CloudFunctionRun = {
  functionId: string;
  body: string;
  async: boolean;
  path: string;
  method: string;
  headers: Record<string, string>;
};

export type CloudClient = {
  createExecution: (run: CloudFunctionRun) => Promise<CloudExecution>;
};

let client: CloudClient | null = null;

export const cloudClient = (): CloudClient | null => client;

export const isCloudConfigured = (): boolean => client !== null;

/** The cloud account area installs its client here; tests use it too. */
export function registerCloudClient(next: CloudClient | null): void {
  client = next;
}
