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
