import { invoke } from "./core";

/** Opens an http or https URL in the system browser; other schemes are refused by the host. */
export const openUrl = (url: string): Promise<void> => invoke("plugin:opener|open_url", { url });
