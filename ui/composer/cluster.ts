// Groups the staged units into clusters of changes that must land in one commit: a declared symbol
// and its users, files of one component, a translation key and its users, a rename and the paths
// that name it, a file replaced by a folder.
import type { ComposerCluster, ComposerUnit } from "./store";

const NOT_MEANINGFUL = new Set(
  ("data value values props state index items item result error errors options config params default string number " +
    "boolean object true false null undefined async await test tests name list info type types util utils helper helpers " +
    "main init setup render update create delete remove handle handler event events callback label title text self this").split(" "),
);

const isMeaningful = (name: string): boolean => name.length >= 4 && !NOT_MEANINGFUL.has(name.toLowerCase());

const DECLARATIONS = [
  /\bexport\s+(?:default\s+)?(?:async\s+)?(?:function\*?|class|interface|type|enum|const|let|var)\s+([A-Za-z_$][\w$]*)/g,
  /^\s*(?:async\s+)?function\*?\s+([A-Za-z_$][\w$]*)/g,
  /^\s*(?:abstract\s+)?(?:class|interface|enum|type)\s+([A-Za-z_$][\w$]*)/g,
  /^\s*(?:pub(?:\([^)]*\))?\s+)?(?:fn|struct|enum|trait|const|static)\s+([A-Za-z_]\w*)/g,
  /^\s*def\s+([A-Za-z_]\w*)/g,
];
const IDENTIFIER = /[A-Za-z_$][\w$]*/g;
const QUOTED = /(['"`])([^'"`\n]{1,200})\1/g;
const SAME_NAME_EXT = /\.(?:vue|ts|tsx|js|jsx|scss|css|less)$/;
const LOCALE_FILE = /(?:^|\/)(?:locales?|i18n|lang)\/[^/]+\.(?:json|ya?ml|ts|js)$/i;
const LOCALE_KEY = /^\s*["']?([A-Za-z][\w-]*)["']?\s*:/;

function addedLines(text: string): string[] {
  return text
    .split("\n")
    .filter((l) => l.startsWith("+") && !l.startsWith("+++"))
    .map((l) => l.slice(1));
}

function pathParts(path: string): { folder: string; base: string; stem: string } {
  const slash = path.lastIndexOf("/");
  const folder = slash >= 0 ? path.slice(0, slash) : "";
  const base = slash >= 0 ? path.slice(slash + 1) : path;
  const dot = base.indexOf(".");
  return { folder, base, stem: dot >= 0 ? base.slice(0, dot) : base };
}

function declaredSymbols(lines: string[]): string[] {
  const found: string[] = [];
  for (const line of lines) {
    for (const pattern of DECLARATIONS) {
      for (const match of line.matchAll(pattern)) {
        if (isMeaningful(match[1]) && !found.includes(match[1])) found.push(match[1]);
      }
    }
  }
  return found;
}

class Index {
  private readonly map = new Map<string, number[]>();
  add(key: string, position: number): void {
    const list = this.map.get(key);
    if (!list) this.map.set(key, [position]);
    else if (list[list.length - 1] !== position) list.push(position);
  }
  get(key: string): number[] {
    return this.map.get(key) ?? [];
  }
}

export function clusterComposerUnits(units: ComposerUnit[]): ComposerCluster[] {
  const n = units.length;
  const parent = Array.from({ length: n }, (_, i) => i);
  const reasons = Array.from({ length: n }, () => [] as string[]);
  const find = (i: number): number => (parent[i] === i ? i : (parent[i] = find(parent[i])));
  const union = (a: number, b: number, reason: string) => {
    for (const i of [a, b]) if (!reasons[i].includes(reason)) reasons[i].push(reason);
    const ra = find(a);
    const rb = find(b);
    if (ra === rb) return;
    // The smaller position stays the root, so a root is always the first unit of its set.
    if (ra < rb) parent[rb] = ra;
    else parent[ra] = rb;
  };

  const added = units.map((u) => addedLines(u.text));
  const identifiers = new Index();
  const leaves = new Index();
  const stems = new Index();
  added.forEach((lines, position) => {
    for (const line of lines) {
      for (const m of line.matchAll(IDENTIFIER)) identifiers.add(m[0], position);
      for (const m of line.matchAll(QUOTED)) {
        const literal = m[2];
        leaves.add(literal.slice(literal.lastIndexOf(".") + 1), position);
        if (literal.includes("/")) stems.add(pathParts(literal.slice(literal.lastIndexOf("/") + 1)).stem, position);
      }
    }
  });

  units.forEach((unit, i) => {
    for (const symbol of declaredSymbols(added[i])) {
      for (const j of identifiers.get(symbol)) if (j !== i && units[j].path !== unit.path) union(i, j, `symbol ${symbol}`);
    }
  });

  const sameName = new Map<string, number[]>();
  units.forEach((unit, i) => {
    if (!SAME_NAME_EXT.test(unit.path)) return;
    const { folder, stem } = pathParts(unit.path);
    const key = `${folder}/${stem}`;
    if (!sameName.has(key)) sameName.set(key, []);
    sameName.get(key)!.push(i);
  });
  for (const members of sameName.values()) {
    if (new Set(members.map((i) => units[i].path)).size < 2) continue;
    for (const i of members) union(members[0], i, "same-name files");
  }

  const isLocale = units.map((u) => LOCALE_FILE.test(u.path));
  units.forEach((_unit, i) => {
    if (!isLocale[i]) return;
    for (const line of added[i]) {
      const key = LOCALE_KEY.exec(line)?.[1];
      if (!key || !isMeaningful(key)) continue;
      for (const j of leaves.get(key)) if (j !== i && !isLocale[j]) union(i, j, `i18n key ${key}`);
    }
  });

  units.forEach((unit, i) => {
    if (!unit.old_path) return;
    for (const j of stems.get(pathParts(unit.path).stem)) if (j !== i) union(i, j, `rename ${unit.old_path} → ${unit.path}`);
  });

  const firstWithPath = new Map<string, number>();
  units.forEach((u, i) => firstWithPath.has(u.path) || firstWithPath.set(u.path, i));
  units.forEach((unit, i) => {
    const segments = unit.path.split("/");
    for (let k = 1; k < segments.length; k++) {
      const prefix = segments.slice(0, k).join("/");
      const j = firstWithPath.get(prefix);
      if (j !== undefined) union(i, j, `path ${prefix} changes between file and folder`);
    }
  });

  const byRoot = new Map<number, number[]>();
  for (let i = 0; i < n; i++) {
    const root = find(i);
    if (!byRoot.has(root)) byRoot.set(root, []);
    byRoot.get(root)!.push(i);
  }
  return [...byRoot.values()].map((members, index) => ({
    id: `c${index + 1}`,
    unitIds: members.map((i) => units[i].id),
    files: [...new Set(members.map((i) => units[i].path))],
    reasons: [...new Set(members.flatMap((i) => reasons[i]))],
  }));
}
