// Where the hosting services live and which OAuth clients this build carries. The backend hands the
// page its build configuration once at boot; until then (and in a plain browser) the public
// services apply and there are no built-in clients, so no one-click sign-in is offered.
import { invoke } from "../host/core";
import { isInsideHost } from "../shell/persist";
import { PUBLIC_API_BASES } from "../remotes/hosting";
import { isCloudConfigured } from "../accounts/cloud";
import { applyHostWorkEndpoints } from "../work/endpoints";

export type OutsideServices = {
  github_web_origin: string;
  github_api_origin: string;
  gitlab_origin: string;
  bitbucket_web_origin: string;
  bitbucket_api_origin: string;
  atlassian_account_origin: string;
  azure_devops_origin: string;
  github_client_id: string;
  gitlab_client_id: string;
  bitbucket_client_id: string;
};

const PUBLIC_SERVICES: OutsideServices = {
  github_web_origin: "https://github.com",
  github_api_origin: "https://api.github.com",
  gitlab_origin: "https://gitlab.com",
  bitbucket_web_origin: "https://bitbucket.org",
  bitbucket_api_origin: "https://api.bitbucket.org",
  atlassian_account_origin: "https://id.atlassian.com",
  azure_devops_origin: "https://dev.azure.com",
  github_client_id: "",
  gitlab_client_id: "",
  bitbucket_client_id: "",
};

let services: OutsideServices = { ...PUBLIC_SERVICES };

export const outsideServices = (): OutsideServices => services;

/** Takes the text fields of a reply that are set; anything else keeps its current value. */
export function applyOutsideServices(reply: unknown): void {
  const next = { ...services };
  if (reply && typeof reply === "object") {
    for (const key of Object.keys(PUBLIC_SERVICES) as (keyof OutsideServices)[]) {
      const value = (reply as Record<string, unknown>)[key];
      if (typeof value === "string") next[key] = value.trim().replace(/\/+$/, "");
    }
  }
  services = next;
  Object.assign(PUBLIC_API_BASES, defaultApiBases());
  // The same reply carries the work clients' addresses.
  applyHostWorkEndpoints(reply);
}

/** Test hook: the public services and no built-in clients. */
export function resetOutsideServicesForTests(): void {
  services = { ...PUBLIC_SERVICES };
  Object.assign(PUBLIC_API_BASES, defaultApiBases());
}

export async function loadOutsideServices(): Promise<void> {
  if (!isInsideHost()) return;
  try {
    applyOutsideServices(await invoke("plugin:app|outside_services"));
  } catch {
    // An older backend without the operation: public services, no built-in clients.
  }
}

export function defaultApiBases(): Record<string, string> {
  return {
    github: services.github_api_origin,
    gitlab: `${services.gitlab_origin}/api/v4`,
    bitbucket: `${services.bitbucket_api_origin}/2.0`,
    azure: services.azure_devops_origin,
  };
}

export const defaultApiBase = (platform: string): string => defaultApiBases()[platform] ?? "";

/** The built-in OAuth client of a catalogue entry; Bitbucket's needs the cloud back end's code exchange. */
export function builtinClientId(provider: string): string {
  if (provider === "github") return services.github_client_id;
  if (provider === "gitlab") return services.gitlab_client_id;
  if (provider === "bitbucket") return isCloudConfigured() ? services.bitbucket_client_id : "";
  return "";
}
