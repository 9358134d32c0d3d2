// Addresses of the outside services this area talks to and the built-in Atlassian client id. They are
// constants of the build, handed to the page with the other service addresses at boot (end-to-end
// runs replace them there); unit tests point them at loopback fakes through `setWorkEndpoints`.

export type WorkEndpoints = {
  /** The Atlassian API endpoint: "/me", "/oauth/token/accessible-resources", "/ex/jira/{cloudId}". */
  atlassianApi: string;
  /** Tempo's public REST base; every path appended to it starts with "/4/". */
  tempoApi: string;
  trelloApi: string;
  /** A public-holiday service answering "/api/v3/PublicHolidays/{year}/{country}". */
  holidayApi: string;
  /** Empty when the build offers no Atlassian sign-in. */
  atlassianClientId: string;
};

const BUILT_IN: WorkEndpoints = {
  atlassianApi: "https://api.atlassian.com",
  tempoApi: "https://api.tempo.io",
  trelloApi: "https://api.trello.com",
  holidayApi: "https://date.nager.at",
  atlassianClientId: "",
};

export const workEndpoints: WorkEndpoints = { ...BUILT_IN };

/** Test seam: replaces some addresses; `null` puts the built-in values back. */
export function setWorkEndpoints(changes: Partial<WorkEndpoints> | null): void {
  Object.assign(workEndpoints, changes ?? BUILT_IN);
}

/** The backend's names for the addresses above, as its service configuration reply carries them. */
const HOST_NAMES: Record<keyof WorkEndpoints, string> = {
  atlassianApi: "atlassian_api_origin",
  tempoApi: "tempo_api_origin",
  trelloApi: "trello_api_origin",
  holidayApi: "holiday_api_origin",
  atlassianClientId: "atlassian_client_id",
};

/** Takes the addresses a service configuration reply sets; a missing or non-text field keeps its value. */
export function applyHostWorkEndpoints(reply: unknown): void {
  if (!reply || typeof reply !== "object") return;
  const changes: Partial<WorkEndpoints> = {};
  for (const [key, name] of Object.entries(HOST_NAMES) as [keyof WorkEndpoints, string][]) {
    const value = (reply as Record<string, unknown>)[name];
    if (typeof value === "string") changes[key] = value.trim().replace(/\/+$/, "");
  }
  setWorkEndpoints(changes);
}
