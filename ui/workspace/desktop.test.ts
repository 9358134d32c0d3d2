import { afterEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { openRepo } from "./actions";
import { registerDesktopServices } from "./desktop";
import { pickFolder, workspaceServices } from "./services";

let host: FakeHost;

afterEach(() => {
  delete workspaceServices.pickFolder;
  delete workspaceServices.revealFolder;
  delete workspaceServices.copyText;
  for (const x of useToastStore.getState().toasts) useToastStore.getState().remove(x.id);
  host.stop();
});

describe("desktop services", () => {
  it("are registered only inside the host; without them no folder can be picked", async () => {
    host = installFakeHost({ inside: false });
    registerDesktopServices();
    expect(workspaceServices.pickFolder).toBeUndefined();
    expect(await pickFolder("Open Git repository")).toBeNull();
    expect(host.calls).toEqual([]);
  });

  it("open a repository through the system folder dialog; cancelling opens nothing", async () => {
    setLocaleForTests("en");
    host = installFakeHost();
    registerDesktopServices();
    host.handle("plugin:dialog|open", () => null);
    expect(await openRepo()).toBeNull();
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:dialog|open", { options: { title: "Open Git repository", directory: true, multiple: false } }],
    ]);
  });

  it("report a dialog that cannot be shown and go on as if it was cancelled", async () => {
    host = installFakeHost();
    registerDesktopServices();
    host.handle("plugin:dialog|open", () => {
      throw "the file dialogs are not available";
    });
    expect(await pickFolder("Scan")).toBeNull();
    expect(useToastStore.getState().toasts.map((x) => [x.type, x.message])).toEqual([["error", "the file dialogs are not available"]]);
  });
});
