import { invoke } from "./core";

export const getName = (): Promise<string> => invoke("plugin:app|name");
export const getVersion = (): Promise<string> => invoke("plugin:app|version");
export const getIdentifier = (): Promise<string> => invoke("plugin:app|identifier");
