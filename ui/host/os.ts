import { invoke } from "./core";

export const platform = (): Promise<string> => invoke("plugin:os|platform");
export const arch = (): Promise<string> => invoke("plugin:os|arch");
export const family = (): Promise<string> => invoke("plugin:os|family");
export const osType = (): Promise<string> => invoke("plugin:os|os_type");
export const version = (): Promise<string> => invoke("plugin:os|version");
export const locale = (): Promise<string | null> => invoke("plugin:os|locale");
export const exeExtension = (): Promise<string> => invoke("plugin:os|exe_extension");
