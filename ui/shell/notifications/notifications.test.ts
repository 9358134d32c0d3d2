import { beforeEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { createElement } from "react";
import {
  announcementFromDocument,
  buildFeed,
  compareVersions,
  computeInbox,
  isVisible,
  MARKS_KEY,
  readMarks,
  useAnnouncementStore,
  type Announcement,
} from "./announcements";
import { MarkdownText, parseMarkdown } from "./format";
import { isAllowedLink, sanitizeNoticeHtml } from "./sanitize";
import { formatEntryTime } from "./NotificationPanel";

const doc = (id: string, extra: Record<string, unknown> = {}) => ({ $id: id, titleEn: `Title ${id}`, bodyEn: "Body", publishedAt: `2026-01-0${id.length}T00:00:00Z`, ...extra });
const record = (id: string, extra: Record<string, unknown> = {}) => announcementFromDocument(doc(id, extra))!;

describe("the sanitiser", () => {
  const clean = (html: string) => {
    const div = document.createElement("div");
    div.innerHTML = sanitizeNoticeHtml(html);
    return div;
  };

  it("removes event handlers, scripts, styles, embeds and forms", () => {
    const out = sanitizeNoticeHtml(
      `<p onclick="x()" style="color:red">a<img src="https://x.test/i.png" onerror="steal()"></p><script>x()</script>` +
        `<style>p{}</style><iframe src="https://x.test"></iframe><object data="x"></object><embed src="x">` +
        `<form action="https://x.test"><button formaction="https://x.test">b</button></form><base href="https://x.test"><meta http-equiv="refresh">` +
        `<svg onload="x()"><a xlink:href="javascript:x()">s</a></svg><details open ontoggle="x()">d</details>`,
    );
    for (const bad of ["onclick", "onerror", "onload", "ontoggle", "script", "style", "iframe", "object", "embed", "form", "base", "meta", "javascript", "svg"]) {
      expect(out.toLowerCase()).not.toContain(bad);
    }
    expect(out).toContain("<p>a");
  });

  it("keeps formatting and allowed links, drops the others", () => {
    const div = clean(
      `<h2>T</h2><strong>b</strong><em>i</em><ul><li>x</li></ul><code>c</code>` +
        `<a title="h" href="https://example.com/a">web</a><a title="m" href="mailto:a@b.c">mail</a><a title="n" href="#top">anchor</a>` +
        `<a title="r" href="docs/page.html">rel</a><a title="j" href="javascript:alert(1)">js</a><a title="t" href="java\tscript:alert(1)">tab</a>` +
        `<a title="d" href="data:text/html,x">data</a><a title="s" href="http://asset.localhost/etc/passwd">asset</a><a title="p" href="//evil.test/">proto</a>`,
    );
    for (const tag of ["h2", "strong", "em", "li", "code"]) expect(div.querySelector(tag)).not.toBeNull();
    const href = (id: string) => div.querySelector(`[title="${id}"]`)?.getAttribute("href") ?? null;
    expect(href("h")).toBe("https://example.com/a");
    expect(div.querySelector('[title="h"]')?.getAttribute("rel")).toBe("noopener noreferrer");
    expect(href("m")).toBe("mailto:a@b.c");
    expect(href("n")).toBe("#top");
    expect(href("r")).toBe("docs/page.html");
    for (const id of ["j", "t", "d", "s", "p"]) expect(href(id)).toBeNull();
    expect(isAllowedLink("HTTPS://EXAMPLE.COM")).toBe(true);
  });
});

describe("the Markdown formatter", () => {
  it("reads the block forms line by line", () => {
    const blocks = parseMarkdown("# Big\nfirst\nsecond\n\n- one\n* two\n> said\n```\n<b>raw</b>\n```\n### Small\n```\nleft open");
    expect(blocks.map((b) => b.kind)).toEqual(["heading", "paragraph", "list", "quote", "code", "heading", "code"]);
    expect(blocks[0]).toMatchObject({ level: 3 });
    expect(blocks[1]).toEqual({ kind: "paragraph", inline: [{ kind: "text", text: "first second" }] });
    expect(blocks[4]).toEqual({ kind: "code", text: "<b>raw</b>" });
    expect(blocks[5]).toMatchObject({ level: 5 });
    expect(blocks[6]).toEqual({ kind: "code", text: "left open" });
  });

  it("renders text nodes only, with links only to web addresses", () => {
    const html = renderToStaticMarkup(
      createElement(MarkdownText, {
        source: "**bold** `code` [site](HTTPS://example.com) [bad](javascript:alert) <img src=x onerror=alert(1)>",
      }),
    );
    expect(html).toContain("<strong>bold</strong>");
    expect(html).toContain("<code>code</code>");
    expect(html).toContain('<a href="HTTPS://example.com" target="_blank" rel="noopener noreferrer">site</a>');
    expect(html).toContain(" bad ");
    expect(html).not.toContain("javascript");
    expect(html).toContain("&lt;img");
  });
});

describe("announcements", () => {
  beforeEach(() => localStorage.clear());

  it("builds records by the document rules", () => {
    expect(announcementFromDocument({ titleEn: "x" })).toBeNull();
    expect(announcementFromDocument({ $id: "a", titleEn: " ", titleTr: "" })).toBeNull();
    const a = record("a", { titleEn: undefined, titleTr: " Başlık ", kind: undefined, type: "release", severity: "loud", platforms: ["Linux", "beos"] });
    expect(a.title).toEqual({ en: "Başlık", tr: "Başlık" });
    expect(a.content).toEqual(a.body);
    expect(a.type).toBe("release");
    expect(a.severity).toBe("info");
    expect(a.platforms).toEqual(["linux"]);
    expect(record("b", { platforms: [] }).platforms).toEqual(["all"]);
  });

  it("compares versions and hides what does not apply", () => {
    expect(compareVersions("1.2.0", "1.2.0-beta")).toBeGreaterThan(0);
    expect(compareVersions("1.2.0-alpha", "1.2.0-beta")).toBeLessThan(0);
    expect(compareVersions("garbage", "1.0.0")).toBe(0);
    const capped = record("a", { maxVersion: "1.2.0" });
    expect(isVisible(capped, "1.2.1", "linux")).toBe(false);
    expect(isVisible(capped, "1.2.0-beta", "linux")).toBe(true);
    expect(isVisible(record("b", { platforms: ["darwin"] }), "1.0.0", "linux")).toBe(false);
    expect(isVisible(record("c", { expiresAt: "2000-01-01T00:00:00Z" }), "1.0.0", "linux")).toBe(false);
  });

  it("merges a release announcement with its update notice once", () => {
    const items: Announcement[] = [record("new", { releaseVersion: "2.0.0", publishedAt: "2026-02-02" }), record("old", { releaseVersion: "2.0.0", publishedAt: "2026-01-01" })];
    const { inbox } = computeInbox(items, { dismissedIds: ["new"], deletedIds: [], acknowledgedIds: [] }, "1.0.0", "linux", "en");
    const feed = buildFeed([{ version: "2.0.0", date: "2026-01-15", read: false, deleted: false }], inbox);
    expect(feed.map((e) => [e.kind, e.key, e.read])).toEqual([
      ["release", "release:2.0.0", false],
      ["announcement", "announcement:old", false],
    ]);
  });

  it("keeps marks: acknowledging reads, 200 marks at most, missing acknowledgements copied from reads", () => {
    localStorage.setItem(MARKS_KEY, JSON.stringify({ dismissedIds: ["x", 5], deletedIds: [] }));
    expect(readMarks()).toEqual({ dismissedIds: ["x"], deletedIds: [], acknowledgedIds: ["x"] });
    localStorage.setItem(MARKS_KEY, "{broken");
    expect(readMarks()).toEqual({ dismissedIds: [], deletedIds: [], acknowledgedIds: [] });

    const store = useAnnouncementStore.getState();
    useAnnouncementStore.setState({ items: [record("must", { mustRead: true, contentEn: "Read me" })] });
    store.hydrate();
    expect(useAnnouncementStore.getState().mustReadQueue.map((a) => a.id)).toEqual(["must"]);
    store.acknowledgeMustRead("must");
    expect(useAnnouncementStore.getState().mustReadQueue).toEqual([]);
    expect(useAnnouncementStore.getState().inbox[0].read).toBe(true);

    for (let i = 0; i < 201; i++) store.setRead(`id-${i}`, true);
    const marks = readMarks();
    expect(marks.dismissedIds).toHaveLength(200);
    expect(marks.dismissedIds).not.toContain("id-0");
  });

  it("writes entry times in both languages", () => {
    const now = new Date(2026, 2, 10, 12, 0);
    expect(formatEntryTime(new Date(2026, 2, 10, 9, 5).toISOString(), "en", now)).toBe("Today @ 09:05");
    expect(formatEntryTime(new Date(2026, 2, 9, 23, 59).toISOString(), "tr", now)).toBe("Dün @ 23:59");
    expect(formatEntryTime(new Date(2026, 1, 11, 8, 0).toISOString(), "en", now)).toBe("February 11th @ 08:00");
    expect(formatEntryTime(new Date(2025, 2, 3, 14, 0).toISOString(), "en", now)).toBe("March 3rd, 2025 @ 14:00");
    expect(formatEntryTime(new Date(2025, 2, 3, 14, 0).toISOString(), "tr", now)).toBe("3 Mart 2025 @ 14:00");
    expect(formatEntryTime("not a date", "en", now)).toBe("");
  });
});
