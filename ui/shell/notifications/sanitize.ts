// HTML notices are shown only after an allow-list clean: formatting and links survive, anything
// that could run code, restyle the page, submit or embed does not.
import DOMPurify from "dompurify";

const ALLOWED_TAGS = [
  "a", "abbr", "b", "blockquote", "br", "code", "del", "div", "em", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img",
  "kbd", "li", "mark", "ol", "p", "pre", "s", "small", "span", "strong", "sub", "sup", "table", "tbody", "td", "th",
  "thead", "tr", "u", "ul",
];
const ALLOWED_ATTR = ["href", "title", "alt", "src", "width", "height", "colspan", "rowspan", "start", "target", "rel"];

/** The host's own asset addresses; a notice must not point into them. */
const ASSET_HOSTS = new Set(["asset.localhost"]);

/** The link rule: http and https outside the host's assets, "mailto:", "#" anchors and relative paths. */
export function isAllowedLink(raw: string): boolean {
  const href = raw.trim();
  if (href === "") return false;
  if (href.startsWith("#")) return true;
  // Control characters and blanks inside a scheme are how "java\tscript:" slips past naive checks.
  const compact = href.replace(/[\u0000-\u0020\u007f]/g, "");
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(compact);
  if (!scheme) return !compact.startsWith("//") && !compact.startsWith("\\\\") && !compact.startsWith("/\\");
  const name = scheme[1].toLowerCase();
  if (name === "mailto") return true;
  if (name !== "http" && name !== "https") return false;
  try {
    return !ASSET_HOSTS.has(new URL(compact).hostname.toLowerCase());
  } catch {
    return false;
  }
}

let hooked = false;
function installHooks(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    for (const attr of ["href", "src"]) {
      const value = el.getAttribute?.(attr);
      if (value !== null && value !== undefined && !isAllowedLink(value)) el.removeAttribute(attr);
    }
    if (el.tagName === "A") {
      const href = el.getAttribute("href") ?? "";
      if (/^https?:/i.test(href.trim())) {
        el.setAttribute("target", "_blank");
        el.setAttribute("rel", "noopener noreferrer");
      } else {
        el.removeAttribute("target");
        el.removeAttribute("rel");
      }
    }
  });
}

export function sanitizeNoticeHtml(html: string): string {
  installHooks();
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    FORBID_TAGS: ["style", "iframe", "object", "embed", "form", "script", "base", "meta"],
    FORBID_ATTR: ["style", "srcdoc", "formaction"],
  });
}
