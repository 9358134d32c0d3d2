import { describe, expect, it } from "vitest";
import {
  branchNameOf,
  currentBranchChain,
  GraphLayoutBuilder,
  layoutGraph,
  layoutOf,
  nameColor,
  rememberLayout,
  type GraphCommit,
  type GraphLayout,
  type GraphRef,
  type GraphRow,
} from "./layout";

const c = (sha: string, parents: string[] = [], refs: GraphRef[] = []): GraphCommit => ({ sha, parents, refs });
const branch = (name: string): GraphRef => ({ name, type: "branch", remote: null });
const remote = (name: string): GraphRef => ({ name, type: "remote_branch", remote: name.split("/")[0] });
const head = (name: string): GraphRef => ({ name, type: "head", remote: null });
const stash = (n: number): GraphRef => ({ name: `stash@{${n}}`, type: "stash", remote: null });

/** A commit id whose own colour equals `color`, so a test can force a clash. */
function shaWithColor(color: string, prefix: string): string {
  for (let i = 0; ; i++) if (nameColor(`${prefix}${i}`) === color) return `${prefix}${i}`;
}

describe("nameColor", () => {
  it.each([
    ["main", "var(--branch-2)"],
    // A negative hash is read as unsigned before the modulo.
    ["feature", "var(--branch-3)"],
    ["ğ", "var(--branch-8)"],
    ["", "var(--branch-1)"],
  ])("%s -> %s", (text, color) => expect(nameColor(text)).toBe(color));
});

describe("branchNameOf", () => {
  it.each<[GraphRef[], string | null]>([
    [[branch("zeta"), head("main"), remote("origin/alpha")], "main"],
    [[remote("origin/feature/x"), branch("b"), branch("a")], "a"],
    [[remote("origin/feature/x")], "feature/x"],
    [[head("HEAD"), remote("origin/HEAD"), { name: "v1", type: "tag", remote: null }], null],
    [[stash(0)], null],
  ])("%j -> %s", (refs, name) => expect(branchNameOf(c("x", [], refs))).toBe(name));
});

describe("layoutGraph", () => {
  it("gives nothing for an empty list", () => {
    expect(layoutGraph([])).toEqual({ rows: [], totalLanes: 0, totalRows: 0 });
  });

  it("keeps a linear history in lane 0 with straight edges", () => {
    const layout = layoutGraph([c("c3", ["c2"]), c("c2", ["c1"]), c("c1")]);
    expect(layout.totalLanes).toBe(1);
    expect(layout.totalRows).toBe(3);
    expect(layout.rows.map((r) => r.lane)).toEqual([0, 0, 0]);
    const edges = layout.rows.flatMap((r) => r.edges);
    expect(edges.map((e) => [e.fromSha, e.toSha, e.fromRow, e.toRow, e.type])).toEqual([
      ["c3", "c2", 0, 1, "straight"],
      ["c2", "c1", 1, 2, "straight"],
    ]);
    expect(edges.every((e) => e.dashed === undefined)).toBe(true);
    // One line of development keeps one colour.
    expect(new Set(layout.rows.map((r) => r.color)).size).toBe(1);
    expect(layout.rows[0].activeLanes).toEqual([0]);
    expect(layout.rows[2].activeLanes).toEqual([]);
  });

  it("continues a merge's first parent in its lane and gives the second a new lane and colour", () => {
    // B's own colour equals M's, so only the neighbour rule keeps them apart.
    const m = "m-merge";
    const b = shaWithColor(nameColor(m), "b");
    const layout = layoutGraph([c(m, ["a", b]), c("a", ["o"]), c(b, ["o"]), c("o")]);
    const [rm, ra, rb, ro] = layout.rows;
    expect(rm.isMerge).toBe(true);
    expect([rm.lane, ra.lane, rb.lane, ro.lane]).toEqual([0, 0, 1, 0]);
    expect(ra.color).toBe(rm.color);
    expect(rb.color).not.toBe(rm.color);
    expect(rm.edges.map((e) => [e.toSha, e.toLane, e.type, e.color])).toEqual([
      ["a", 0, "straight", rm.color],
      [b, 1, "merge", rb.color],
    ]);
    expect(rm.activeLanes).toEqual([0, 1]);
    expect(rm.activeLaneColors).toEqual({ 0: rm.color, 1: rb.color });
    // B's line joins O, which waits in lane 0.
    expect(rb.edges.map((e) => [e.toLane, e.type])).toEqual([[0, "merge"]]);
    expect(layout.totalLanes).toBe(2);
  });

  it("gives a merge's second parent the lowest free lane before opening a new one", () => {
    const layout = layoutGraph([
      c("t", ["a"]), // lane 0 waits for a
      c("u", ["a"]), // joins a's lane: lane 1 ends here
      c("a", ["b", "x"]), // x takes the freed lane 1
      c("v", ["y"]), // no lane free: lane 2
      c("b"),
      c("x"),
      c("y"),
    ]);
    expect(layout.rows[1].edges.map((e) => [e.toSha, e.toLane, e.type])).toEqual([["a", 0, "merge"]]);
    expect(layout.rows[1].activeLanes).toEqual([0]);
    expect(layout.rows.map((r) => [r.sha, r.lane])).toEqual([
      ["t", 0], ["u", 1], ["a", 0], ["v", 2], ["b", 0], ["x", 1], ["y", 2],
    ]);
    expect(layout.rows[2].edges.map((e) => [e.toLane, e.type])).toEqual([[0, "straight"], [1, "merge"]]);
    expect(layout.totalLanes).toBe(3);
  });

  it("colours a branch and its remote-tracking branch alike", () => {
    const layout = layoutGraph([
      c("tip", ["base"], [branch("main")]),
      c("side", ["base"], [remote("origin/main")]),
      c("base"),
    ]);
    expect(layout.rows[1].lane).toBe(1);
    expect(layout.rows[1].color).toBe(layout.rows[0].color);
  });

  it("keeps a stash out of lane 0 with dashed edges in its own colour", () => {
    const layout = layoutGraph([
      c("s", ["w", "i"], [stash(0)]),
      c("i", ["w"]),
      c("w", ["r"], [head("main")]),
      c("r"),
    ]);
    const [rs, ri, rw] = layout.rows;
    expect(rs.lane).toBe(1);
    expect(rs.edges).toHaveLength(2);
    for (const e of rs.edges) {
      expect(e.dashed).toBe(true);
      expect(e.color).toBe(rs.color);
    }
    // The stash's index commit is one of its extras: dashed too.
    expect(ri.edges.every((e) => e.dashed)).toBe(true);
    expect(rw.edges.every((e) => e.dashed === undefined)).toBe(true);
    expect(rw.lane).toBe(0);
  });

  it("puts a stash on a new lane after the busy ones", () => {
    const layout = layoutGraph([c("top", ["w"]), c("side", ["w"]), c("s", ["w"], [stash(0)]), c("w")]);
    expect(layout.rows.map((r) => r.lane)).toEqual([0, 1, 2, 0]);
  });
});

describe("GraphLayoutBuilder", () => {
  // Lanes side by side, a merge whose second parent comes much later, a stash with its index
  // commit, a branch with its remote twin, parents beyond the page and a line that ends early.
  const page: GraphCommit[] = [
    c("s", ["m", "i"], [stash(0)]),
    c("m", ["a1", "f2"], [head("main"), remote("origin/main")]),
    c("i", ["m"]),
    c("f2", ["f1"], [branch("feature")]),
    c("t2", ["t1"], [remote("origin/topic")]),
    c("a1", ["a0"]),
    c("f1", ["a0"]),
    c("t1", ["gone"], [branch("topic")]),
    c("a0", ["older"]),
  ];
  const whole = layoutGraph(page);
  const lanesOf = (rows: readonly GraphRow[]) => rows.map((r) => [r.activeLanes, r.activeLaneColors]);

  /** Lays `list` out in pieces cut at `cuts` and checks it against the layout of it at once. */
  function expectSameInPieces(list: GraphCommit[], cuts: number[], atOnce: GraphLayout) {
    const builder = new GraphLayoutBuilder();
    let from = 0;
    for (const cut of cuts) {
      builder.add(list.slice(from, cut));
      from = cut;
    }
    const layout = builder.finishWith(list);
    expect(layout).toEqual(atOnce);
    expect(lanesOf(layout.rows)).toEqual(lanesOf(atOnce.rows));
  }

  it.each([[[1, 2, 3, 4, 5, 6, 7, 8]], [[3, 6]], [[1]], [[8]], [[]]])("lays a page out as it comes, split at %j, as at once", (cuts) => {
    expectSameInPieces(page, cuts, whole);
  });

  // The rows as drawn down to row `cut`: where a line to a parent further down ends does not show.
  const drawn = (rows: readonly GraphRow[], cut: number) =>
    rows.slice(0, cut).map((row) => ({
      ...row,
      lanes: [row.activeLanes, row.activeLaneColors],
      edges: row.edges.map((e) => ({ ...e, toRow: e.toRow < cut ? e.toRow : "below" })),
    }));

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("draws the first %i commits of a page still coming as the whole page will", (cut) => {
    expect(drawn(layoutGraph(page.slice(0, cut)).rows, cut)).toEqual(drawn(whole.rows, cut));
  });

  // A main line of 200 commits; the commit at row 100 was made on an old base, which the page meets
  // at row 160 (or never: it lies beyond the page).
  const line = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => c(`m${from + k}`, [`m${from + k + 1}`]));
  const oldBase = [...line(0, 100), c("fix", ["old"]), ...line(100, 159), c("old", ["older"]), ...line(159, 199), c("m199")];

  it("lays out every row past one whose parent has not come, and settles its lane when the parent comes", () => {
    const builder = new GraphLayoutBuilder();
    builder.add(oldBase.slice(0, 150));
    const early = builder.laid();
    expect(early).toHaveLength(150);
    const fix = early[100];
    expect([fix.sha, fix.lane]).toEqual(["fix", 1]);
    for (const row of early.slice(101)) expect(row.activeLanes).toEqual([0, 1]);

    builder.add(oldBase.slice(150));
    const layout = builder.finish();
    expect(layout.rows[160].sha).toBe("old");
    expect(layout.rows[160].lane).toBe(fix.lane);
    expect(fix.edges.map((e) => [e.toSha, e.toRow, e.toLane, e.color])).toEqual([["old", 160, 1, fix.color]]);
    expect(layout.rows[159].activeLanes).toEqual([0, 1]);
    // The old base's own line runs on in that lane, to a parent beyond the page.
    expect(layout.rows[161].activeLanes).toEqual([0, 1]);
    expect(layout.rows[160].edges.map((e) => [e.toRow, e.toLane])).toEqual([[oldBase.length, 1]]);
    expect(layout).toEqual(layoutGraph(oldBase));
    expect(lanesOf(layout.rows)).toEqual(lanesOf(layoutGraph(oldBase).rows));
  });

  it("runs the line of a parent beyond the page on to the page's end", () => {
    const cut = oldBase.filter((x) => x.sha !== "old");
    const layout = layoutGraph(cut);
    const fix = layout.rows[100];
    expect(fix.edges.map((e) => [e.toSha, e.toRow, e.toLane])).toEqual([["old", cut.length, 1]]);
    for (const row of layout.rows.slice(101, -1)) expect(row.activeLanes).toEqual([0, 1]);
    expect(layout.rows.at(-1)!.activeLanes).toEqual([1]);
    expect(layout.rows.slice(101).every((r) => r.lane === 0)).toBe(true);
    expect(layout.totalLanes).toBe(2);
  });

  it("joins a parent listed above its child where it stands, holding no lane for it", () => {
    // A committer clock that ran behind lists a branch tip above a child of it.
    const layout = layoutGraph([c("p", ["base"], [branch("release")]), c("child", ["p"]), c("base")]);
    const [rp, rc] = layout.rows;
    expect(rc.edges.map((e) => [e.toSha, e.toRow, e.toLane, e.type, e.color])).toEqual([["p", 0, 0, "merge", rc.color]]);
    expect(rc.lane).toBe(1);
    expect(rc.activeLanes).toEqual([0]);
    expect(rp.activeLanes).toEqual([0]);
    expect(layout.rows[2].activeLanes).toEqual([]);
  });

  it("keeps the live lanes of a wide page exactly, whatever pieces it comes in", () => {
    // Hundreds of rows and dozens of lanes (many more than a lane copy's stretch of rows): every
    // commit has a parent a few to a few hundred rows on, some a second one, some parents beyond.
    let seed = 7;
    const next = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    // A whole number of lane copies' stretches: the last stretch has no copy after it.
    const n = 640;
    const wide = Array.from({ length: n }, (_, i) => {
      const parents = [`r${i + 1 + next(next(4) === 0 ? 300 : 6)}`];
      const second = `r${i + 1 + next(200)}`;
      if (next(5) === 0 && second !== parents[0]) parents.push(second);
      return c(`r${i}`, parents, next(40) === 0 ? [branch(`b${i}`)] : []);
    });
    const layout = layoutGraph(wide);
    expect(layout.totalLanes).toBeGreaterThan(20);
    // A lane is live after row t exactly while an edge into it spans t (the edge that took it first
    // gives its colour): what every row used to list in full.
    for (const row of layout.rows) {
      const t = row.row;
      const live = new Map<number, { from: number; color: string }>();
      for (const r of layout.rows.slice(0, t + 1)) {
        for (const e of r.edges) {
          if (e.toRow <= t) continue;
          const known = live.get(e.toLane);
          if (!known || e.fromRow < known.from) live.set(e.toLane, { from: e.fromRow, color: e.color });
        }
      }
      const lanes = [...live.keys()].sort((a, b) => a - b);
      expect(row.activeLanes).toEqual(lanes);
      expect(row.activeLaneColors).toEqual(Object.fromEntries(lanes.map((l) => [l, live.get(l)!.color])));
    }
    for (const cuts of [[1, 64, 65, 300], [129, 130, 639]]) expectSameInPieces(wide, cuts, layout);
  });

  it("starts over when the page is taken back or does not begin with what it took", () => {
    const builder = new GraphLayoutBuilder();
    builder.add(page.slice(0, 4));
    builder.reset();
    builder.add(page.slice(0, 2));
    expect(builder.finishWith(page)).toEqual(whole);
    const other = new GraphLayoutBuilder();
    other.add([c("x", ["m"])]);
    expect(other.finishWith(page)).toEqual(whole);
  });

  it("hands the graph a remembered layout for that very list only", () => {
    const list = page.slice();
    let made = 0;
    rememberLayout(list, () => {
      made++;
      return whole;
    });
    expect(layoutOf(page.slice())).toEqual(whole);
    expect(made).toBe(0);
    expect(layoutOf(list)).toBe(whole);
    expect(made).toBe(1);
  });
});

describe("currentBranchChain", () => {
  it("follows first parents from HEAD within the list", () => {
    const commits = [
      c("other", ["m"]),
      c("m", ["a", "b"], [head("main")]),
      c("a", ["gone"]),
      c("b", ["a"]),
    ];
    expect([...currentBranchChain(commits)]).toEqual(["m", "a"]);
    expect(currentBranchChain([c("a", [])]).size).toBe(0);
  });

  it("finds parents listed above their children too, however many", () => {
    // Every parent above its child: the look-ups pass their budget and a table takes over.
    const upward = Array.from({ length: 12 }, (_, i) => c(`u${i}`, i > 0 ? [`u${i - 1}`] : [], i === 11 ? [head("main")] : []));
    expect([...currentBranchChain(upward)]).toEqual(upward.map((x) => x.sha).reverse());
    const mixed = [c("p2", ["p3"]), c("h", ["p1"], [head("main")]), c("p1", ["p2"]), c("p3", ["h"])];
    expect([...currentBranchChain(mixed)]).toEqual(["h", "p1", "p2", "p3"]);
  });
});
