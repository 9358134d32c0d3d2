// Web addresses always open in the desktop's browser; the window itself never navigates to them.
import type { MouseEvent, ReactNode } from "react";
import { openUrl } from "../host/opener";

const WEB_ADDRESS = /^https?:\/\//i;

let opener: (url: string) => unknown = openUrl;

/** Test hook: where addresses go instead of the host's opener (null puts the opener back). */
export function setExternalOpenerForTests(open: ((url: string) => unknown) | null): void {
  opener = open ?? openUrl;
}

/** Opens an http or https address in the browser; anything else is ignored. */
export function openExternal(address: string | null | undefined): void {
  if (!address || !WEB_ADDRESS.test(address)) return;
  void Promise.resolve()
    .then(() => opener(address))
    .catch(() => undefined);
}

export function ExternalLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openExternal(href);
  };
  return (
    <a href={href} className={className} onClick={onClick} rel="noreferrer">
      {children}
    </a>
  );
}

/**
 * Catches main-button clicks on links to web addresses anywhere below the root, before the link's
 * own handlers run, and sends them to the browser. Answers the function that removes the listener.
 */
export function installExternalLinkHandler(root: Document | HTMLElement = document): () => void {
  const onClick = (event: Event) => {
    if (!(event instanceof globalThis.MouseEvent) || event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    const link = target?.closest("a[href]");
    const href = link?.getAttribute("href") ?? "";
    if (!WEB_ADDRESS.test(href)) return;
    event.preventDefault();
    openExternal(href);
  };
  root.addEventListener("click", onClick, true);
  return () => root.removeEventListener("click", onClick, true);
}
