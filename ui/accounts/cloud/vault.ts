// The passphrase vault: SSH keys and tokens leave this computer only as an AES-GCM envelope whose
// key is derived from a passphrase by PBKDF2. Only the page's own WebCrypto is used.
import { t } from "../../i18n";
import { persistGet, persistSet } from "../../shell/persist";

export type VaultEnvelope = {
  v: 1;
  alg: "AES-GCM";
  kdf: "PBKDF2";
  iterations: number;
  saltB64: string;
  ivB64: string;
  ciphertextB64: string;
};

export const VAULT_ITERATIONS = 600_000;
export const MIN_ITERATIONS = 100_000;
export const MAX_ITERATIONS = 2_000_000;
export const VERIFIER_KEY = "dovrelan.vault.verifier";
// The same in every installation: a passphrase is right when the verifier opens to exactly this.
const VERIFICATION_TEXT = "dovrelan-vault-ok";

let writeIterations = VAULT_ITERATIONS;
/** Test hook: tests write with the smallest accepted count so that a run stays quick. */
export function setVaultIterationsForTests(count: number | null): void {
  writeIterations = count ?? VAULT_ITERATIONS;
}

/** A decryption that failed: the passphrase is wrong or the data is damaged. */
export class VaultDecryptError extends Error {
  constructor() {
    super(t("account.crypto.decryptFailed"));
    this.name = "VaultDecryptError";
  }
}

export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array | null {
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

async function deriveKey(passphrase: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(passphrase), "PBKDF2", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: salt as BufferSource, iterations },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

export async function encryptVault(text: string, passphrase: string, iterations = writeIterations): Promise<VaultEnvelope> {
  if (!passphrase) throw new Error(t("account.crypto.passphraseRequired"));
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const key = await deriveKey(passphrase, salt, iterations);
  const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(text));
  return {
    v: 1,
    alg: "AES-GCM",
    kdf: "PBKDF2",
    iterations,
    saltB64: toBase64(salt),
    ivB64: toBase64(iv),
    ciphertextB64: toBase64(new Uint8Array(sealed)),
  };
}

export async function decryptVault(envelope: VaultEnvelope, passphrase: string): Promise<string> {
  if (!passphrase) throw new Error(t("account.crypto.passphraseRequired"));
  const { iterations } = envelope;
  if (
    envelope.v !== 1 ||
    envelope.alg !== "AES-GCM" ||
    envelope.kdf !== "PBKDF2" ||
    !Number.isInteger(iterations) ||
    iterations < MIN_ITERATIONS ||
    iterations > MAX_ITERATIONS
  ) {
    throw new Error(t("account.crypto.unsupportedEnvelope"));
  }
  const salt = fromBase64(envelope.saltB64);
  const iv = fromBase64(envelope.ivB64);
  if (salt?.length !== 16 || iv?.length !== 12) throw new Error(t("account.crypto.invalidEnvelope"));
  const sealed = fromBase64(envelope.ciphertextB64);
  try {
    if (!sealed) throw new Error("unreadable ciphertext");
    const key = await deriveKey(passphrase, salt, iterations);
    const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: iv as BufferSource }, key, sealed as BufferSource);
    return new TextDecoder("utf-8", { fatal: true }).decode(plain);
  } catch {
    throw new VaultDecryptError();
  }
}

export const serializeEnvelope = (envelope: VaultEnvelope): string =>
  JSON.stringify({
    v: envelope.v,
    alg: envelope.alg,
    kdf: envelope.kdf,
    iterations: envelope.iterations,
    saltB64: envelope.saltB64,
    ivB64: envelope.ivB64,
    ciphertextB64: envelope.ciphertextB64,
  });

/** Reads an envelope; a text that is no JSON at all fails with the parser's own error. */
export function parseEnvelope(text: string): VaultEnvelope {
  const value = JSON.parse(text) as unknown;
  const e = value as Record<string, unknown> | null;
  if (!e || typeof e !== "object" || Array.isArray(e) || e.v !== 1) throw new Error(t("account.crypto.invalidEnvelope"));
  if (typeof e.saltB64 !== "string" || typeof e.ivB64 !== "string" || typeof e.ciphertextB64 !== "string") {
    throw new Error(t("account.crypto.invalidEnvelope"));
  }
  return e as unknown as VaultEnvelope;
}

// ---- the local verifier of a guest passphrase ----

export async function storeVerifier(passphrase: string): Promise<void> {
  if (!passphrase.trim()) throw new Error(t("account.crypto.passphraseNeeded"));
  const envelope = await encryptVault(VERIFICATION_TEXT, passphrase);
  await persistSet(VERIFIER_KEY, serializeEnvelope(envelope));
}

export async function verifyPassphrase(passphrase: string): Promise<boolean> {
  try {
    const stored = await persistGet(VERIFIER_KEY);
    if (!stored) return false;
    return (await decryptVault(parseEnvelope(stored), passphrase)) === VERIFICATION_TEXT;
  } catch {
    return false;
  }
}

export async function replaceVerifier(oldPassphrase: string, newPassphrase: string): Promise<boolean> {
  if (!newPassphrase.trim() || !(await verifyPassphrase(oldPassphrase))) return false;
  await storeVerifier(newPassphrase);
  return true;
}
