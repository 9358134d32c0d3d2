// A unified line diff of two texts (Azure DevOps has no text diff of a pull request), by Myers'
// greedy shortest edit script with 3 lines of context.

type Op = { kind: " " | "+" | "-"; text: string; oldLine: number; newLine: number };

/** Beyond this edit distance the texts have little in common: the whole file is replaced. */
export const MAX_EDIT_DISTANCE = 2000;
const CONTEXT = 3;

export function splitLines(text: string): string[] {
  if (text === "") return [];
  return text.replace(/\r\n/g, "\n").replace(/\n$/, "").split("\n");
}

/**
 * The edit script as signs in order, or null when it needs more than `MAX_EDIT_DISTANCE` edits.
 * Before each step only the diagonals that step can read are saved (2d+3 of them), so memory
 * grows with the square of the distance, not with distance times length.
 */
function editScript(a: string[], b: string[]): ("=" | "+" | "-")[] | null {
  const n = a.length;
  const m = b.length;
  const max = n + m;
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  v[offset + 1] = 0;
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    if (d > MAX_EDIT_DISTANCE) return null;
    trace.push(v.slice(offset - d - 1, offset + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  const ops: ("=" | "+" | "-")[] = [];
  let x = n;
  let y = m;
  for (let d = found; d >= 0; d--) {
    const saved = trace[d];
    const at = (k: number) => saved[k + d + 1];
    const k = x - y;
    const prevK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const prevX = d === 0 ? 0 : at(prevK);
    const prevY = d === 0 ? 0 : prevX - prevK;
    while (x > prevX && y > prevY) {
      ops.push("=");
      x--;
      y--;
    }
    if (d > 0) ops.push(x === prevX ? "+" : "-");
    x = prevX;
    y = prevY;
  }
  return ops.reverse();
}

function numbered(script: ("=" | "+" | "-")[], a: string[], b: string[]): Op[] {
  let oldLine = 1;
  let newLine = 1;
  return script.map((sign) => {
    const op: Op =
      sign === "=" ? { kind: " ", text: a[oldLine - 1], oldLine, newLine } : sign === "-" ? { kind: "-", text: a[oldLine - 1], oldLine, newLine } : { kind: "+", text: b[newLine - 1], oldLine, newLine };
    if (sign !== "+") oldLine++;
    if (sign !== "-") newLine++;
    return op;
  });
}

function hunks(ops: Op[]): string[] {
  const out: string[] = [];
  let from = 0;
  while (from < ops.length) {
    let first = from;
    while (first < ops.length && ops[first].kind === " ") first++;
    if (first >= ops.length) break;
    let last = first;
    for (let j = first + 1; j < ops.length && j - last <= 2 * CONTEXT; j++) if (ops[j].kind !== " ") last = j;
    const start = Math.max(first - CONTEXT, 0);
    const end = Math.min(last + CONTEXT + 1, ops.length);
    const lines = ops.slice(start, end);
    const oldCount = lines.filter((o) => o.kind !== "+").length;
    const newCount = lines.filter((o) => o.kind !== "-").length;
    const oldStart = lines[0].oldLine - (oldCount === 0 ? 1 : 0);
    const newStart = lines[0].newLine - (newCount === 0 ? 1 : 0);
    out.push(`@@ -${oldStart},${oldCount} +${newStart},${newCount} @@`);
    for (const op of lines) out.push(op.kind + op.text);
    from = end;
  }
  return out;
}

/** The hunks turning `oldText` into `newText`; the empty text when they are equal. */
export function lineDiff(oldText: string, newText: string): string {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const script = editScript(a, b) ?? [...a.map(() => "-" as const), ...b.map(() => "+" as const)];
  return hunks(numbered(script, a, b)).join("\n");
}
