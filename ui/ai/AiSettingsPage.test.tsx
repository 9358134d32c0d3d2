import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { AiSettingsPage } from "./AiSettingsPage";
import { loadStoredAiKey, storeAiKey } from "./keyStore";
import { ModelCombobox } from "./ModelCombobox";
import { AI_CONFIG_KEY, loadAiSettings } from "./settings";
import { fakeAiSettings, startFakeAi, useFileKeyStorage, type FakeAi } from "./testing/fakeAi";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// Pages rendered against a real loopback server: generous under a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

let container: HTMLDivElement;
let root: Root;
const settle = (ms = 20) => act(() => new Promise((r) => setTimeout(r, ms)));
const $ = <T extends Element = HTMLElement>(selector: string) => container.querySelector<T>(selector)!;
const options = () => [...container.querySelectorAll('[role="option"]')].map((o) => o.textContent);
const highlighted = () => container.querySelector('[role="option"][aria-selected="true"]')?.textContent;

function key(target: Element, name: string) {
  act(() => target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true })));
}
/** Sets a field's value the way typing does, so that React sees the change. */
function type(field: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) {
  const proto = Object.getPrototypeOf(field) as object;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

beforeEach(() => {
  setLocaleForTests("en");
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe("ModelCombobox", () => {
  it("opens at the current model, moves with the arrows, filters by every term and chooses with Enter", () => {
    const onChange = vi.fn();
    const onOpen = vi.fn();
    act(() =>
      root.render(<ModelCombobox id="m" value="beta-2" models={["alpha-1", "beta-2", "Alpha-3"]} loading={false} onChange={onChange} onOpen={onOpen} />),
    );
    const field = $<HTMLInputElement>("input");
    expect(field.value).toBe("beta-2");
    act(() => field.focus());
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(options()).toEqual(["Use provider default", "alpha-1", "beta-2", "Alpha-3"]);
    expect(highlighted()).toBe("beta-2");
    expect(field.value).toBe("");
    expect(field.placeholder).toBe("beta-2");
    key(field, "ArrowDown");
    key(field, "ArrowDown");
    expect(highlighted()).toBe("Alpha-3");
    key(field, "Enter");
    expect(onChange).toHaveBeenLastCalledWith("Alpha-3");
    expect(container.querySelector('[role="listbox"]')).toBeNull();

    type(field, "ALPHA 3");
    expect(onOpen).toHaveBeenCalledTimes(2);
    expect(options()).toEqual(["Alpha-3"]);
    type(field, "zzz");
    expect(container.querySelector(".ai-model-empty")?.textContent).toBe("No matching models");
    key(field, "Escape");
    expect(container.querySelector('[role="listbox"]')).toBeNull();
    expect(field.value).toBe("beta-2");
  });

  it("offers the provider default unfiltered and says when models are still loading", () => {
    const onChange = vi.fn();
    act(() => root.render(<ModelCombobox id="m" value="" models={[]} loading onChange={onChange} onOpen={() => undefined} />));
    act(() => $<HTMLInputElement>("input").focus());
    expect(highlighted()).toBe("Use provider default");
    expect(container.querySelector(".ai-model-empty")?.textContent).toBe("Loading models…");
    act(() => $('[role="option"]').dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(onChange).toHaveBeenLastCalledWith("");
  });
});

describe("AiSettingsPage", () => {
  let fake: FakeAi;
  let host: FakeHost;
  beforeAll(async () => {
    useFileKeyStorage();
    fake = await startFakeAi();
  });
  afterAll(() => fake.close());
  beforeEach(() => {
    host = installFakeHost({ inside: false });
    useToastStore.setState({ toasts: [] });
  });
  afterEach(() => {
    fake.reset();
    host.stop();
  });

  async function open(overrides = {}) {
    localStorage.setItem(`dovrelan-config:${AI_CONFIG_KEY}`, JSON.stringify({ ...fakeAiSettings(fake, { apiKey: "" }), ...overrides }));
    await act(async () => root.render(<AiSettingsPage />));
    for (let i = 0; i < 100 && !container.querySelector('[data-testid="ai-settings"]'); i++) await settle();
    await settle(100);
  }
  const tab = (label: string) => act(() => [...container.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((b) => b.textContent === label)!.click());

  it("appends a chosen preset once, and the picker shows its label again", async () => {
    await open();
    tab("Instructions");
    const picker = $<HTMLSelectElement>(".ai-preset-picker");
    expect(picker.options[0].textContent).toBe("Add instruction preset…");
    type(picker, "Technical tone");
    type(picker, "Technical tone");
    expect($<HTMLTextAreaElement>('[data-testid="ai-global-instructions"]').value).toBe("Technical tone.");
    expect(picker.value).toBe("");
    type(picker, "Casual tone");
    expect($<HTMLTextAreaElement>('[data-testid="ai-global-instructions"]').value).toBe("Technical tone.\nCasual tone.");
  });

  it("after a successful test, a chosen model is saved at once, and one without reasoning turns thinking off", async () => {
    fake.respond((r) => (r.path.endsWith("/models") ? { body: { data: [{ id: "gpt-4o-mini" }, { id: "o3-mini" }] } } : { status: 500 }));
    const features = { ...fakeAiSettings(fake).features, commitMessage: { model: "o3-mini", customInstructions: "", thinkingLevel: "high" } };
    await open({ provider: "openai", apiKey: "sk-test", features });
    const modelLists = () => fake.requests.filter((r) => r.path.endsWith("/models")).length;
    expect(modelLists()).toBe(1);
    tab("Features");
    expect($('[data-testid="ai-feature-detail"]').textContent).toContain("Enable reasoning");
    act(() => $<HTMLInputElement>('[role="combobox"]').focus());
    await settle(100);
    expect(modelLists()).toBe(2);
    const option = [...container.querySelectorAll('[role="option"]')].find((o) => o.textContent === "gpt-4o-mini")!;
    act(() => option.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await settle(50);
    expect((await loadAiSettings()).features.commitMessage).toEqual({ model: "gpt-4o-mini", customInstructions: "", thinkingLevel: "off" });
    expect($('[data-testid="ai-feature-detail"]').textContent).not.toContain("Enable reasoning");
  });

  it("Reset puts the defaults back and forgets the stored key", async () => {
    await storeAiKey("sk-stored");
    await open({ apiKey: "" });
    expect(await loadStoredAiKey()).toBe("sk-stored");
    await act(async () => $<HTMLButtonElement>('[data-testid="ai-reset"]').click());
    await settle(50);
    expect(await loadStoredAiKey()).toBe("");
    expect($<HTMLInputElement>('[data-testid="ai-endpoint"]').value).toBe("https://api.openai.com/v1");
    expect(useToastStore.getState().toasts.map((x) => x.message)).toContain("AI settings reset");
  });
});
