// Runs the cloud back end's functions of the work area ("atlassian-oauth") on the loopback fake: an
// execution becomes a POST to "/functions/{name}" whose answer is the function's response.
import { setCloudClientForTests } from "../../accounts/cloud";
import type { WorkFake } from "./fakeWorkServices";

export function runCloudFunctionsOn(fake: WorkFake | null): void {
  if (!fake) return setCloudClientForTests(null);
  setCloudClientForTests({
    functions: {
      createExecution: async (name, body, _async, _path, method, headers) => {
        const response = await fetch(`${fake.origin}/functions/${name}`, { method, headers, body });
        return { status: "completed", responseStatusCode: response.status, responseBody: await response.text() };
      },
    },
  });
}
