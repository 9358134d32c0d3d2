import { invoke } from "./core";

export type DialogFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = {
  title?: string;
  /** The folder to start in (or a file to start on). */
  defaultPath?: string;
  /** Folders instead of files. */
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
};

export type SaveDialogOptions = { title?: string; defaultPath?: string; filters?: DialogFilter[] };

export type MessageDialogOptions = {
  title?: string;
  kind?: "info" | "warning" | "error";
  /** A preset or up to three labels of the page's own; the answer is the label pressed. */
  buttons?: "Ok" | "OkCancel" | "YesNo" | "YesNoCancel" | string[];
};

/** The system's open dialog: a path, a list of paths with `multiple`, or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

/** The system's save dialog: the chosen path, or null when cancelled. */
export const save = (options: SaveDialogOptions = {}): Promise<string | null> => invoke("plugin:dialog|save", { options });

/** A message dialog: the label of the button pressed, or null when it was closed without one. */
export const message = (text: string, options: MessageDialogOptions = {}): Promise<string | null> =>
  invoke("plugin:dialog|message", { message: text, ...options });
