import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { loadDistribution, resetDistributionForTests } from "../boot";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { useToastStore } from "../toast";
import { UpdatesSection } from "./UpdatesSection";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  resetDistributionForTests();
  useToastStore.setState({ toasts: [] });
  host = installFakeHost();
  host.handle("plugin:app|version", () => "1.2.0");
  host.handle("plugin:event|listen", () => null);
  host.handle("plugin:event|unlisten", () => null);
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  host.stop();
  setLocaleForTests("en");
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const buttons = () => [...container.querySelectorAll("button")].map((b) => b.textContent);
const status = () => container.querySelector("[data-testid=settings-updates-status]")?.textContent ?? null;
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);

describe("settings update section", () => {
  it("only explains itself in a package-managed copy", async () => {
    host.handle("app_distribution", () => "managed");
    await loadDistribution();
    act(() => root.render(<UpdatesSection />));
    expect(container.textContent).toContain("installed by your package manager");
    expect(buttons()).toEqual([]);
  });

  it("checks, offers the install and reports a failed install", async () => {
    host.handle("plugin:updater|check", () => ({ available: false, rid: null, currentVersion: "1.2.0", version: null, date: null, body: null, rawJson: null }));
    act(() => root.render(<UpdatesSection />));
    expect(buttons()).toEqual(["Check for updates"]);
    act(() => container.querySelector("button")!.click());
    await settle();
    expect(toasts()).toEqual([["success", "Dovrelan 1.2.0 is up to date"]]);
    expect(status()).toBe("Current: v1.2.0");

    host.handle("plugin:updater|check", () => ({ available: true, rid: 3, currentVersion: "1.2.0", version: "1.3.0", date: null, body: "x", rawJson: null }));
    host.handle("plugin:updater|download_and_install", () => {
      throw "the update was refused: bad signature";
    });
    act(() => container.querySelector("button")!.click());
    await settle();
    expect(buttons()).toEqual(["Check for updates", "Install v1.3.0"]);
    expect(status()).toBe("Current: v1.2.0 · Latest: v1.3.0");
    act(() => container.querySelectorAll("button")[1].click());
    await settle();
    expect(toasts()).toContainEqual(["error", "the update was refused: bad signature"]);
    expect(buttons()).toEqual(["Check for updates", "Install v1.3.0"]);
    expect(host.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);

    host.handle("plugin:updater|check", () => {
      throw "the update signature uses an unknown algorithm";
    });
    act(() => container.querySelector("button")!.click());
    await settle();
    expect(status()).toBe("Current: v1.2.0 · the update signature uses an unknown algorithm");
  });
});
