import { afterEach, describe, expect, it } from "vitest";
import { resetPersistForTests } from "../../shell/persist";
import {
  decryptVault,
  encryptVault,
  MIN_ITERATIONS,
  parseEnvelope,
  replaceVerifier,
  serializeEnvelope,
  setVaultIterationsForTests,
  storeVerifier,
  toBase64,
  VaultDecryptError,
  verifyPassphrase,
} from "./vault";

afterEach(() => {
  setVaultIterationsForTests(null);
  resetPersistForTests();
});

describe("vault envelope", () => {
  it("writes 600,000 iterations, opens again, and never repeats salt, IV or ciphertext", async () => {
    const a = await encryptVault("ssh key ğüş", "correct horse");
    const b = await encryptVault("ssh key ğüş", "correct horse");
    expect(Object.keys(JSON.parse(serializeEnvelope(a)))).toEqual(["v", "alg", "kdf", "iterations", "saltB64", "ivB64", "ciphertextB64"]);
    expect(a.iterations).toBe(600_000);
    expect(await decryptVault(parseEnvelope(serializeEnvelope(a)), "correct horse")).toBe("ssh key ğüş");
    expect(a.saltB64).not.toBe(b.saltB64);
    expect(a.ivB64).not.toBe(b.ivB64);
    expect(a.ciphertextB64).not.toBe(b.ciphertextB64);
    // Three key derivations at the full count take seconds on a busy machine.
  }, 60_000);

  it("refuses envelopes it does not accept before trying to decrypt, and wrong passphrases after", async () => {
    const good = await encryptVault("payload", "passphrase", MIN_ITERATIONS);
    const cases: [string, Record<string, unknown>, string | typeof VaultDecryptError][] = [
      ["too few iterations", { iterations: 99_999 }, "Unsupported vault envelope"],
      ["too many iterations", { iterations: 2_000_001 }, "Unsupported vault envelope"],
      ["fractional iterations", { iterations: 100_000.5 }, "Unsupported vault envelope"],
      ["another version", { v: 2 }, "Unsupported vault envelope"],
      ["another cipher", { alg: "AES-CBC" }, "Unsupported vault envelope"],
      ["15-byte salt", { saltB64: toBase64(new Uint8Array(15)) }, "Invalid vault envelope JSON"],
      ["8-byte IV", { ivB64: toBase64(new Uint8Array(8)) }, "Invalid vault envelope JSON"],
      ["damaged ciphertext", { ciphertextB64: toBase64(new Uint8Array(40)) }, VaultDecryptError],
    ];
    for (const [name, change, expected] of cases) {
      const attempt = decryptVault({ ...good, ...change } as typeof good, "passphrase");
      if (typeof expected === "string") await expect(attempt, name).rejects.toThrow(expected);
      else await expect(attempt, name).rejects.toBeInstanceOf(expected);
    }
    await expect(decryptVault(good, "wrong")).rejects.toThrow("Vault decrypt failed — wrong passphrase or corrupt data");
    await expect(decryptVault(good, "")).rejects.toThrow("Vault passphrase required");
    await expect(encryptVault("x", "")).rejects.toThrow("Vault passphrase required");
  });

  it("parses only envelope-shaped JSON", () => {
    expect(() => parseEnvelope('{"v":2,"saltB64":"","ivB64":"","ciphertextB64":""}')).toThrow("Invalid vault envelope JSON");
    expect(() => parseEnvelope('{"v":1,"saltB64":"","ivB64":1,"ciphertextB64":""}')).toThrow("Invalid vault envelope JSON");
    expect(() => parseEnvelope("[1]")).toThrow("Invalid vault envelope JSON");
    expect(() => parseEnvelope("not json")).toThrow(SyntaxError);
  });
});

describe("guest passphrase verifier", () => {
  it("checks, replaces and refuses as a guest's vault needs", async () => {
    setVaultIterationsForTests(MIN_ITERATIONS);
    expect(await verifyPassphrase("anything")).toBe(false);
    await expect(storeVerifier("   ")).rejects.toThrow("Passphrase required");
    await storeVerifier("first passphrase");
    expect(await verifyPassphrase("first passphrase")).toBe(true);
    expect(await verifyPassphrase("wrong")).toBe(false);
    expect(await replaceVerifier("wrong", "second")).toBe(false);
    expect(await replaceVerifier("first passphrase", "  ")).toBe(false);
    // Changing needs only a non-blank passphrase; the set-up's length rule does not apply.
    expect(await replaceVerifier("first passphrase", "abc")).toBe(true);
    expect(await verifyPassphrase("abc")).toBe(true);
    expect(await verifyPassphrase("first passphrase")).toBe(false);
  });
});
