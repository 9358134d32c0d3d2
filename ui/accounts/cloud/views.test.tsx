// The cloud account's views against the loopback service: the connect form's registration rules,
// the account page's verification e-mail, and the conflicts dialog's choices.
import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startCloudFake, type CloudFake } from "../../e2e/lib/cloudFake.mjs";
import { setLocaleForTests } from "../../i18n";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { useToastStore } from "../../shell/toast";
import { AccountSettingsPage } from "./AccountPage";
import { configureCloud } from "./config";
import { ConnectForm } from "./ConnectForm";
import { cloudBackend } from "./index";
import { resetAccountStoreForTests, useAccountStore } from "./store";
import { SyncConflictsDialog } from "./SyncDialogs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
vi.setConfig({ testTimeout: 30_000 });

let fake: CloudFake;
let host: FakeHost;
let view: MountedRoot;

beforeAll(async () => {
  fake = await startCloudFake();
});
afterAll(() => fake.close());
beforeEach(() => {
  setLocaleForTests("en");
  localStorage.clear();
  host = installFakeHost();
  host.handle("plugin:os|platform", () => "linux");
  configureCloud({ endpoint: fake.endpoint, projectId: fake.project });
  resetAccountStoreForTests();
  useToastStore.setState({ toasts: [] });
  view = mountRoot();
});
afterEach(() => {
  view.unmount();
  configureCloud(null);
  host.stop();
});

const $ = <T extends Element = HTMLElement>(selector: string) => view.container.querySelector<T>(selector);
const toasts = () => useToastStore.getState().toasts.map((toast) => toast.message);
/** Lets React and the service's answers run, a little at a time, until `check` holds. */
async function until(check: () => unknown) {
  for (let round = 0; round < 500 && !check(); round += 1) await act(() => new Promise((r) => setTimeout(r, 20)));
  expect(check()).toBeTruthy();
}

/** Sets a field's value the way typing does, so that React sees the change. */
function type(field: HTMLInputElement | null, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
    field!.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const click = (element: Element | null) => act(async () => (element as HTMLElement).click());

describe("connect form", () => {
  it("explains a short or repeated-wrong password, and a taken address moves to the sign-in tab", async () => {
    fake.seedUser({ email: "taken@example.test", password: "someone else" });
    useAccountStore.setState({ mode: "guest", vaultUnlocked: true, sessionPassphrase: "guest passphrase" });
    await view.render(<ConnectForm tabs={["login", "register"]} />);
    await click($('[data-tab="register"]'));
    const submit = () => $<HTMLButtonElement>('[data-testid="cloud-connect-submit"]')!;

    type($('input[type="email"]'), "taken@example.test");
    type($('[data-testid="cloud-password"]'), "short");
    expect($(".cloud-alert")?.textContent).toBe("Password must be at least 8 characters");
    type($('[data-testid="cloud-password"]'), "long enough");
    type($('[data-testid="cloud-password-confirm"]'), "long enougH");
    expect($(".cloud-alert")?.textContent).toBe("Passwords do not match");
    expect(submit().disabled).toBe(true);

    type($('[data-testid="cloud-password-confirm"]'), "long enough");
    expect([$(".cloud-alert"), submit().disabled]).toEqual([null, false]);
    await click(submit());
    await until(() => $('[data-testid="cloud-connect-error"]'));
    expect($('[data-testid="cloud-connect-error"]')!.textContent).toBe("This email may already have a Dovrelan account. Sign in instead.");
    expect($('[role="tab"][aria-selected="true"]')!.getAttribute("data-tab")).toBe("login");
    expect(useAccountStore.getState().mode).toBe("guest");
  });
});

describe("account page", () => {
  it.each([
    ["en", "/verify"],
    ["tr", "/tr/verify"],
  ] as const)("sends the verification e-mail again on request (%s)", async (locale, page) => {
    setLocaleForTests(locale);
    const user = fake.seedUser({ email: `unverified-${locale}@example.test`, password: "password 1" });
    await cloudBackend()!.createPasswordSession(user.email, "password 1");
    useAccountStore.setState({
      mode: "authenticated",
      user: { id: user.$id, email: user.email, name: "", emailVerified: false },
      vaultUnlocked: true,
      sessionPassphrase: "password 1",
    });
    await view.render(<AccountSettingsPage />);
    // The group that names the unverified address holds the one button that sends the e-mail.
    const group = [...view.container.querySelectorAll("section.cloud-group")].find((g) => g.textContent?.includes(user.email));
    for (const round of [1, 2]) {
      await click(group!.querySelector("button"));
      await until(() => fake.verifications.filter((v) => v.userId === user.$id).length === round);
    }
    expect(fake.verifications.filter((v) => v.userId === user.$id)).toEqual(
      [1, 2].map(() => ({ userId: user.$id, url: `https://dovrelan.app${page}`, locale })),
    );
    await until(() => toasts().length === 1);
    if (locale === "en") expect(toasts()).toEqual(["Sent. Open the newest email; older links stop working."]);
  });
});

describe("conflicts dialog", () => {
  it("applies only when every section has a side, and Escape leaves the conflicts unresolved", async () => {
    const conflict = (section: "settings" | "workspace") => ({ section, localRevision: 2, cloudRevision: 3, localUpdatedAt: "", cloudUpdatedAt: "" });
    useAccountStore.setState({ wizardComplete: true, syncStatus: "conflicts", conflicts: [conflict("settings"), conflict("workspace")] });
    await view.render(<SyncConflictsDialog />);
    const dialog = () => document.querySelector('[data-testid="sync-conflicts"]');
    const apply = () => document.querySelector<HTMLButtonElement>('[data-testid="sync-conflicts-apply"]')!;
    expect([...dialog()!.querySelectorAll(".cloud-conflict-name")].map((n) => n.textContent)).toEqual(["Settings", "Workspace"]);
    expect(apply().disabled).toBe(true);
    await click(document.querySelector('[data-section="settings"] input[data-side="local"]'));
    expect(apply().disabled).toBe(true);
    await click(document.querySelector('[data-section="workspace"] input[data-side="cloud"]'));
    expect(apply().disabled).toBe(false);

    act(() => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(dialog()).toBeNull();
    expect(useAccountStore.getState().syncStatus).toBe("idle");
  });
});
