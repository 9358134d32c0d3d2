import { describe, expect, it } from "vitest";
import { clusterComposerUnits } from "./cluster";
import { composerClusterBlocks, parseComposerPlan } from "./planning";
import type { ComposerUnit } from "./store";
import { PEM_HEADER_SAMPLE } from "../ai/testing/secrets";

let n = 0;
const unit = (path: string, added: string[], extra: Partial<ComposerUnit> = {}): ComposerUnit => ({
  id: `${path}#${n++}`,
  path,
  old_path: null,
  kind: "hunk",
  status: "M",
  text: ["@@ -1 +1 @@", ...added.map((l) => `+${l}`)].join("\n"),
  ...extra,
});

const shape = (units: ComposerUnit[]) => clusterComposerUnits(units).map((c) => ({ files: c.files, reasons: c.reasons }));

describe("clustering", () => {
  it.each([
    [
      "a declared symbol and its user in another file",
      [unit("src/invoice.ts", ["export function formatInvoice(x) {}"]), unit("src/view.ts", ["formatInvoice(bill);"])],
      [{ files: ["src/invoice.ts", "src/view.ts"], reasons: ["symbol formatInvoice"] }],
    ],
    [
      "names too common or too short",
      [unit("a.ts", ["export const data = 1;", "function abc() {}"]), unit("b.ts", ["data + abc"])],
      [{ files: ["a.ts"], reasons: [] }, { files: ["b.ts"], reasons: [] }],
    ],
    [
      "same-name component files",
      [unit("ui/Button.tsx", ["x"]), unit("lib/z.go", ["y"]), unit("ui/Button.css", ["z"])],
      [{ files: ["ui/Button.tsx", "ui/Button.css"], reasons: ["same-name files"] }, { files: ["lib/z.go"], reasons: [] }],
    ],
    [
      "two hunks of one file stay apart",
      [unit("ui/Button.tsx", ["x"]), unit("ui/Button.tsx", ["y"])],
      [{ files: ["ui/Button.tsx"], reasons: [] }, { files: ["ui/Button.tsx"], reasons: [] }],
    ],
    [
      "a translation key and its user",
      [unit("src/locales/en.json", ['  "greeting": "Hello",']), unit("src/App.tsx", ['t("app.greeting")'])],
      [{ files: ["src/locales/en.json", "src/App.tsx"], reasons: ["i18n key greeting"] }],
    ],
    [
      "a rename and the import naming it",
      [unit("src/new-name.ts", [], { kind: "whole", status: "R", old_path: "src/old.ts" }), unit("src/main.ts", ['import x from "./new-name";'])],
      [{ files: ["src/new-name.ts", "src/main.ts"], reasons: ["rename src/old.ts → src/new-name.ts"] }],
    ],
    [
      "a file replaced by a folder",
      [unit("docs", [], { kind: "whole", status: "D" }), unit("docs/index.md", ["# Docs"], { kind: "whole", status: "A" })],
      [{ files: ["docs", "docs/index.md"], reasons: ["path docs changes between file and folder"] }],
    ],
  ])("%s", (_name, units, clusters) => expect(shape(units)).toEqual(clusters));

  it("numbers clusters by their first unit and keeps unit order", () => {
    const units = [unit("x.py", ["def compute_total():"]), unit("y.txt", ["q"]), unit("z.py", ["compute_total()"])];
    const clusters = clusterComposerUnits(units);
    expect(clusters.map((c) => [c.id, c.unitIds])).toEqual([
      ["c1", [units[0].id, units[2].id]],
      ["c2", [units[1].id]],
    ]);
  });
});

describe("planning prompt and answers", () => {
  it("withholds a unit that looks like a key", () => {
    const units = [unit("deploy/key.txt", [PEM_HEADER_SAMPLE]), unit("a.txt", ["x".repeat(800)])];
    const blocks = composerClusterBlocks(clusterComposerUnits(units), units);
    expect(blocks[0]).toBe(`## c1\nfiles: deploy/key.txt\n### ${units[0].id} (sensitive: content withheld)`);
    expect(blocks[1]).toContain(`+${"x".repeat(749)}…`);
  });

  it("withholds a file name that carries a token from the cluster's file list and links", () => {
    const token = ["gh", "p_", "Ab3dE7gH9jK2mN5pQ8sT".repeat(2)].join("");
    const units = [unit(`tokens/${token}.txt`, ["hello"])];
    const blocks = composerClusterBlocks(clusterComposerUnits(units), units);
    expect(blocks[0]).not.toContain(token);
    expect(blocks[0]).toContain("files: (name withheld");
  });

  const ids = ["c1", "c2", "c3", "c4"];
  it.each([
    ['Sure:\n```json\n{"commits":[{"clusterIds":["c1","c2"],"intent":"a"},{"clusterIds":["c3","c4"]}]}\n```', null],
    ['{"commits":[{"clusterIds":["c1","c2","c4"]}]}', "missing c3"],
    ['{"commits":[{"clusterIds":["c1","c2"]},{"clusterIds":["c2","c3","c4","c9"]}]}', "duplicate c2; unknown c9"],
    ['{"commits":[{"clusterIds":["c1","c2","c3","c4"]},{"clusterIds":[]}]}', "empty commit"],
    ['{"commits":[]}', "no commits"],
    ["I think c1 goes first", "response is not JSON"],
  ])("%s → %s", (reply, reason) => {
    const result = parseComposerPlan(reply, ids);
    if (reason === null) expect(result).toEqual({ ok: true, plan: [{ clusterIds: ["c1", "c2"], intent: "a" }, { clusterIds: ["c3", "c4"], intent: "" }] });
    else expect(result).toEqual({ ok: false, reason });
  });
});
