// Addresses of the outside services this area talks to and the built-in Atlassian client id. They are
// constants of the build; tests point them at loopback fakes through `setWorkEndpoints`.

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
