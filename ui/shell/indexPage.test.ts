import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const html = readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8");
const inlineScripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

describe("boot page", () => {
  afterEach(() => {
    localStorage.clear();
    document.documentElement.setAttribute("data-theme", "dark");
  });

  it("has one inline script, which paints the stored theme before the interface loads", () => {
    expect(inlineScripts).toHaveLength(1);
    const run = new Function(inlineScripts[0]);
    document.documentElement.setAttribute("data-theme", "dark");
    run();
    expect(document.documentElement.dataset.theme).toBe("dark");
    localStorage.setItem("dovrelan-ui-theme", "solarized");
    run();
    expect(document.documentElement.dataset.theme).toBe("solarized");
  });

  it("starts dark with the boot overlay inside the root element", () => {
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.documentElement.dataset.theme).toBe("dark");
    expect(doc.title).toBe("Dovrelan v2");
    expect(doc.querySelector('meta[name="description"]')?.getAttribute("content")).toBe("A beautiful visual Git client");
    expect(doc.querySelector('meta[name="theme-color"]')?.getAttribute("content")).toBe("#0A0F1C");
    const overlay = doc.querySelector("#root > #boot-splash");
    expect(overlay?.getAttribute("aria-busy")).toBe("true");
    expect(overlay?.querySelector(".boot-title")?.textContent).toBe("Dovrelan v2");
    expect(overlay?.querySelector(".boot-status")?.textContent).toBe("Starting…");
  });
});
