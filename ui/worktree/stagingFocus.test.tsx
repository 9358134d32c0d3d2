import { act } from "react";
import { afterEach, expect, it } from "vitest";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { StagingList } from "./StagingList";
import type { StagingRow } from "./stagingLists";

let mounted: MountedRoot | null = null;
afterEach(() => mounted?.unmount());

const rowsOf = (...paths: string[]): StagingRow[] => paths.map((path) => ({ kind: "file", key: path, file: { path, status: "M" } as never, name: path, depth: 0 }));

it("hands the focus of a row that leaves the list to the row that takes its place", async () => {
  mounted = mountRoot();
  const none = () => undefined;
  const view = (rows: StagingRow[]) => (
    <StagingList rows={rows} staged={false} selected={new Set()} busy={false} onSelect={none} onChoose={none} onMove={none} onMenu={none} onAction={none} onToggleFolder={none} />
  );
  await mounted.render(view(rowsOf("a.txt", "b.txt", "c.txt")));
  const row = (name: string) => [...mounted!.container.querySelectorAll<HTMLElement>(".staging-row")].find((r) => r.textContent?.includes(name))!;
  act(() => row("a.txt").focus());
  expect(document.activeElement).toBe(row("a.txt"));
  await mounted.render(view(rowsOf("b.txt", "c.txt")));
  expect(document.activeElement).toBe(row("b.txt"));
  // The arrows go on from there.
  act(() => row("b.txt").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
  expect(document.activeElement).toBe(row("c.txt"));
});
