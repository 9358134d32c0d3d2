// Runs the cloud back end's functions of the work area ("atlassian-oauth") on the loopback fake: an
// execution becomes a request to "/functions/{name}" whose answer is the function's response.
import { registerCloudClient } from "../../accounts/cloud";
import type { WorkFake } from "./fakeWorkServices";

export function runCloudFunctionsOn(fake: WorkFake | null): void {
  if (!fake) return registerCloudClient(null);
  registerCloudClient({
    createExecution: async (run) => {
      const response = await fetch(`${fake.origin}/functions/${run.functionId}`, {
        method: run.method,
        headers: run.headers,
        body: run.body,
      });
      return { status: "completed", responseStatusCode: response.status, responseBody: await response.text() };
    },
  });
}
