import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { installFakeHost } from "../testing/fakeHost";
import { SettingsFrame } from "./SettingsFrame";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("labels the way out of the settings with one arrow, in both languages", async () => {
  const host = installFakeHost();
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  for (const [locale, label] of [
    ["en", "← Exit Preferences"],
    ["tr", "← Tercihlerden çık"],
  ] as const) {
    setLocaleForTests(locale);
    await act(async () => root.render(<SettingsFrame key={locale} onClose={() => {}} />));
    const exit = container.querySelector('[data-testid="settings-exit"]')!;
    // The text carries the arrow; an icon beside it would draw a second one.
    expect([exit.textContent?.trim(), exit.querySelector("svg")], locale).toEqual([label, null]);
  }
  act(() => root.unmount());
  container.remove();
  host.stop();
  setLocaleForTests("en");
});
