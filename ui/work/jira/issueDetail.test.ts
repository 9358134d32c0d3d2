import { describe, expect, it } from "vitest";
import { markAttachmentImages, otherFieldsOf, sizeText, timeTrackingOf } from "./issueDetail";

describe("the issue dialog's other fields", () => {
  it("lists set fields by their names, cascading selects as parent / child, and leaves out empty and skipped ones", () => {
    const raw = {
      fields: {
        summary: "skipped",
        customfield_1: { value: "Europe", child: { value: "Oslo" } },
        customfield_2: [],
        customfield_3: null,
        customfield_4: "",
        customfield_5: 3.5,
        customfield_6: "2026-12-24",
        customfield_7: [{ name: "alpha" }, { value: "beta" }],
        customfield_8: { displayName: "Ann", accountId: "a1" },
        customfield_9: "0|hzzzzz:",
      },
      names: { customfield_1: "Region", customfield_5: "Points", customfield_6: "Go-live", customfield_7: "Components", customfield_8: "Tester" },
      schema: {
        customfield_5: { type: "number" },
        customfield_6: { type: "date" },
        customfield_8: { type: "user" },
        customfield_9: { type: "any", custom: "com.pyxis.greenhopper.jira:gh-lexo-rank" },
      },
    };
    expect(otherFieldsOf(raw).map((f) => [f.label, f.value])).toEqual([
      ["Region", { kind: "text", text: "Europe / Oslo" }],
      ["Points", { kind: "number", value: 3.5 }],
      ["Go-live", { kind: "date", iso: "2026-12-24", withTime: false }],
      ["Components", { kind: "chips", items: ["alpha", "beta"] }],
      ["Tester", { kind: "user", users: [{ accountId: "a1", displayName: "Ann", avatarUrl: undefined }] }],
    ]);
  });

  it("keeps time tracking with only an estimate and reads none without any", () => {
    expect(timeTrackingOf({ fields: { timetracking: { originalEstimateSeconds: 7200 } } })).toEqual({ originalSeconds: 7200, remainingSeconds: undefined, spentSeconds: undefined });
    expect(timeTrackingOf({ fields: { timetracking: {} } })).toBeNull();
  });

  it.each([
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1023 KB"],
    [1_572_864, "1.5 MB"],
  ])("writes %i bytes as %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));
});

describe("Jira HTML", () => {
  it("marks images of Jira attachments for the client and leaves other images alone", () => {
    const html =
      '<p><img src="https://acme.atlassian.net/rest/api/3/attachment/content/10001"><img src="/rest/api/2/attachment/thumbnail/77" alt="t"><img src="https://example.com/x.png"></p>';
    const marked = new DOMParser().parseFromString(markAttachmentImages(html), "text/html");
    const imgs = [...marked.querySelectorAll("img")].map((i) => [i.getAttribute("src"), i.getAttribute("data-jira-att")]);
    expect(imgs).toEqual([
      [null, "content:10001"],
      [null, "thumbnail:77"],
      ["https://example.com/x.png", null],
    ]);
  });
});
