import { afterEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { applyCodeTheme, applyTheme, CODE_THEMES, currentTheme, loadTheme, resolveCodeTheme, themeLabel } from "./theme";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

const syntax = (name: string) => document.documentElement.style.getPropertyValue(`--syntax-${name}`);
const colors = (id: string) => CODE_THEMES.find((c) => c.id === id)!.colors;

describe("interface themes", () => {
  let host: FakeHost | null = null;
  afterEach(() => {
    host?.stop();
    host = null;
    localStorage.clear();
  });

  it("starts in dark unless one of the six ids is stored", () => {
    expect(currentTheme()).toBe("dark");
    localStorage.setItem("dovrelan-ui-theme", "sepia");
    expect(currentTheme()).toBe("dark");
    localStorage.setItem("dovrelan-ui-theme", "solarized");
    expect(currentTheme()).toBe("solarized");
  });

  it("names dark and light in the current language and the others as themselves", () => {
    setLocaleForTests("tr");
    expect([themeLabel("dark"), themeLabel("light"), themeLabel("nord")]).toEqual(["Koyu", "Açık", "Nord"]);
    setLocaleForTests("en");
    expect(themeLabel("light")).toBe("Light");
  });

  it("prefers the file's theme and copies it into local storage", async () => {
    host = installFakeHost();
    localStorage.setItem("dovrelan-ui-theme", "nord");
    host.file("dovrelan-persist.json").set("dovrelan-ui-theme", "monokai");
    expect(await loadTheme()).toBe("monokai");
    expect(localStorage.getItem("dovrelan-ui-theme")).toBe("monokai");
  });

  it("sets the attribute, the colour scheme and the theme-colour meta", () => {
    applyTheme("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(document.querySelector<HTMLMetaElement>('meta[name="theme-color"]')!.content).toBe("#ffffff");
    applyTheme("dracula");
    expect(document.querySelector<HTMLMetaElement>('meta[name="theme-color"]')!.content).toBe("#0A0F1C");
    expect(document.documentElement.style.colorScheme).toBe("dark");
  });
});

describe("code themes", () => {
  it("shows a readable variant under the page theme", () => {
    const cases: [string, string, string][] = [
      ["github-light", "dark", "github-dark"],
      ["github-dark", "light", "github-light"],
      ["monokai-dimmed", "light", "monokai-dimmed"],
      ["unknown-id", "dark", "monokai-dimmed"],
      ["vitesse", "nord", "vitesse"],
    ];
    for (const [id, ui, shown] of cases) expect(resolveCodeTheme(id, ui).id, `${id} under ${ui}`).toBe(shown);
  });

  it("writes the eight syntax variables", () => {
    applyTheme("dark");
    applyCodeTheme("github-light");
    expect(syntax("keyword")).toBe(colors("github-dark").keyword);
    expect(syntax("plain")).toBe(colors("github-dark").plain);
    applyCodeTheme("tokyo-night");
    expect(syntax("function")).toBe(colors("tokyo-night").function);
  });
});
