import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { loadTempoToken } from "../tempo";
import { useTempoSite } from "../tempoSite";
import { TempoConnectDialog } from "./TempoConnectDialog";
import { settle, toasts, TOKEN, useTimeFixture } from "./testing/timeFixture";

const fx = useTimeFixture();
beforeEach(() => {
  // The dialog reads the storage choice itself; each case sets its own.
  fx.host.file("dovrelan-config.json").delete("credentialHelper");
});

function Dialog() {
  const tempo = useTempoSite(fx.site);
  return <TempoConnectDialog site={fx.site} tempo={tempo} onClose={() => undefined} />;
}

const body = () => document.querySelector('[data-testid="tempo-connect-body"]')?.textContent ?? "";

async function open(helper: string | null) {
  if (helper !== null) fx.host.file("dovrelan-config.json").set("credentialHelper", helper);
  await fx.mount().render(<Dialog />);
  await settle(() => body() !== "");
}

describe("connecting Tempo", { timeout: 120_000 }, () => {
  it.each([
    ["the keychain", null, "Dovrelan stores it in your system keychain."],
    ["the settings file", "store", "Dovrelan stores it in its settings file."],
    ["memory only", "", "Dovrelan keeps it only until you quit."],
    ["memory only (cache)", "cache", "Dovrelan keeps it only until you quit."],
  ])("says the token goes to %s", async (_, helper, ending) => {
    await open(helper);
    expect(body().startsWith("Tempo keeps its own worklog data (work types, accounts, approvals).")).toBe(true);
    expect(body().endsWith(ending)).toBe(true);
  });

  it("a refused token is reported with Tempo's reason and not kept; the right one is", async () => {
    // The fake answers 401 with its own reason to any other bearer.
    await open("cache");
    const input = document.querySelector<HTMLInputElement>('[data-testid="tempo-token"]')!;
    const submit = async (token: string) => {
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, token);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => document.querySelector<HTMLFormElement>('[data-testid="tempo-connect"] form')!.requestSubmit());
    };
    await submit("wrong");
    await settle(() => toasts().length > 0);
    expect(toasts()).toEqual(["Tempo did not accept the token: The token is not valid"]);
    expect(await loadTempoToken(fx.site.id)).toBeNull();
    await submit(` ${TOKEN} `);
    await settle(() => toasts().includes("Tempo connected."));
    expect(await loadTempoToken(fx.site.id)).toBe(TOKEN);
  });
});
