// git's own output as the user should read it. git draws its progress on one terminal line,
// rewriting it after each carriage return ("Rebasing (1/2)\rerror: ..."), and clears it with an
// escape sequence; read as text, that runs into the next message. Every view that shows git's
// output reads it through here.

// eslint-disable-next-line no-control-regex
const TERMINAL_ESCAPE = /\x1b\[[0-9;?]*[A-Za-z]/g;

// Counters git prints while it works; they say nothing once it has stopped.
const PROGRESS = [
  /^(remote:\s*)?[A-Z][A-Za-z ]*:\s+\d{1,3}% \(\d+\/\d+\)/, // "Receiving objects:  50% (1/2)", "Updating files: 100% (3/3), done."
  /^(remote:\s*)?Enumerating objects: \d+/,
  /^(remote:\s*)?Total \d+ \(delta \d+\)/,
  /^Rebasing \(\d+\/\d+\)$/,
];

export const isGitProgressLine = (line: string): boolean => PROGRESS.some((p) => p.test(line.trim()));

/**
 * The lines of git's output: split at line feeds and at lone carriage returns too, without terminal
 * escapes, and without the lines git only drew as progress (one that a carriage return ends is
 * drawn over by the next). Lines keep their indentation; empty ones stay.
 */
export function gitOutputLines(text: string): string[] {
  const lines: string[] = [];
  for (const match of text.replace(TERMINAL_ESCAPE, "").matchAll(/([^\r\n]*)(\r\n|\n|\r|$)/g)) {
    const [whole, line, end] = match;
    if (whole === "") break;
    if (end === "\r" || isGitProgressLine(line)) continue;
    lines.push(line);
  }
  return lines;
}

/** git's output as one text of lines, read as `gitOutputLines` reads it. */
export const gitOutputText = (text: string): string => gitOutputLines(text).join("\n");

// A line that ends in a count ("Linting 3/3", "remote: Scanning 2/5"): a step of the work, not why
// it failed. A line git opens as a failure is its reason whatever it ends in: "error: could not
// apply 1a2b3c4... Split the parser (1/2)" ends in the subject of the commit it names.
const ENDS_IN_COUNT = /(^|[\s(])\d+\/\d+\)?(,? done)?\.{0,3}$/;
const OPENS_AS_FAILURE = /^(remote:\s*)?(fatal|error|conflict)\b/i;
const isWorkCount = (line: string): boolean => ENDS_IN_COUNT.test(line) && !OPENS_AS_FAILURE.test(line);
// git's closing line of a refused push: the reason stands on the lines before it.
const PUSH_SUMMARY = /^error: failed to push some refs/i;
const TELLING = /^(fatal:|error:|remote:|conflict\b)|permission denied|rejected|could not|unable to|would be overwritten|unmerged paths/i;

export type TellingLine = { text: string; index: number; lines: string[] };

/**
 * The line of git's output that says why it failed, with its place among `lines` (git's lines as
 * `gitOutputLines` reads them); null when there is none. Progress and hints are never chosen. In
 * order: a remote's own error; when the remote refused a push, the remote's last line (its hook's
 * reason); git's first fatal:, error: or conflict line or one that names a refusal, git's push
 * summary aside; else, with `untold` "last", the last line (a hook prints its reason last before it
 * fails), otherwise the first.
 */
export function tellingGitLine(text: string, { untold = "first" }: { untold?: "first" | "last" } = {}): TellingLine | null {
  const lines = gitOutputLines(text);
  const candidates = lines
    .map((line, index) => ({ text: line.trim(), index }))
    .filter((l) => l.text !== "" && !/^hint:/i.test(l.text) && !isWorkCount(l.text) && !/^remote:\s*$/i.test(l.text));
  const remote = candidates.filter((l) => /^remote:/i.test(l.text));
  const remoteRefused = candidates.some((l) => l.text.includes("[remote rejected]"));
  const told = candidates.filter((l) => !PUSH_SUMMARY.test(l.text));
  const chosen =
    remote.find((l) => /^remote:\s*(error|fatal)\b/i.test(l.text)) ??
    (remoteRefused ? remote.at(-1) : undefined) ??
    told.find((l) => TELLING.test(l.text)) ??
    (untold === "last" ? told.at(-1) : told[0]) ??
    candidates[0];
  return chosen ? { text: chosen.text, index: chosen.index, lines } : null;
}
