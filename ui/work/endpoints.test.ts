import { afterEach, describe, expect, it } from "vitest";
import { applyOutsideServices, resetOutsideServicesForTests } from "../hosting/outside";
import { setWorkEndpoints, workEndpoints } from "./endpoints";

describe("work endpoints from the backend's service configuration", () => {
  afterEach(() => {
    resetOutsideServicesForTests();
    setWorkEndpoints(null);
  });

  it("takes the work addresses and client id the reply sets and keeps the rest", () => {
    applyOutsideServices({ tempo_api_origin: "http://127.0.0.1:9/", atlassian_client_id: "test-client", trello_api_origin: 7 });
    expect(workEndpoints).toMatchObject({
      tempoApi: "http://127.0.0.1:9",
      atlassianClientId: "test-client",
      trelloApi: "https://api.trello.com",
      atlassianApi: "https://api.atlassian.com",
    });
  });
});
