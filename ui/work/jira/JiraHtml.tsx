// Jira's rendered HTML, cleaned, with attachment images fetched through the Jira client and every
// link opened in the system browser.
import { useEffect, useMemo, useRef } from "react";
import { openExternal } from "../../accounts/links";
import { sanitizeHtml } from "../../shell/notifications/sanitize";
import { attachmentUrl } from "../jira";
import type { IssueTracker } from "../types";
import { markAttachmentImages } from "./issueDetail";

export function JiraHtml({ site, html, className }: { site: IssueTracker; html: string; className?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const clean = useMemo(() => sanitizeHtml(markAttachmentImages(html)), [html]);

  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    for (const img of Array.from(root.querySelectorAll<HTMLImageElement>("img[data-jira-att]"))) {
      const [kind, id] = (img.dataset.jiraAtt ?? "").split(":");
      img.classList.add("jira-att-loading");
      attachmentUrl(site, kind === "thumbnail" ? "thumbnail" : "content", id).then(
        (url) => {
          img.src = url;
          img.classList.remove("jira-att-loading");
        },
        () => {
          img.classList.remove("jira-att-loading");
          img.classList.add("jira-att-broken");
        },
      );
    }
  }, [clean, site]);

  return (
    <div
      ref={ref}
      className={className ? `jira-html ${className}` : "jira-html"}
      dangerouslySetInnerHTML={{ __html: clean }}
      onClick={(e) => {
        const link = (e.target as HTMLElement).closest("a");
        if (!link) return;
        e.preventDefault();
        openExternal(link.getAttribute("href"));
      }}
    />
  );
}
