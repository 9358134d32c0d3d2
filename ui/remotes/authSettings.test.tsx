import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { HintText, keyFileLabel, withHost } from "./AuthSettingsPage";

describe("SSH & Auth rules", () => {
  it("an added host replaces the entry of that host and moves to the end", () => {
    const hosts = [
      { host: "a.test", identityFile: "/k1" },
      { host: "b.test", identityFile: "/k2" },
    ];
    expect(withHost(hosts, "a.test", "/k3")).toEqual([
      { host: "b.test", identityFile: "/k2" },
      { host: "a.test", identityFile: "/k3", identitiesOnly: true, user: "git" },
    ]);
  });

  it.each([
    ["default", "default"],
    ["profile-12", "profile-12"],
    ["wörk.team/x", "w_rk_team_x"],
    ["a".repeat(30), "a".repeat(24)],
  ])("key files of profile %s are labelled %s", (id, label) => expect(keyFileLabel(id)).toBe(label));

  it("shows a hint's code and bold parts", () => {
    expect(renderToStaticMarkup(<HintText text="Host → key for **Work**, see `~/.ssh/config`." />)).toBe(
      "Host → key for <strong>Work</strong>, see <code>~/.ssh/config</code>.",
    );
  });
});
