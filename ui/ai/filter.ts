// Anything that looks as if it holds keys or tokens never goes to a model.
import type { FileDiff } from "../shell/commands";

export function isSensitivePath(path: string): boolean {
  const name = path.split(/[/\\]/).pop() ?? "";
  const lower = name.toLowerCase();
  if (name === ".env" || name.startsWith(".env.") || name === ".envrc") return true;
  if ([".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".tfvars"].some((ext) => lower.endsWith(ext))) return true;
  if (/^(id_rsa|id_ed25519)(\..*)?$/.test(name)) return true;
  if ([".npmrc", ".pypirc", ".netrc", ".git-credentials"].includes(name)) return true;
  if (lower.startsWith("credentials") && lower.endsWith(".json")) return true;
  if (lower.startsWith("secrets") && (lower.endsWith(".yml") || lower.endsWith(".yaml"))) return true;
  return lower.startsWith("service-account") && lower.endsWith(".json");
}

// The published shapes of private keys and well-known tokens.
const SECRET_SHAPES = [
  /-----BEGIN[A-Z ]*PRIVATE KEY-----/,
  /AKIA[A-Z0-9]{16}/,
  /\b(ghp|gho)_[A-Za-z0-9]{20,}/,
  /\bgithub_pat_[A-Za-z0-9_]{8,}/,
  /\bsk-[A-Za-z0-9]{20,}/,
  /\bxox[abp]-/,
];

export function hasSecretLine(lines: readonly string[]): boolean {
  return lines.some((line) => SECRET_SHAPES.some((shape) => shape.test(line)));
}

export function isSensitiveText(path: string, text: string): boolean {
  return isSensitivePath(path) || hasSecretLine(text.split("\n"));
}

export function isSensitiveDiffFile(file: Pick<FileDiff, "path" | "hunks">): boolean {
  if (isSensitivePath(file.path)) return true;
  return (file.hunks ?? []).some((hunk) => hasSecretLine([hunk.header, ...hunk.lines.map((l) => l.content)]));
}

/** The text without its lines that carry a secret shape. */
export function withoutSecretLines(text: string): string {
  return text
    .split("\n")
    .filter((line) => !hasSecretLine([line]))
    .join("\n");
}
