import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { useToastStore } from "../shell/toast";
import { GitHostingSettings, ProviderConnectPage } from "./GitHostingSettings";
import { providerById } from "./providers";
import { resetTokenCacheForTests } from "./tokenStorage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: MountedRoot;
let host: FakeHost;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const $ = <E extends Element = HTMLElement>(selector: string) => root.container.querySelector<E>(selector);
const messages = () => useToastStore.getState().toasts.map((t) => t.message);

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
  root = mountRoot();
});
afterEach(() => {
  root.unmount();
  host.stop();
  resetTokenCacheForTests();
  useToastStore.setState({ toasts: [] });
});

describe("Git hosting page", () => {
  it.each([
    [undefined, "PAT/OAuth tokens stored in OS keychain. OAuth app credentials in encrypted local store."],
    ["store", "File Store — app tokens skip OS keychain"],
    ["cache", "Session-only secrets — reconnect after restart"],
  ])("with the setting %j tells where tokens go: %s", async (helper, hint) => {
    if (helper !== undefined) host.file("dovrelan-config.json").set("credentialHelper", helper);
    host.handle("credential_get", () => null);
    await root.render(<GitHostingSettings />);
    await settle();
    expect($('[data-testid="hosting-storage-hint"]')!.textContent).toBe(hint);
  });

  it("stops an own-application sign-in whose secret cannot be kept safely, before the browser opens", async () => {
    host.handle("credential_get", () => {
      throw "No matching entry found in secure storage";
    });
    host.handle("credential_store", () => {
      throw "keychain store failed: the keyring is locked";
    });
    await root.render(<ProviderConnectPage provider={providerById("github")!} profileEmail="" />);
    await settle();
    await act(async () => $('[data-testid="hosting-oauth-toggle"]')!.click());
    await act(async () => typeInto($<HTMLInputElement>('[data-testid="hosting-client-id"]')!, "Iv1.app"));
    await act(async () => typeInto($<HTMLInputElement>('[data-testid="hosting-client-secret"]')!, "s3cret"));
    await act(async () => $('[data-testid="hosting-browser-login"]')!.click());
    await settle();
    expect(messages()).toContain("Failed to persist token to OS keychain — check app keychain permissions");
    expect($('[data-testid="hosting-oauth-form"]')).not.toBeNull();
    expect(host.calls.some((c) => c.cmd === "oauth_start")).toBe(false);
    expect(host.file("dovrelan-config.json").has("oauth.github")).toBe(false);
  });
});
