// One tokenizer for every highlighted line: a mixed vocabulary of several languages, no detection.

export type TokenType = "comment" | "string" | "number" | "keyword" | "type" | "function" | "operator" | "plain";
export type Token = { type: TokenType; text: string };

export const syntaxKeywords: ReadonlySet<string> = new Set(
  (
    "const let var function return if else for while do switch case break continue new delete typeof " +
    "instanceof try catch finally throw class extends super this import export from default async await " +
    "yield of in interface type enum implements abstract readonly private public protected static " +
    "override declare namespace module def lambda pass raise with as assert global nonlocal elif except " +
    "None True False and or not is null undefined true false void never any unknown string number " +
    "boolean object symbol bigint"
  ).split(" "),
);

// Keywords are tested first, so the first seven of these are drawn as keywords.
export const syntaxTypes: ReadonlySet<string> = new Set(
  (
    "string number boolean void never any unknown Promise Array Map Set Record Partial Required " +
    "Readonly HTMLElement Event Error RegExp Date React"
  ).split(" "),
);

export const tokenColors: Record<TokenType, string> = {
  keyword: "var(--syntax-keyword)",
  string: "var(--syntax-string)",
  comment: "var(--syntax-comment)",
  number: "var(--syntax-number)",
  operator: "var(--syntax-operator)",
  type: "var(--syntax-type)",
  function: "var(--syntax-function)",
  plain: "var(--syntax-plain, var(--text-primary))",
};

const OPERATORS = new Set("=+-*/<>!&|?:;,{}()[].");
const NUMBER_CHARS = /[0-9.xXoObBeE_]/;
const isWordChar = (c: string) => /[A-Za-z0-9_$]/.test(c);
const isDigit = (c: string) => c >= "0" && c <= "9";
const isQuote = (c: string) => c === '"' || c === "'" || c === "`";

function startsRule(line: string, i: number): boolean {
  const c = line[i];
  return c === "#" || (c === "/" && line[i + 1] === "/") || isQuote(c) || isWordChar(c) || OPERATORS.has(c);
}

export function tokenizeLine(line: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === "#" || (c === "/" && line[i + 1] === "/")) {
      tokens.push({ type: "comment", text: line.slice(i) });
      break;
    }
    if (isQuote(c)) {
      let j = i + 1;
      while (j < line.length && line[j] !== c) j += line[j] === "\\" ? 2 : 1;
      j = Math.min(j + 1, line.length);
      tokens.push({ type: "string", text: line.slice(i, j) });
      i = j;
      continue;
    }
    if (isDigit(c) && (i === 0 || !isWordChar(line[i - 1]))) {
      let j = i + 1;
      while (j < line.length && NUMBER_CHARS.test(line[j])) j++;
      tokens.push({ type: "number", text: line.slice(i, j) });
      i = j;
      continue;
    }
    if (isWordChar(c)) {
      let j = i + 1;
      while (j < line.length && isWordChar(line[j])) j++;
      const word = line.slice(i, j);
      const type: TokenType = syntaxKeywords.has(word)
        ? "keyword"
        : syntaxTypes.has(word)
          ? "type"
          : line[j] === "("
            ? "function"
            : "plain";
      tokens.push({ type, text: word });
      i = j;
      continue;
    }
    if (OPERATORS.has(c)) {
      tokens.push({ type: "operator", text: c });
      i += 1;
      continue;
    }
    let j = i + 1;
    while (j < line.length && !startsRule(line, j)) j++;
    tokens.push({ type: "plain", text: line.slice(i, j) });
    i = j;
  }
  return tokens;
}

export const TOKEN_CACHE_SIZE = 800;
const tokenCache = new Map<string, Token[]>();

/** Tokens through the shared cache; the oldest entry leaves first and a hit does not renew it. */
export function cachedTokens(line: string): Token[] {
  const hit = tokenCache.get(line);
  if (hit) return hit;
  const tokens = tokenizeLine(line);
  if (tokenCache.size >= TOKEN_CACHE_SIZE) tokenCache.delete(tokenCache.keys().next().value!);
  tokenCache.set(line, tokens);
  return tokens;
}

export function isTokenCached(line: string): boolean {
  return tokenCache.has(line);
}

export function clearTokenCache(): void {
  tokenCache.clear();
}

/**
 * The text to save: a file that used CR LF for every line break keeps CR LF, also on lines added
 * while editing; any other file is saved with the edited text's own line breaks.
 */
export function restoreLineEndings(opened: string, edited: string): string {
  const lf = opened.split("\n").length - 1;
  if (lf === 0 || opened.split("\r\n").length - 1 !== lf) return edited;
  return edited.replace(/\r\n/g, "\n").replace(/\n/g, "\r\n");
}
