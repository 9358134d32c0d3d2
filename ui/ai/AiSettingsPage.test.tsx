import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { AiSettingsPage } from "./AiSettingsPage";
import { CONFIG_MIRROR_PREFIX } from "../shell/persist";
import { resetTokenCacheForTests, saveAccountToken } from "../accounts/tokenStorage";
import { loadStoredAiKey, storeAiKey } from "./keyStore";
import { ModelCombobox } from "./ModelCombobox";
import { AI_CONFIG_KEY, loadAiSettings, loadProviderKey, saveAiSettings } from "./settings";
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
    await storeAiKey("openai", "sk-stored");
    await open({ apiKey: "" });
    expect(await loadStoredAiKey("openai")).toBe("sk-stored");
    await act(async () => $<HTMLButtonElement>('[data-testid="ai-reset"]').click());
    await settle(50);
    expect(await loadStoredAiKey("openai")).toBe("");
    expect(await loadStoredAiKey("custom")).toBe("");
    expect($<HTMLInputElement>('[data-testid="ai-endpoint"]').value).toBe("https://api.openai.com/v1");
    expect(useToastStore.getState().toasts.map((x) => x.message)).toContain("AI settings reset");
  });

  describe("provider keys", () => {
    const OPENAI_KEY = ["sk", "openai", "saved", "for", "openai"].join("-");
    const keyField = () => $<HTMLInputElement>('[data-testid="ai-key"]');
    const sentKeys = () => fake.requests.map((r) => r.headers.authorization ?? r.headers["x-api-key"] ?? "").filter(Boolean);
    const test = async () => {
      await act(async () => $<HTMLButtonElement>('[data-testid="ai-test"]').click());
      await settle(100);
    };
    beforeEach(() => {
      for (const key of Object.keys(localStorage)) {
        if (key.startsWith(`${CONFIG_MIRROR_PREFIX}secrets.`) || key === `${CONFIG_MIRROR_PREFIX}aiKeyEndpoints`) localStorage.removeItem(key);
      }
      resetTokenCacheForTests();
    });

    it.each([
      ["custom", 1, null],
      ["deepseek", 0, "Provider API key is required."],
      ["ollamaCloud", 0, "Provider API key is required."],
      ["lmstudio", 1, null],
    ] as const)("a key saved for OpenAI is not sent after switching to %s", async (provider, requests, message) => {
      await saveAiSettings(fakeAiSettings(fake, { provider: "openai", apiKey: OPENAI_KEY }));
      await open({ provider: "openai" });
      expect(keyField().value).toBe(OPENAI_KEY);
      expect(sentKeys()).toEqual([`Bearer ${OPENAI_KEY}`]);
      fake.reset();

      type($<HTMLSelectElement>('[data-testid="ai-provider"]'), provider);
      await settle(50);
      expect(keyField().value).toBe("");
      await test();
      expect(fake.requests).toHaveLength(requests);
      expect(sentKeys().filter((k) => k.includes(OPENAI_KEY))).toEqual([]);
      if (message) expect($('[data-testid="ai-test-message"]').textContent).toContain(message);
    });

    it("asks again for the key of a custom provider whose endpoint changed, and gives each provider its own", async () => {
      await saveAiSettings(fakeAiSettings(fake, { provider: "openai", endpointUrl: "", apiKey: OPENAI_KEY }));
      await saveAiSettings(fakeAiSettings(fake, { apiKey: "custom-key" }));
      await open();
      expect(keyField().value).toBe("custom-key");
      type($<HTMLSelectElement>('[data-testid="ai-provider"]'), "ollama");
      await settle(50);
      expect(keyField().value).toBe("");
      type($<HTMLSelectElement>('[data-testid="ai-provider"]'), "custom");
      await settle(50);
      expect(keyField().value).toBe("custom-key");
      fake.reset();

      type($<HTMLInputElement>('[data-testid="ai-endpoint"]'), `${fake.url}/other/v1`);
      expect(keyField().value).toBe("");
      type($<HTMLInputElement>('[data-testid="ai-endpoint"]'), `${fake.url}/v1`);
      expect(keyField().value).toBe("");
      type($<HTMLInputElement>('[data-testid="ai-endpoint"]'), `${fake.url}/other/v1`);
      await test();
      expect(fake.requests.map((r) => r.path)).toEqual(["/other/v1/models"]);
      expect(sentKeys()).toEqual([]);
      expect(await loadProviderKey({ provider: "openai", endpointUrl: "" })).toBe(OPENAI_KEY);
      expect(await loadProviderKey({ provider: "openai", endpointUrl: `${fake.url}/v1` })).toBe("");
    });

    it.each([
      ["OpenAI", "openai", ""],
      ["a custom provider", "custom", "http://127.0.0.1:1/v1"],
    ] as const)("keeps the one key an older version stored, for %s, only where it was saved", async (_name, provider, endpointUrl) => {
      // Older versions kept one key under OpenAI's id, saved with the record beside it.
      localStorage.setItem(`${CONFIG_MIRROR_PREFIX}${AI_CONFIG_KEY}`, JSON.stringify(fakeAiSettings(fake, { provider, endpointUrl, apiKey: "" })));
      await saveAccountToken("dovrelan-ai-openai-key", "old-key");
      expect((await loadAiSettings()).apiKey).toBe("old-key");
      expect(await loadProviderKey({ provider, endpointUrl })).toBe("old-key");
      const other = provider === "openai" ? "custom" : "openai";
      expect(await loadProviderKey({ provider: other, endpointUrl })).toBe("");
      expect(await loadProviderKey({ provider, endpointUrl: "http://127.0.0.1:2/v1" })).toBe("");
    });
  });
});
