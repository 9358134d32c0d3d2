import { invoke } from "./core";

// The host's media server is started once per run, so its address is asked for once.
let base: Promise<string | null> | null = null;

/** Where the page's audio and video players fetch a local file (an absolute path) from, or null
 *  when the host serves no media (a host without the server, or a page outside the host). */
export async function mediaFileSrc(path: string): Promise<string | null> {
  base ??= invoke<unknown>("plugin:asset|media_base").then(
    (answer) => (typeof answer === "string" && answer.length > 0 ? answer : null),
    () => null,
  );
  const prefix = await base;
  return prefix === null ? null : prefix + encodeURIComponent(path);
}

/** Test hook: ask the host again. */
export function resetMediaBaseForTests(): void {
  base = null;
}
