import { describe, expect, it } from "vitest";
import { isAllowedLink, renderMarkdown, sanitizeHtml, sanitizeNoticeHtml } from "./sanitize";

const dom = (html: string) => {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
};

describe("sanitizeHtml", () => {
  it("drops the forbidden elements and attributes, srcdoc and formaction included", () => {
    const out = sanitizeHtml(
      `<p style="color:red" onclick="x()">kept</p><script>alert(1)</script><style>p{}</style>` +
        `<iframe srcdoc="<script>x()</script>"></iframe><object data="x"></object><embed src="x"><base href="https://x.test">` +
        `<meta http-equiv="refresh" content="0"><form action="https://x.test"><input></form>` +
        `<button formaction="https://evil.test">b</button><div srcdoc="x">d</div>`,
    );
    const div = dom(out);
    for (const tag of ["script", "style", "iframe", "object", "embed", "base", "meta", "form"]) {
      expect(div.querySelector(tag), tag).toBeNull();
    }
    expect(div.querySelector("p")?.textContent).toBe("kept");
    expect(div.querySelector("[style], [onclick], [srcdoc], [formaction]")).toBeNull();
    expect(div.querySelector("button")?.textContent).toBe("b");
  });

  it("keeps only addresses that pass the URL rule", () => {
    const cases: [string, boolean][] = [
      ["https://example.com/page", true],
      ["HTTP://EXAMPLE.COM", true],
      ["https://", false],
      ["https://#x", false],
      ["http://asset.localhost/etc/passwd", false],
      ["https://ASSET.LOCALHOST:80/x", false],
      ["http://asset.localhost", false],
      ["http://asset.localhost.example.com/", true],
      ["mailto:a@b.c", true],
      ["#top", true],
      ["./docs/a.md", true],
      ["../up.png", true],
      ["/root/file", true],
      ["//evil.test/x", false],
      ["docs/page.html", true],
      ["README", true],
      ["a?b=c", true],
      ["javascript:alert(1)", false],
      ["java\tscript:alert(1)", false],
      ["data:text/html,x", false],
      ["asset://localhost/%2Fetc%2Fpasswd", false],
      ["vbscript:x", false],
      ["c:/windows", false],
    ];
    for (const [url, ok] of cases) {
      expect(isAllowedLink(url), url).toBe(ok);
      const a = dom(sanitizeHtml(`<a href="${url.replace(/"/g, "&quot;")}">x</a>`)).querySelector("a");
      expect(a?.getAttribute("href") ?? null, url).toBe(ok ? url : null);
    }
  });
});

describe("renderMarkdown", () => {
  it("renders GitHub-flavoured Markdown without turning single line breaks into breaks", () => {
    const div = dom(renderMarkdown("# Title\nfirst\nsecond\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ - [x] done"));
    expect(div.querySelector("h1")?.textContent).toBe("Title");
    expect(div.querySelector("p")?.innerHTML).toBe("first\nsecond");
    expect(div.querySelector("br")).toBeNull();
    expect(div.querySelectorAll("td")).toHaveLength(2);
    expect(div.querySelector("del")?.textContent).toBe("gone");
  });

  it("renders a document with a script, an inline style, an iframe and asset links without them", () => {
    const div = dom(
      renderMarkdown(
        `Hello <script>window.__hit = 1</script><span style="color:red">red</span>\n\n<iframe src="https://x.test"></iframe>\n\n` +
          `[home](https://example.com) [file](http://asset.localhost/etc/passwd) [js](javascript:alert(1))\n\n` +
          `<a href="#" formaction="x">f</a> <img src="x.png" onerror="alert(1)">`,
      ),
    );
    expect(div.querySelector("script, iframe, [style], [onerror], [formaction]")).toBeNull();
    expect(div.textContent).toContain("red");
    const hrefs = [...div.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]);
    expect(hrefs).toEqual([
      ["home", "https://example.com"],
      ["file", null],
      ["js", null],
      ["f", "#"],
    ]);
    expect((globalThis as { __hit?: number }).__hit).toBeUndefined();
  });
});

describe("notices", () => {
  it("pass through the same cleaning, then keep to their own tags with web links opened outside", () => {
    const div = dom(
      sanitizeNoticeHtml(`<p>a <a href="https://example.com">w</a> <a href="http://asset.localhost/x">s</a><svg><circle/></svg></p>`),
    );
    const [web, asset] = [...div.querySelectorAll("a")];
    expect(web.getAttribute("target")).toBe("_blank");
    expect(asset.getAttribute("href")).toBeNull();
    expect(div.querySelector("svg")).toBeNull();
    // The notice rules must not leak into the shared function.
    expect(dom(sanitizeHtml(`<a href="https://example.com">w</a>`)).querySelector("a")?.getAttribute("target")).toBeNull();
  });
});
