import { describe, expect, it } from "vitest";
import { forkRemoteName } from "./RemoteManagerDialog";

describe("forkRemoteName", () => {
  it.each([
    ["me/app", ["origin"], "me"],
    ["Jane Doe!/app", ["origin"], "Jane-Doe-"],
    ["/app", ["origin"], "fork"],
    ["origin/app", ["origin"], "fork"],
    ["origin/app", ["origin", "fork", "fork-2"], "fork-3"],
    ["origin/app", ["origin", "fork"], "fork-2"],
  ])("%s with %j gives %s", (full, existing, name) => expect(forkRemoteName(full, existing)).toBe(name));
});
