// Every Markdown text and every HTML notice is cleaned by one function before it is shown: nothing
// that could run code, restyle the page, submit, embed or reach the host's own files survives.
import DOMPurify from "dompurify";
import { Marked } from "marked";

/** The web view's asset host; a link must not point into the files it serves. */
export const ASSET_HOST = "asset.localhost";

/**
 * The URL rule, case-insensitive: http(s) outside the asset host, "mailto:", "#" fragments, "./" and
 * "../" paths, a path with a single leading "/", or a relative reference with no colon before its
 * first "/", "?" or "#".
 */
export const ALLOWED_URL =
  /^(?:https?:\/\/(?!asset\.localhost(?:[:/]|$))[^#\s]|mailto:|#|\.\.?\/|\/(?!\/)|[^:/?#\s]+(?:[/?#]|$))/i;

const FORBID_TAGS = ["style", "iframe", "object", "embed", "form", "script", "base", "meta"];
const FORBID_ATTR = ["style", "srcdoc", "formaction"];

// Own instances: a hook of one view must not change what another view's cleaning lets through.
// Each is set up on first use, not while the start loads this module.
let purifier: ReturnType<typeof DOMPurify> | undefined;
let noticePurifier: ReturnType<typeof DOMPurify> | undefined;

/** True when an attribute URL passes the rule; blanks and control characters do not hide a scheme. */
export function isAllowedLink(raw: string): boolean {
  return ALLOWED_URL.test(raw.replace(/[\u0000-\u0020\u007f-\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000]/g, ""));
}

/** HTML in, safe HTML out: the sanitiser's defaults with the forbidden elements, attributes and URL rule. */
export function sanitizeHtml(html: string): string {
  purifier ??= DOMPurify();
  return purifier.sanitize(html, { FORBID_TAGS, FORBID_ATTR, ALLOWED_URI_REGEXP: ALLOWED_URL });
}

let marked: Marked | undefined;

/** Markdown text in (GitHub-flavoured, single line breaks kept as text), safe HTML out. */
export function renderMarkdown(text: string): string {
  marked ??= new Marked({ gfm: true, breaks: false });
  return sanitizeHtml(marked.parse(text, { async: false }));
}

// Notices are narrower still: formatting and links only, web links open outside the window.
const NOTICE_TAGS = [
  "a", "abbr", "b", "blockquote", "br", "code", "del", "div", "em", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img",
  "kbd", "li", "mark", "ol", "p", "pre", "s", "small", "span", "strong", "sub", "sup", "table", "tbody", "td", "th",
  "thead", "tr", "u", "ul",
];
const NOTICE_ATTR = ["href", "title", "alt", "src", "width", "height", "colspan", "rowspan", "start", "target", "rel"];

function newNoticePurifier(): ReturnType<typeof DOMPurify> {
  const cleaner = DOMPurify();
  cleaner.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (el.tagName !== "A") return;
    if (/^https?:/i.test((el.getAttribute("href") ?? "").trim())) {
      el.setAttribute("target", "_blank");
      el.setAttribute("rel", "noopener noreferrer");
    } else {
      el.removeAttribute("target");
      el.removeAttribute("rel");
    }
  });
  return cleaner;
}

/** An HTML notice: cleaned by `sanitizeHtml`, then kept to the notice's tags and attributes. */
export function sanitizeNoticeHtml(html: string): string {
  noticePurifier ??= newNoticePurifier();
  return noticePurifier.sanitize(sanitizeHtml(html), {
    ALLOWED_TAGS: NOTICE_TAGS,
    ALLOWED_ATTR: NOTICE_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOWED_URI_REGEXP: ALLOWED_URL,
  });
}
