import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import {
  BOOT_FALLBACK_MS,
  disableTextAssist,
  enterMainPage,
  resetDistributionForTests,
  finishSplash,
  hydrateStores,
  markOnboardingComplete,
  readOnboardingComplete,
  reportSplashProgress,
  SPLASH_FINISH_WAIT_MS,
} from "./boot";
import { installExternalLinkHandler, setExternalOpenerForTests } from "../accounts/links";
import { useSettingsStore } from "./stores/settings";
import { useUiStore } from "./stores/ui";
import { installFakeHost, NO_REPLY, type FakeHost } from "./testing/fakeHost";

let host: FakeHost;
beforeEach(() => localStorage.clear());
afterEach(() => {
  host.stop();
  vi.useRealTimers();
  setLocaleForTests("en");
});

describe("onboarding flag", () => {
  it("counts a flag in either place and copies the file's flag to local storage", async () => {
    host = installFakeHost();
    expect(await readOnboardingComplete()).toBe(false);
    host.file("dovrelan-persist.json").set("dovrelan-onboarding-complete", "true");
    expect(await readOnboardingComplete()).toBe(true);
    expect(localStorage.getItem("dovrelan-onboarding-complete")).toBe("true");
    host.file("dovrelan-persist.json").clear();
    expect(await readOnboardingComplete()).toBe(true);
  });

  it("is written to both places", async () => {
    host = installFakeHost();
    await markOnboardingComplete();
    expect(localStorage.getItem("dovrelan-onboarding-complete")).toBe("true");
    expect(host.file("dovrelan-persist.json").get("dovrelan-onboarding-complete")).toBe("true");
  });
});

describe("splash window operations", () => {
  it("rounds and clamps progress and swallows failures", async () => {
    host = installFakeHost();
    await reportSplashProgress(150.4, "x");
    await reportSplashProgress(-3, "y");
    await reportSplashProgress(44.5, "z");
    expect(host.calls.map((c) => c.args)).toEqual([
      { percent: 100, message: "x" },
      { percent: 0, message: "y" },
      { percent: 45, message: "z" },
    ]);
  });

  it("reveals the main window even when splash_finish never answers, then closes the splash", async () => {
    vi.useFakeTimers();
    host = installFakeHost();
    host.handle("splash_finish", () => NO_REPLY);
    for (const op of ["show", "set_focus", "set_always_on_top", "close"]) host.handle(`plugin:window|${op}`, () => null);
    host.handle("plugin:window|get_all_windows", () => ["splashscreen", "main"]);
    let finished = false;
    const done = finishSplash().then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(SPLASH_FINISH_WAIT_MS - 1);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["splash_finish", {}],
      ["plugin:window|show", {}],
      ["plugin:window|set_focus", {}],
      ["plugin:window|get_all_windows", {}],
      ["plugin:window|set_always_on_top", { label: "splashscreen", value: false }],
      ["plugin:window|close", { label: "splashscreen" }],
    ]);
  });

  it("hides the splash when closing it fails, and does nothing outside the host", async () => {
    host = installFakeHost();
    host.handle("splash_finish", () => null);
    for (const op of ["show", "set_focus", "set_always_on_top", "hide"]) host.handle(`plugin:window|${op}`, () => null);
    host.handle("plugin:window|get_all_windows", () => ["splashscreen", "main"]);
    host.handle("plugin:window|close", () => {
      throw "window is gone";
    });
    await finishSplash();
    expect(host.calls.at(-1)).toEqual({ cmd: "plugin:window|hide", args: { label: "splashscreen" } });
    host.stop();
    host = installFakeHost({ inside: false });
    await finishSplash();
    await reportSplashProgress(5, "x");
    expect(host.calls).toEqual([]);
  });
});

describe("hydrateStores", () => {
  it("applies the stored theme and pairs the code theme with it", async () => {
    host = installFakeHost();
    host.handle("set_menu_locale", () => null);
    const file = host.file("dovrelan-persist.json");
    file.set("dovrelan-ui-theme", "light");
    file.set("dovrelan-settings", JSON.stringify({ state: { codeTheme: "github-dark", fontSize: 99 }, version: 1 }));
    await hydrateStores();
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(useUiStore.getState().theme).toBe("light");
    expect(useSettingsStore.getState().codeTheme).toBe("github-light");
    expect(document.documentElement.style.getPropertyValue("--font-size-base")).toBe("18px");
  });
});

describe("page set-up", () => {
  it("opens web links in the system browser and leaves other clicks alone", async () => {
    host = installFakeHost();
    const opened: string[] = [];
    setExternalOpenerForTests((url) => opened.push(url));
    const remove = installExternalLinkHandler();
    document.body.innerHTML =
      '<a id="web" href="HTTPS://example.com/x"><span id="inner">x</span></a><a id="local" href="#top">y</a>' +
      '<a id="mail" href="mailto:a@b.c">m</a><a id="rel" href="/settings">r</a>';
    const click = (id: string, button = 0) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true, button });
      document.getElementById(id)!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(click("inner")).toBe(true);
    expect(click("local")).toBe(false);
    expect(click("web", 1)).toBe(false);
    expect(click("mail")).toBe(false);
    expect(click("rel")).toBe(false);
    await Promise.resolve();
    expect(opened).toEqual(["HTTPS://example.com/x"]);
    remove();
    expect(click("inner")).toBe(false);
    setExternalOpenerForTests(null);
  });

  it("switches off text assistance on text inputs, also those added later", async () => {
    host = installFakeHost();
    document.body.innerHTML =
      '<input id="a"><input id="b" type="password"><input id="c" type="search" autocomplete="on"><input id="d" spellcheck="true">';
    const observer = disableTextAssist(document);
    const late = document.createElement("div");
    late.innerHTML = '<input id="e" type="url">';
    document.body.appendChild(late);
    await Promise.resolve();
    const attrs = (id: string) => {
      const el = document.getElementById(id)!;
      return ["autocorrect", "autocapitalize", "autocomplete", "spellcheck"].map((n) => el.getAttribute(n));
    };
    expect(attrs("a")).toEqual(["off", "off", "off", "false"]);
    expect(attrs("b")).toEqual([null, null, null, null]);
    expect(attrs("c")).toEqual(["off", "off", "on", "false"]);
    expect(attrs("d")).toEqual([null, null, null, "true"]);
    expect(attrs("e")).toEqual(["off", "off", "off", "false"]);
    observer.disconnect();
  });
});

describe("entry of the main page", () => {
  it("renders after the distribution answer and shows the main window after 45 s even if the boot hangs", async () => {
    vi.useFakeTimers();
    resetDistributionForTests();
    host = installFakeHost();
    host.handle("app_distribution", () => {
      throw "no distribution";
    });
    host.handle("splash_finish", () => null);
    for (const op of ["show", "set_focus"]) host.handle(`plugin:window|${op}`, () => null);
    host.handle("plugin:window|get_all_windows", () => ["main"]);
    localStorage.setItem("dovrelan-ui-theme", "monokai");
    const render = vi.fn();
    enterMainPage(render);
    expect(document.documentElement.dataset.theme).toBe("monokai");
    expect(document.documentElement.dataset.platform).toBe("linux");
    await vi.advanceTimersByTimeAsync(0);
    expect(render).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(BOOT_FALLBACK_MS - 1);
    expect(host.calls.some((c) => c.cmd === "splash_finish")).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.map((c) => c.cmd)).toContain("plugin:window|show");
  });

  it("once the boot has shown the main window, the fallback does not show and focus it again", async () => {
    vi.useFakeTimers();
    resetDistributionForTests();
    host = installFakeHost();
    host.handle("app_distribution", () => "direct");
    host.handle("splash_finish", () => null);
    for (const op of ["show", "set_focus"]) host.handle(`plugin:window|${op}`, () => null);
    host.handle("plugin:window|get_all_windows", () => ["main"]);
    enterMainPage(vi.fn());
    await vi.advanceTimersByTimeAsync(0);
    await finishSplash();
    await vi.advanceTimersByTimeAsync(BOOT_FALLBACK_MS);
    expect(host.calls.filter((c) => c.cmd === "plugin:window|set_focus")).toHaveLength(1);
  });

  it("renders in a plain browser without asking a backend that is not there", async () => {
    resetDistributionForTests();
    host = installFakeHost({ inside: false });
    const render = vi.fn();
    enterMainPage(render);
    await Promise.resolve();
    await Promise.resolve();
    expect(render).toHaveBeenCalledTimes(1);
    expect(host.calls).toEqual([]);
  });
});
