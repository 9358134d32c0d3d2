// Anything that looks as if it holds keys or tokens never goes to a model.
import type { FileDiff } from "../shell/commands";

export function isSensitivePath(path: string): boolean {
  const segments = path.split(/[/\\]/);
  const name = segments.pop() ?? "";
  const lower = name.toLowerCase();
  if (name === ".env" || name.startsWith(".env.") || name === ".envrc") return true;
  if ([".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".tfvars"].some((ext) => lower.endsWith(ext))) return true;
  // Every key name ssh-keygen writes, with its public half.
  if (/^id_(rsa|dsa|ecdsa|ed25519|ecdsa_sk|ed25519_sk)(\..*)?$/.test(name)) return true;
  if ([".npmrc", ".pypirc", ".netrc", ".git-credentials"].includes(name)) return true;
  if (name === "credentials" && segments.pop() === ".aws") return true;
  if (lower.startsWith("credentials") && lower.endsWith(".json")) return true;
  if (lower.startsWith("secrets") && (lower.endsWith(".yml") || lower.endsWith(".yaml"))) return true;
  return lower.startsWith("service-account") && lower.endsWith(".json");
}

// The published shapes of private keys and of the tokens of the services Dovrelan talks to (hosting,
// trackers, AI providers, its cloud back end) and of the common clouds.
const SECRET_SHAPES = [
  /-----BEGIN[A-Z ]*PRIVATE KEY-----/,
  /-----BEGIN PGP PRIVATE KEY BLOCK-----/,
  // AWS access key ids, long-lived and temporary, and a secret access key written beside its name.
  /(AKIA|ASIA)[A-Z0-9]{16}/,
  /secret[_-]?access[_-]?key["']?\s*[:=]\s*["']?[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+])/i,
  // GitHub: personal, OAuth, user-to-server, server-to-server and refresh tokens; fine-grained ones.
  /\bgh[pousr]_[A-Za-z0-9]{20,}/,
  /\bgithub_pat_[A-Za-z0-9_]{8,}/,
  // GitLab: personal, project and group tokens, OAuth secrets, deploy, runner, trigger, feed, CI job,
  // incoming mail, agent, SCIM and feature-flag tokens.
  /\bgl(pat|oas|dt|rt|ptt|ft|cbt|imt|agent|soat|ffct)-[A-Za-z0-9_.-]{20,}/,
  // Atlassian and Bitbucket API tokens and app passwords.
  /\bAT(ATT|CTT|BB)[A-Za-z0-9_=-]{20,}/,
  // Azure DevOps personal access tokens (the signature AZDO sits at a fixed place).
  /\b[A-Za-z0-9]{76}AZDO[A-Za-z0-9]{4}\b/,
  // OpenAI keys (also project, service-account and admin keys) and Anthropic keys.
  /\bsk-[A-Za-z0-9]{20,}/,
  /\bsk-(proj|svcacct|admin)-[A-Za-z0-9_-]{20,}/,
  /\bsk-ant-[a-z]+\d*-[A-Za-z0-9_-]{20,}/,
  /\bxox[abp]-/,
  // Google API keys and OAuth client secrets; Azure storage account keys; Appwrite API keys.
  /\bAIza[A-Za-z0-9_-]{35}/,
  /\bGOCSPX-[A-Za-z0-9_-]{20,}/,
  /AccountKey=[A-Za-z0-9+/]{40,}/,
  /\bstandard_[a-f0-9]{64,}/,
  // A password inside an address (scheme://user:password@host); a reference such as ${PASS} is none.
  /\b[a-z][a-z0-9+.-]*:\/\/[^\s/:@]+:(?![$<{%])[^\s/@]+@/i,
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
