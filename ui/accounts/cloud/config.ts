// Where the cloud back end lives comes from the build configuration, which the backend hands the
// page at boot (under automation a test may point it at a loopback fake). Empty means no cloud.
import { invoke } from "../../host/core";
import { getLocale } from "../../i18n";
import { isInsideHost } from "../../shell/persist";
import { createCloudBackend, type CloudConfig } from "./backend";
import { registerCloudBackend } from "./index";

let site = "https://dovrelan.app";
/** The product's web site, as the build configures it. */
export const cloudSite = (): string => site;
export function setCloudSite(origin: string): void {
  if (origin.trim()) site = origin.trim().replace(/\/+$/, "");
}
export const sitePage = (page: "register" | "reset" | "account" | "verify"): string =>
  `${site}${page === "verify" && getLocale() === "tr" ? "/tr" : ""}/${page}`;

/** Installs a client for the endpoint and project, or none when either is blank. */
export function configureCloud(config: CloudConfig | null): void {
  const endpoint = config?.endpoint.trim().replace(/\/+$/, "") ?? "";
  const projectId = config?.projectId.trim() ?? "";
  registerCloudBackend(endpoint && projectId ? createCloudBackend({ endpoint, projectId }) : null);
}

export async function loadCloudConfiguration(): Promise<void> {
  if (!isInsideHost()) return;
  try {
    const reply = await invoke<Record<string, unknown>>("plugin:app|outside_services");
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    configureCloud({ endpoint: text(reply?.cloud_endpoint), projectId: text(reply?.cloud_project_id) });
    setCloudSite(text(reply?.relay_site));
  } catch {
    // A backend without the operation has no cloud configuration either.
    configureCloud(null);
  }
}
