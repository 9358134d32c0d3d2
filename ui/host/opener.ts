import { invoke } from "./core";

/** Opens an http or https URL in the system browser; other schemes are refused by the host. */
export const openUrl = (url: string): Promise<void> => invoke("plugin:opener|open_url", { url });

/** Opens a local file or folder in the desktop's default program for it. */
export const openPath = (path: string): Promise<void> => invoke("plugin:opener|open_path", { path });

/** Shows a local file selected in the desktop's file manager. */
export const revealItemInDir = (path: string): Promise<void> => invoke("plugin:opener|reveal_item_in_dir", { path });
