import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

let host: FakeHost;
afterEach(() => {
  host.stop();
  vi.unstubAllGlobals();
  vi.resetModules();
});

const text = (id: string) => document.getElementById(id)!.textContent;
const deliver = (payload: unknown) =>
  document.dispatchEvent(
    new CustomEvent("dovrelan:event", { detail: JSON.stringify({ event: "splash-progress", payload }) }),
  );

describe("splash page", () => {
  it("starts at 0 % with the default text and shows each progress report", async () => {
    host = installFakeHost();
    for (const op of ["plugin:event|listen", "plugin:window|show", "plugin:window|set_focus"]) host.handle(op, () => null);
    vi.stubGlobal("navigator", { ...navigator, language: "tr-TR" });
    document.body.innerHTML = '<div id="status"></div><div id="percent"></div><div id="bar"><div id="fill"></div></div>';
    await import("./splash");
    expect([text("status"), text("percent")]).toEqual(["Yükleniyor", "0%"]);
    await vi.waitFor(() => expect(host.calls.some((c) => c.cmd === "plugin:event|listen")).toBe(true));

    const cases: [unknown, string, string][] = [
      [{ percent: 44.6, message: "  Loading profile " }, "Loading profile", "45%"],
      [{ percent: 150, message: "" }, "Yükleniyor", "100%"],
      [{ percent: "x", message: "Ready" }, "Ready", "0%"],
    ];
    for (const [payload, status, percent] of cases) {
      deliver(payload);
      expect([text("status"), text("percent"), document.getElementById("fill")!.style.width]).toEqual([
        status,
        percent,
        percent,
      ]);
    }
  });
});
