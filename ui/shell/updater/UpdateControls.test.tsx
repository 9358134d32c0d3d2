import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { t } from "../../i18n";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { useUpdateStore } from "./store";
import { checkOnOpen, footerText, UpdateControls } from "./UpdateControls";
import type { HostUpdate } from "./updater";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
const initial = useUpdateStore.getState();
const pending: HostUpdate = { rid: 2, version: "1.3.0", date: null, body: null, currentVersion: "1.2.0" };

beforeEach(() => {
  host = installFakeHost();
  useUpdateStore.setState({ ...initial, notices: [] }, true);
  container = document.createElement("div");
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  host.stop();
});

const show = (version = "1.3.0") => act(() => root.render(<UpdateControls version={version} />));

describe("update controls", () => {
  it.each([
    [{ phase: "available", mandatory: true }, "This update is required.Download and restart", null],
    [{ phase: "downloading", progress: { percent: 50, transferred: 5120, total: 10240 } }, "Downloading… 50% (5.0 KB / 10 KB)", "50"],
    [{ phase: "downloading", progress: { percent: 0, transferred: 999, total: 0 } }, "Downloading…", "indeterminate"],
    [{ phase: "installing", progress: { percent: 100, transferred: 10, total: 10 } }, "Installing and restarting…", null],
    [{ phase: "error", errorMessage: "the update was refused" }, "the update was refused" + "Retry update", null],
  ] as const)("%o", (state, text, bar) => {
    useUpdateStore.setState({ pendingUpdate: pending, ...state });
    show();
    expect(container.textContent).toBe(text);
    const progress = container.querySelector('[role="progressbar"]');
    if (bar === null) expect(progress).toBeNull();
    else if (bar === "indeterminate") expect(progress?.className).toContain("indeterminate");
    else expect(progress?.getAttribute("aria-valuenow")).toBe(bar);
  });

  it("shows nothing for another version or without a pending update", () => {
    useUpdateStore.setState({ pendingUpdate: pending, phase: "available" });
    show("1.2.9");
    expect(container.textContent).toBe("");
    useUpdateStore.setState({ pendingUpdate: null });
    show();
    expect(container.textContent).toBe("");
  });
});

describe("updater footer and opening the centre", () => {
  const base = { phase: "idle" as const, errorMessage: "", pendingUpdate: null, currentVersion: "" };
  it.each([
    [{ ...base, phase: "checking" as const }, "Checking for updates…"],
    [{ ...base, phase: "error" as const, errorMessage: "HTTP 503" }, "Update check failed: HTTP 503"],
    [{ ...base, phase: "error" as const, errorMessage: "refused", pendingUpdate: pending }, "Dovrelan 0.4.1"],
    [{ ...base, phase: "uptodate" as const, currentVersion: "1.2.0" }, "Dovrelan 1.2.0 is the latest version."],
    [{ ...base, errorMessage: "Updates aren't set up in this build." }, "Updates aren't set up in this build."],
    [base, "Dovrelan 0.4.1"],
  ])("%o", (state, text) => {
    expect(footerText(t, state, "0.4.1")).toBe(text);
  });

  it("checks on opening only when no check, download or install is under way", () => {
    let checks = 0;
    const check = async () => void checks++;
    for (const phase of ["idle", "uptodate", "error", "checking", "available", "downloading", "installing"] as const) {
      useUpdateStore.setState({ phase, check });
      checkOnOpen();
    }
    expect(checks).toBe(3);
  });
});
